// Scanning the logs and choosing what recovery redoes.

#include "log/roll_forward.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "log/put.h"
#include "log/trace.h"
#include "os/file.h"
#include "os/shared/shared.h"

namespace kestrune {

namespace {

struct Chain {
  std::int32_t top = 0;
  std::map<std::int32_t, std::int32_t> parent;  // level to its parent level
  std::set<std::int32_t> rolled_back;           // sub-levels ended by a rollback
  std::vector<const ScannedRecord*> changes;
  bool commit_started = false;
  bool failed = false;  // the top level rolled back after its commit started
  std::size_t commit_order = 0;
  const ScannedRecord* commit_point = nullptr;
  const ScannedRecord* closed = nullptr;  // the top level's commit or rollback

  bool dropped(std::int32_t level) const {
    for (std::int32_t at = level; at != top;) {
      if (rolled_back.count(at)) return true;
      const auto up = parent.find(at);
      if (up == parent.end()) return false;
      at = up->second;
    }
    return false;
  }
};

std::int32_t parent_of(const std::string& text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

constexpr std::uint32_t checkpoint_magic = 0x43484B50;  // "CHKP"
constexpr const char* checkpoint_name = "/checkpoint";

}  // namespace

namespace {

/// The checkpoint file: the magic and the first log needed, then (when a roll-forward has
/// finished) the log and position of the last record it decided, then (once a checkpoint has
/// synced every file changed in the logs) the last record before that sync.
struct CheckpointWords {
  std::int32_t first_needed = 0;
  LogPosition decided;
  LogPosition synced;
};

CheckpointWords read_checkpoint(const std::string& dir) {
  CheckpointWords words;
  const os::Result opened = os::open_file(dir + checkpoint_name, os::OpenOptions{});
  if (!opened.ok()) return words;
  const int fd = static_cast<int>(opened.value);
  std::array<char, 24> bytes{};
  const os::Result got = os::read_at(fd, bytes, 0);
  (void)os::close_file(fd);
  std::uint32_t stored[6] = {0, 0, 0, 0, 0, 0};
  if (!got.ok() || (got.value != 8 && got.value != 16 && got.value != 24)) return words;
  std::memcpy(stored, bytes.data(), static_cast<std::size_t>(got.value));
  if (stored[0] != checkpoint_magic) return words;
  words.first_needed = static_cast<std::int32_t>(stored[1]);
  words.decided = {static_cast<std::int32_t>(stored[2]), stored[3]};
  words.synced = {static_cast<std::int32_t>(stored[4]), stored[5]};
  return words;
}

}  // namespace

std::int32_t lg_checkpoint_log(const std::string& dir) { return read_checkpoint(dir).first_needed; }

LogPosition lg_decided_position(const std::string& dir) { return read_checkpoint(dir).decided; }

LogPosition lg_synced_position(const std::string& dir) { return read_checkpoint(dir).synced; }

bool lg_at_or_before(const LogPosition& a, const LogPosition& b) {
  return a.log < b.log || (a.log == b.log && a.position <= b.position);
}

bool lg_write_checkpoint(const std::string& dir, std::int32_t first_needed,
                         std::optional<LogPosition> decided, std::optional<LogPosition> synced) {
  const CheckpointWords old = read_checkpoint(dir);
  const LogPosition kept = decided ? *decided : old.decided;
  const LogPosition kept_synced = synced ? *synced : old.synced;
  // A new file renamed over the old one: a crash leaves the old checkpoint or the new, never a
  // mixture.
  const std::string path = dir + checkpoint_name;
  const std::string scratch = path + "." + std::to_string(os::process_id());
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(scratch, options);
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  const std::uint32_t words[6] = {
      checkpoint_magic, static_cast<std::uint32_t>(first_needed),    static_cast<std::uint32_t>(kept.log),
      kept.position,    static_cast<std::uint32_t>(kept_synced.log), kept_synced.position};
  std::array<char, 24> bytes{};
  std::memcpy(bytes.data(), words, bytes.size());
  const bool written = os::write_at(fd, bytes, 0).ok() && os::sync_file(fd).ok();
  (void)os::close_file(fd);
  if (!written || !os::rename_file(scratch, path).ok()) {
    (void)os::remove_file(scratch);
    return false;
  }
  // The rename itself must be on disk before a log it releases is reused.
  os::OpenOptions directory;
  const os::Result dir_opened = os::open_file(dir, directory);
  if (!dir_opened.ok()) return false;
  const bool dir_synced = os::sync_file(static_cast<int>(dir_opened.value)).ok();
  (void)os::close_file(static_cast<int>(dir_opened.value));
  return dir_synced;
}

std::int32_t first_open_transaction_log(const LogScan& scan, const LogPosition& decided,
                                        std::int32_t last_before_daemon) {
  // Each top level with the lowest log any of its levels wrote to; sub-levels join their top's.
  struct Open {
    std::int32_t from_log;
    bool commit_started;
  };
  std::map<std::int32_t, std::int32_t> level_top;
  std::map<std::int32_t, Open> open_from;  // top level
  for (const ScannedRecord& scanned : scan.records) {
    const LogRecord& r = scanned.record;
    if (r.tag == 0 || r.kind == log_kind::write || r.kind == log_kind::remove) continue;
    // What a finished roll-forward decided is closed, whatever its records left open.
    if (lg_at_or_before({scanned.log, scanned.position}, decided)) continue;
    if (r.kind == log_kind::tx_begin) {
      const auto up = level_top.find(parent_of(r.data2));
      const std::int32_t top = up != level_top.end() ? up->second : r.tag;
      // A top level whose id an earlier one of the scan had is a transaction of its own.
      if (top == r.tag) std::erase_if(level_top, [top](const auto& entry) { return entry.second == top; });
      if (top == r.tag) open_from[top] = {scanned.log, false};
      level_top[r.tag] = top;
      continue;
    }
    const auto found = level_top.find(r.tag);
    if (found == level_top.end()) continue;  // a level begun before the scan: it ended there
    const std::int32_t top = found->second;
    if (r.kind == log_kind::commit_start && open_from.count(top)) open_from[top].commit_started = true;
    if (top == r.tag && (r.kind == log_kind::tx_commit || r.kind == log_kind::tx_rollback)) {
      open_from.erase(top);
      std::erase_if(level_top, [top](const auto& entry) { return entry.second == top; });
    }
  }
  std::int32_t lowest = 0;
  for (const auto& [top, open] : open_from) {
    // Begun before the daemon that runs now, a transaction may no longer commit through it: until
    // its commit started it has changed no file, and nothing of it will ever be redone.
    if (top <= last_before_daemon && !open.commit_started) continue;
    if (lowest == 0 || open.from_log < lowest) lowest = open.from_log;
  }
  return lowest;
}

LogScan scan_logs(const std::string& dir) {
  LogScan scan;
  const auto logs = LG_stat(dir);
  if (!logs) return scan;
  const std::int32_t first = lg_checkpoint_log(dir);
  for (const LGSTATENT& entry : *logs) {
    if (entry.number < first) continue;
    LGFILE log;
    if (LG_RFopen(dir, entry.number, log) != 0) {
      // A log that cannot be read here (its refusal is reported) ends the scan as damage does:
      // what lies after it must not be redone without it.
      scan.damaged = true;
      scan.damaged_log = entry.number;
      break;
    }
    // A log without an end mark was still being written when its daemon died. Its last record,
    // cut short or written only in part, is where the daemon stopped, not damage: nothing after
    // it was written, and no writer was told that it was on disk. A bad record that another
    // follows is damage all the same.
    const bool left_by_its_daemon = log.end_mark != 0;
    std::string text;
    int rc;
    while ((rc = LG_read(log, text, 0xFF)) == 0) {
      std::optional<LogRecord> record = parse_log_record(text);
      if (!record) {
        scan.damaged_at = log.previous;
        scan.damaged = left_by_its_daemon || LG_read(log, text, 0xFF) == 0;
        break;
      }
      scan.records.push_back({entry.number, log.previous, std::move(*record)});
    }
    if (rc == -1 && left_by_its_daemon) {
      scan.damaged = true;
      scan.damaged_at = log.current;
    }
    (void)LG_close(log);
    if (scan.damaged) {
      scan.damaged_log = entry.number;
      LG_error(msg::log_damaged, entry.number, static_cast<std::int64_t>(scan.damaged_at));
      break;
    }
  }
  return scan;
}

RedoPlan plan_redo(const LogScan& scan) {
  RedoPlan plan;
  std::vector<std::unique_ptr<Chain>> chains;
  std::map<std::int32_t, Chain*> level_chain;  // the chain each open level belongs to
  std::size_t commits = 0;
  for (const ScannedRecord& scanned : scan.records) {
    const LogRecord& r = scanned.record;
    if (r.kind == log_kind::structural) {
      plan.structural.push_back(&scanned);
      if (r.tag == 0) continue;
    }
    if (r.kind == log_kind::write || r.kind == log_kind::remove) {
      plan.plain.push_back(&scanned);
      continue;
    }
    if (r.kind == log_kind::tx_begin) {
      const std::int32_t parent = parent_of(r.data2);
      const auto up = parent != 0 ? level_chain.find(parent) : level_chain.end();
      if (up == level_chain.end()) {
        // A top level; its id may repeat one of an earlier segment.
        chains.push_back(std::make_unique<Chain>());
        chains.back()->top = r.tag;
        level_chain[r.tag] = chains.back().get();
      } else {
        up->second->parent[r.tag] = parent;
        level_chain[r.tag] = up->second;
      }
      continue;
    }
    const auto found = level_chain.find(r.tag);
    if (found == level_chain.end()) continue;
    Chain& chain = *found->second;
    switch (r.kind) {
      case log_kind::tx_write:
      case log_kind::tx_delete: chain.changes.push_back(&scanned); break;
      case log_kind::commit_start:
        chain.commit_started = true;
        chain.commit_order = commits++;
        chain.commit_point = &scanned;
        break;
      case log_kind::tx_rollback:
        if (r.tag == chain.top) {
          chain.failed = chain.commit_started;
          chain.closed = &scanned;
          level_chain.erase(found);
        } else {
          chain.rolled_back.insert(r.tag);
        }
        break;
      case log_kind::tx_commit:
        if (r.tag == chain.top) {
          chain.closed = &scanned;
          level_chain.erase(found);
        }
        break;
      default: break;
    }
  }
  std::vector<Chain*> committed;
  for (const auto& chain : chains)
    if (chain->commit_started && !chain->failed) committed.push_back(chain.get());
  std::sort(committed.begin(), committed.end(),
            [](const Chain* a, const Chain* b) { return a->commit_order < b->commit_order; });
  for (const Chain* chain : committed) {
    std::vector<const ScannedRecord*> changes;
    for (const ScannedRecord* change : chain->changes)
      if (!chain->dropped(change->record.tag)) changes.push_back(change);
    plan.transactions.push_back(std::move(changes));
    plan.commit_points.push_back(chain->commit_point);
    plan.closes.push_back(chain->closed);
  }
  return plan;
}

}  // namespace kestrune
