// The log configuration, the status records of the logs, and the reuse of a released log.

#include "recovery/log_status.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/str.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "file/descriptor.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/raw_device.h"
#include "os/file.h"
#include "platform/home.h"
#include "record/files/read_lock.h"
#include "record/scan.h"
#include "recovery/home_file.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t journal_magic = 0x10991825;
constexpr std::size_t journal_size = 52;
constexpr std::size_t saved_header = 40;

/// A field 2 setting of D_ZE_LOGS, read or set.
std::string dir_setting(const char* id, const std::string& text, bool get, int& status, bool raw) {
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) {
    warning(msg::log_config_unopened, config.path());
    status = 1;
    return text;
  }
  if (get) {
    const std::optional<std::vector<std::string>> record = config.read(id);
    if (!record) {
      if (raw) {
        status = 2;
        return {};
      }
      warning(msg::log_config_unread, std::string(id));
      status = 1;
      return {};
    }
    std::vector<std::string> fields = *record;
    const std::string value = field(fields, 2);
    status = raw || !value.empty() ? 0 : 1;
    return value;
  }
  std::vector<std::string> fields = config.read_for_update(id).value_or(std::vector<std::string>{"X"});
  field(fields, 2) = text;
  status = config.write(id, fields) ? 0 : 1;
  if (status != 0) warning(msg::log_config_unwritten, std::string(id));
  return text;
}

/// The reuse journal of the log directory.
struct Journal {
  std::uint32_t from = 0, to = 0;
  std::array<char, saved_header> header{};
};

std::string journal_path(const std::string& dir) { return dir + "/logreuse"; }

std::optional<Journal> read_journal(const std::string& dir) {
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(journal_path(dir), options);
  if (!opened.ok()) return std::nullopt;
  const int fd = static_cast<int>(opened.value);
  std::array<char, journal_size> bytes{};
  const os::Result got = os::read_at(fd, bytes, 0);
  (void)os::close_file(fd);
  Journal journal;
  if (!got.ok() || got.value == 0) return journal;  // an empty journal: nothing pending
  std::uint32_t magic = 0;
  if (got.value != static_cast<std::int64_t>(journal_size)) return std::nullopt;
  std::memcpy(&magic, bytes.data(), 4);
  if (magic != journal_magic) return std::nullopt;
  std::memcpy(&journal.from, bytes.data() + 4, 4);
  std::memcpy(&journal.to, bytes.data() + 8, 4);
  std::memcpy(journal.header.data(), bytes.data() + 12, saved_header);
  return journal;
}

bool write_journal(const std::string& dir, const Journal& journal) {
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(journal_path(dir), options);
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  std::array<char, journal_size> bytes{};
  std::memcpy(bytes.data(), &journal_magic, 4);
  std::memcpy(bytes.data() + 4, &journal.from, 4);
  std::memcpy(bytes.data() + 8, &journal.to, 4);
  std::memcpy(bytes.data() + 12, journal.header.data(), saved_header);
  const bool ok = os::write_at(fd, bytes, 0).ok() && os::sync_file(fd).ok();
  (void)os::close_file(fd);
  return ok;
}

/// The first bytes of an open log, in its file or its area of the raw device.
std::optional<std::array<char, saved_header>> header_start(const LGFILE& log) {
  std::array<char, saved_header> bytes{};
  const os::Result got = os::read_at(log.fd, bytes, log.base);
  if (!got.ok() || got.value != static_cast<std::int64_t>(saved_header)) return std::nullopt;
  return bytes;
}

/// The log directory from LOGS.DIR; nothing after its report.
std::optional<std::string> log_directory(HomeFile& config) {
  std::optional<std::vector<std::string>> record = config.read("LOGS.DIR");
  if (!record) {
    warning(msg::log_config_unread, std::string("LOGS.DIR"));
    return std::nullopt;
  }
  return field(*record, 2);
}

}  // namespace

std::string lg_log_dir_path(const std::string& text, bool get, int& status) {
  return dir_setting("LOGS.DIR", text, get, status, false);
}

std::string LG_log_dir_rawpath(const std::string& text, bool get, int& status) {
  return dir_setting("LOGS.RAWDIR", text, get, status, true);
}

int lg_current_log(std::int32_t& out) {
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) return -1;
  std::optional<std::vector<std::string>> record = config.read("LOG.NEXT");
  if (!record) return -1;
  const std::string& next = field(*record, 2);
  if (next.empty()) return 0;
  // A damaged number is a failure to read the record, not a number.
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(next.data(), next.data() + next.size(), number);
  if (error != std::errc() || end != next.data() + next.size()) return -1;
  out = number - 1;
  return 0;
}

std::int32_t LG_get_log_next() {
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) {
    warning(msg::log_config_unopened, config.path());
    return -1;
  }
  std::optional<std::vector<std::string>> record = config.read_for_update("LOG.NEXT");
  if (!record) {
    warning(msg::log_config_unread, std::string("LOG.NEXT"));
    return -1;
  }
  const std::int32_t next = static_cast<std::int32_t>(std::atol(field(*record, 2).c_str()));
  field(*record, 2) = std::to_string(next + 1);
  if (!config.write("LOG.NEXT", *record)) {
    warning(msg::log_config_unwritten, std::string("LOG.NEXT"));
    return -1;
  }
  return next;
}

int LG_get_logging_attr(int& bits) {
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) return -1;
  std::optional<std::vector<std::string>> archive = config.read("ARCHIVE");
  std::optional<std::vector<std::string>> checkpoint = config.read("CHECKPOINT");
  if (!archive || !checkpoint) return -1;
  bits = 0;
  const std::string& on = field(*archive, 2);
  if (on.compare(0, 4, "TRUE") == 0) bits |= 1;
  if (!on.empty() && !field(*archive, 3).empty()) bits |= 4;
  if (field(*checkpoint, 2).compare(0, 4, "TRUE") == 0) bits |= 2;
  return 0;
}

int LG_set_logging_attr(int which, bool on) {
  if (which != 0 && which != 1) return -1;
  const char* id = which == 0 ? "CHECKPOINT" : "ARCHIVE";
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) {
    std::fputs("Unabled to open file ZE_LOG\n", stderr);
    return -1;
  }
  std::vector<std::string> fields = config.read_for_update(id).value_or(std::vector<std::string>{"X"});
  field(fields, 2) = on ? "TRUE" : "FALSE";
  if (!config.write(id, fields)) {
    std::fputs(
        which == 0 ? "Error on writing LG_CHECKPOINT record\n" : "Error on writing LG_ARCHIVE record\n",
        stderr);
    return -1;
  }
  return 0;
}

std::string LG_archive_devices(const std::string& list, bool set) {
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) return set ? list : std::string();
  std::optional<std::vector<std::string>> record = config.read_for_update("ARCHIVE");
  if (!set) return record ? field(*record, 3) : std::string();
  std::vector<std::string> fields = record.value_or(std::vector<std::string>{"X", "TRUE"});
  field(fields, 3) = list;
  if (!config.write("ARCHIVE", fields))
    warning(msg::log_archive_unwritten, std::string("ARCHIVE"), config.path());
  return list;
}

int LG_update_zelogs(std::int32_t number, char letter) {
  HomeFile status("ZE_LOGS");
  const auto failed = [&](const Message& message, auto arg) {
    warning(message, arg);
    warning(msg::log_status_letter_failed, std::string(1, letter));
    return -1;
  };
  if (!status.open()) return failed(msg::log_status_unopened, status.path());
  const std::string id = std::to_string(number);
  std::optional<std::vector<std::string>> record = status.read_for_update(id);
  if (!record) {
    const LGCTL* control = log_control();
    if (!control || !(control->flags.load() & log_flag::tape)) return failed(msg::log_status_unread, number);
    record = std::vector<std::string>{};
  }
  std::vector<std::string>& fields = *record;
  if (letter == log_letter::close_request && field(fields, 6).compare(0, 1, "C") == 0)
    letter = log_letter::full;
  if (letter != log_letter::close_request) field(fields, 6) = std::string(1, letter);
  int day = 0, seconds = 0;
  todaytime(day, seconds);
  if (letter == log_letter::current) {
    field(fields, 1) = std::to_string(day);
    field(fields, 2) = std::to_string(seconds);
  } else if (letter == log_letter::available) {
    field(fields, 1).clear();
    field(fields, 2).clear();
  } else if (letter == log_letter::full || letter == log_letter::closed) {
    field(fields, 3) = std::to_string(day);
    field(fields, 4) = std::to_string(seconds);
  }
  if (!status.write(id, fields)) return failed(msg::log_status_unwritten, number);
  return 0;
}

int lg_log_exists(std::int32_t number) {
  int status = 0;
  if (!lg_raw_path(status).empty()) return lg_raw_log_present(number) ? 1 : 0;
  const std::string dir = lg_log_dir_path({}, true, status);
  if (status != 0) return 0;
  LGFILE log;
  if (lg_open_file(dir, number, log) != 0) return 0;
  log.header_dirty = false;
  (void)LG_close(log);
  return 1;
}

namespace {

/// Closes a log opened for reuse without writing back the header it was opened with.
struct ReuseLogCloser {
  LGFILE& log;
  ~ReuseLogCloser() {
    log.header_dirty = false;
    (void)LG_close(log);
  }
};

/// When released logs are kept, the log is only marked full and not reused.
bool keeps_released_logs() {
  const LGCTL* control = log_control();
  return control && (control->flags.load() & log_flag::keep_released);
}

int mark_kept_log_full(std::int32_t number) {
  if (LG_update_zelogs(number, log_letter::full) != 0) {
    warning(msg::log_reuse_mark_failed, number);
    return -1;
  }
  return 0;
}

/// State bits: anything but none or 0x10 is in use.
bool log_state_reusable(const LGFILE& log) {
  if (log.state == 0 || log.state == 0x10) return true;
  warning(msg::log_reuse_state, static_cast<std::int32_t>(log.state));
  return false;
}

bool reuse_target_free(const std::string& dir, std::int32_t number, std::int32_t to, bool on_device) {
  if (to > number && !(on_device ? lg_raw_log_present(to) : fs::exists(lg_log_file_path(dir, to))))
    return true;
  warning(msg::log_reuse_target_exists, to);
  return false;
}

/// Locks the status records of both logs: the target's without waiting, refused when another
/// process holds it. Returns the status record of the log being reused.
std::optional<std::vector<std::string>> lock_reuse_status(HomeFile& status, std::int32_t number,
                                                          std::int32_t to) {
  if (!status.open()) {
    warning(msg::log_status_unopened, status.path());
    return std::nullopt;
  }
  bool refused = false;
  (void)status.read_for_update(std::to_string(to), false, &refused);
  if (refused) {
    warning(msg::log_status_locked, to);
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> record = status.read_for_update(std::to_string(number));
  if (!record) warning(msg::log_status_locked, number);
  return record;
}

/// Saves the start of the old header, so that recovery can undo a reuse cut short.
bool journal_reuse(const std::string& dir, std::int32_t number, std::int32_t to, const LGFILE& log) {
  const std::optional<std::array<char, saved_header>> start = header_start(log);
  const Journal journal{static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(to),
                        start.value_or(std::array<char, saved_header>{})};
  if (start && write_journal(dir, journal)) return true;
  warning(msg::log_reuse_failed, number);
  return false;
}

bool mark_log_reused(HomeFile& status, std::int32_t number, std::vector<std::string>& record) {
  field(record, 6) = "R";
  if (status.write(std::to_string(number), record)) return true;
  warning(msg::log_status_unwritten, number);
  return false;
}

/// The log becomes log `to`, fresh and empty, its size kept: its file is renamed, or its area of
/// the raw device passes to the new number.
bool renumber_log(LGFILE& log, std::int32_t to, const std::string& old_path, const std::string& new_path) {
  const std::int32_t from = log.number;
  log.number = log.expected = to;
  log.state = log_file_state::fresh;
  log.end_mark = 0;
  if (log.on_device) {
    lg_raw_forget(to);
    if (!LG_updaterawoff(from, log.size, "A", to)) LG_setrawoff(to, log.base, log.size, "A");
  }
  if (LG_write_header(log) != 0) return false;
  if (log.on_device) return true;
  std::error_code error;
  fs::rename(old_path, new_path, error);
  return !error;
}

bool clear_log_body(const LGFILE& log) { return lg_write_zeros(log) == 0 && os::sync_file(log.fd).ok(); }

/// The status record of the renumbered log: available, with its size and the old log's field 7.
bool record_fresh_log(HomeFile& status, std::int32_t to, const LGFILE& log,
                      std::vector<std::string>& old_record) {
  std::vector<std::string> fresh(7);
  field(fresh, 5) = std::to_string(log.size);
  field(fresh, 6) = "A";
  field(fresh, 7) = field(old_record, 7);
  if (status.write(std::to_string(to), fresh)) return true;
  warning(msg::log_status_unwritten, to);
  return false;
}

bool advance_log_next(HomeFile& config, std::vector<std::string>& next, std::int32_t to) {
  field(next, 2) = std::to_string(to + 1);
  if (config.write("LOG.NEXT", next)) return true;
  warning(msg::log_config_unwritten, std::string("LOG.NEXT"));
  return false;
}

}  // namespace

int LG_reuse(std::int32_t number, int mode) {
  if (mode == 0) {
    warning(msg::log_reuse_begun, number);
    if (keeps_released_logs()) return mark_kept_log_full(number);
  }
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) {
    warning(msg::log_config_unopened, config.path());
    return -1;
  }
  const std::optional<std::string> dir = log_directory(config);
  if (!dir) return -1;
  LGFILE log;
  if (lg_open_log(*dir, number, log) != 0) {
    warning(msg::log_reuse_failed, number);
    return -1;
  }
  const ReuseLogCloser closer{log};
  // State bit 0x08: the log may not be given up yet.
  if (mode == 0 && (log.state & 0x08)) return mark_kept_log_full(number);
  if (mode != 1 && !log_state_reusable(log)) return -1;
  std::optional<std::vector<std::string>> next = config.read_for_update("LOG.NEXT");
  if (!next) {
    warning(msg::log_config_unread, std::string("LOG.NEXT"));
    return -1;
  }
  const std::int32_t to = static_cast<std::int32_t>(std::atol(field(*next, 2).c_str()));
  if (!reuse_target_free(*dir, number, to, log.on_device)) return -1;
  HomeFile status("ZE_LOGS");
  std::optional<std::vector<std::string>> record = lock_reuse_status(status, number, to);
  if (!record) return -1;
  const std::string old_path = lg_log_file_path(*dir, number), new_path = lg_log_file_path(*dir, to);
  if (mode == 0 && !journal_reuse(*dir, number, to, log)) return -1;
  if (!mark_log_reused(status, number, *record)) return -1;
  if (!renumber_log(log, to, old_path, new_path) || !clear_log_body(log)) {
    warning(msg::log_reuse_failed, number);
    return -1;
  }
  if (!record_fresh_log(status, to, log, *record) || !advance_log_next(config, *next, to)) return -1;
  if (mode == 0) {
    if (!write_journal(*dir, Journal{})) return -1;
    warning(msg::log_reuse_done, to);
  }
  return 0;
}

namespace {

/// Gives an interrupted reuse's log file its old name and the start of its old header back.
bool restore_file_header(const std::string& dir, std::int32_t from, std::int32_t to, const Journal& journal) {
  std::error_code error;
  if (fs::exists(lg_log_file_path(dir, to)))
    fs::rename(lg_log_file_path(dir, to), lg_log_file_path(dir, from), error);
  os::OpenOptions options;
  options.access = os::Access::read_write;
  const os::Result opened = os::open_file(lg_log_file_path(dir, from), options);
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  const bool restored = os::write_at(fd, journal.header, 0).ok() && os::sync_file(fd).ok();
  (void)os::close_file(fd);
  return restored;
}

/// The same for a log on the raw device: the start of the old header goes back to the log's area
/// (the offset of its status record, or of the new log's when the old one has none), and the
/// area is the old log's again.
bool restore_area_header(const std::string& raw, HomeFile& status, std::int32_t from, std::int32_t to,
                         const Journal& journal) {
  std::vector<std::string> old_record =
      status.read(std::to_string(from)).value_or(std::vector<std::string>{});
  std::vector<std::string> new_record = status.read(std::to_string(to)).value_or(std::vector<std::string>{});
  std::string offset_text = field(old_record, 7);
  if (offset_text.empty()) offset_text = field(new_record, 7);
  std::int64_t offset = -1;
  const auto [end, error] =
      std::from_chars(offset_text.data(), offset_text.data() + offset_text.size(), offset);
  if (error != std::errc() || end != offset_text.data() + offset_text.size() || offset < 0) {
    warning(msg::log_raw_no_area, from);
    return false;
  }
  os::OpenOptions options;
  options.access = os::Access::read_write;
  const os::Result opened = os::open_file(raw, options);
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  const bool restored = os::write_at(fd, journal.header, offset).ok() && os::sync_file(fd).ok();
  (void)os::close_file(fd);
  if (!restored) return false;
  const std::string size = field(old_record, 5).empty() ? field(new_record, 5) : field(old_record, 5);
  lg_raw_forget(to);
  lg_raw_forget(from);
  LG_setrawoff(from, offset, static_cast<std::uint32_t>(std::atol(size.c_str())), field(old_record, 6));
  return true;
}

}  // namespace

int LG_recovery_reuse() {
  std::string dir;
  Journal journal;
  {
    HomeFile config("D_ZE_LOGS");
    if (!config.open()) {
      warning(msg::log_config_unopened, config.path());
      return -1;
    }
    const std::optional<std::string> found = log_directory(config);
    if (!found) return -1;
    dir = *found;
    HomeFile status("ZE_LOGS");
    if (!status.open()) {
      warning(msg::log_status_unopened, status.path());
      return -1;
    }
    const std::optional<Journal> pending = read_journal(dir);
    if (!pending || pending->from == 0 || pending->to == 0) return 0;
    journal = *pending;
    std::optional<std::vector<std::string>> next = config.read_for_update("LOG.NEXT");
    if (!next) {
      warning(msg::log_config_unread, std::string("LOG.NEXT"));
      return -1;
    }
    field(*next, 2) = std::to_string(journal.to);
    if (!config.write("LOG.NEXT", *next)) {
      warning(msg::log_config_unwritten, std::string("LOG.NEXT"));
      return -1;
    }
    const auto from = static_cast<std::int32_t>(journal.from), to = static_cast<std::int32_t>(journal.to);
    int raw_status = 0;
    const std::string raw = lg_raw_path(raw_status);
    if (raw_status != 0) return -1;
    if (raw.empty() ? !restore_file_header(dir, from, to, journal)
                    : !restore_area_header(raw, status, from, to, journal))
      return -1;
  }
  const int rc = LG_reuse(static_cast<std::int32_t>(journal.from), 2);
  if (rc == 0 && !write_journal(dir, Journal{})) return -1;
  return rc;
}

int lg_raw_reuse(std::int32_t number) {
  (void)LG_rawinit(3);
  return LG_reuse(number, 1);
}

int lg_make_log(const std::string& dir, std::int32_t number, std::uint32_t size) {
  int raw_status = 0;
  const std::string raw = lg_raw_path(raw_status);
  if (raw_status != 0) {
    std::fputs("Unable to generate log file pathname.\n", stderr);
    return -1;
  }
  std::vector<std::string> record(6);
  field(record, 5) = std::to_string(size);
  field(record, 6) = "A";
  if (raw.empty()) {
    if (lg_create_log_file(dir, number, size) != 0) return -1;
  } else {
    // After the last area of the device: every log that has not been released counts.
    (void)LG_rawinit(1);
    std::uint32_t last_size = 0;
    const std::int64_t highest = lg_raw_highest(last_size);
    const std::int64_t offset = highest < 0 ? 0 : lg_raw_area_end(highest, last_size);
    const int rc = lg_create_raw_log(number, size, offset);
    if (rc != 0) return rc;
    field(record, 7) = std::to_string(offset);
  }
  HomeFile status("ZE_LOGS");
  if (!status.open()) {
    warning(msg::log_status_unopened, status.path());
    return -1;
  }
  if (!status.write(std::to_string(number), record)) {
    warning(msg::log_status_unwritten, number);
    return -1;
  }
  return 0;
}

std::optional<std::string> InstallationLogs::log_dir() {
  int status = 0;
  std::string dir = lg_log_dir_path({}, true, status);
  if (status != 0 || dir.empty()) return std::nullopt;
  return dir;
}

std::optional<std::string> lg_configured_raw_path() {
  std::error_code error;
  if (!fs::exists(home_file("D_ZE_LOGS"), error)) return std::string();
  HomeFile config("D_ZE_LOGS");
  if (!config.open()) return std::nullopt;
  std::vector<std::string> record = config.read("LOGS.RAWDIR").value_or(std::vector<std::string>{});
  return field(record, 2);
}

std::optional<std::vector<LogStatusRecord>> lg_status_records() {
  int status = 0;
  const OwnedFile file = OwnedFile::open(home_file("ZE_LOGS"), status, 0);
  if (!file) return std::nullopt;
  std::vector<std::string> keys;
  ScanState state;
  STR key, ignored;
  std::int64_t count = 0;
  for (int mode = scan_mode::start;; mode = scan_mode::next) {
    if (DBscan(*file, mode, key, ignored, 0, true, count, &state) != scan_result::key) break;
    keys.emplace_back(key);
  }
  (void)DBscan(*file, scan_mode::end, key, ignored, 0, true, count, &state);
  std::vector<LogStatusRecord> records;
  for (const std::string& id : keys) {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (error != std::errc() || end != id.data() + id.size() || number <= 0) continue;
    LogStatusRecord entry;
    entry.number = number;
    const std::string record = DBread(*file, id, status);
    if (status != 0) {
      entry.readable = false;
    } else {
      std::vector<std::string> fields = split_copies(record, mark::field);
      entry.size = field(fields, 5);
      entry.state = field(fields, 6);
      entry.offset = field(fields, 7);
    }
    records.push_back(std::move(entry));
  }
  return records;
}

std::int32_t lg_file_checkpoint(const std::string& path) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, 0);
  if (!file) return -1;
  const std::int32_t checkpoint = DBget_fil_chkp(*file, status);
  return status == 0 ? checkpoint : -1;
}

int lg_file_tl_off(const std::string& path) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, 17);
  if (!file) return -1;
  const int rc = DB_TLflags_change(*file, 1, false);
  return rc == 0 ? 0 : -1;
}

}  // namespace kestrune
