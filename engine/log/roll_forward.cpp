// Scanning the logs and choosing what recovery redoes.

#include "log/roll_forward.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/fatal.h"
#include "base/msg.h"
#include "log/put.h"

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

}  // namespace

LogScan scan_logs(const std::string& dir) {
  LogScan scan;
  const auto logs = LG_stat(dir);
  if (!logs) return scan;
  for (const LGSTATENT& entry : *logs) {
    LGFILE log;
    if (lg_open_file(dir, entry.number, false, log) != 0) continue;
    std::string text;
    int rc;
    while ((rc = LG_read(log, text, 0xFF)) == 0) {
      std::optional<LogRecord> record = parse_log_record(text);
      if (!record) {
        scan.damaged = true;
        scan.damaged_at = log.previous;
        break;
      }
      scan.records.push_back({entry.number, log.previous, std::move(*record)});
    }
    if (rc == -1) {
      scan.damaged = true;
      scan.damaged_at = log.current;
    }
    (void)LG_close(log);
    if (scan.damaged) {
      scan.damaged_log = entry.number;
      warning(msg::log_damaged, entry.number, static_cast<std::int64_t>(scan.damaged_at));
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
          level_chain.erase(found);
        } else {
          chain.rolled_back.insert(r.tag);
        }
        break;
      case log_kind::tx_commit:
        if (r.tag == chain.top) level_chain.erase(found);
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
  }
  return plan;
}

}  // namespace kestrune
