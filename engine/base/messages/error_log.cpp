#include "base/messages/error_log.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/process/settings.h"
#include "os/file.h"
#include "os/shared/shared.h"

namespace kestrune {

bool errlog_pending = false;

namespace {

constexpr std::size_t slot_size = 256;
constexpr std::size_t counter_size = 10;
constexpr std::int64_t highest_slot_counter = 0x7FFFFF;
constexpr int login_name_tries = 10;

struct ErrorLog {
  int fd = -1;
  std::string user_number;
  std::string login;
  std::string entry;
  bool entry_open = false;
};

ErrorLog& log_state() {
  static ErrorLog log;
  return log;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  if (const std::tm* local = std::localtime(&now))
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S ", local);
  return text;
}

std::int64_t slot_counter(STR field) {
  std::int64_t value = 0;
  std::size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  std::from_chars(field.data() + at, field.data() + field.size(), value);
  return value;
}

// Takes the slot for one entry and advances the counter. Runs under the file's lock.
std::optional<std::int64_t> take_slot(int fd) {
  char field[counter_size] = {};
  if (!os::read_at(fd, field, 0).ok()) return std::nullopt;
  // A counter that names no slot of the log (damaged, or left by a larger log) starts again at the
  // first: the entry must never land past the last slot.
  const std::int64_t slots = std::min<std::int64_t>(settings().errlog_slots, highest_slot_counter);
  std::int64_t slot = slot_counter(STR(field, counter_size));
  if (slot < 1 || slot > slots) slot = 1;
  const std::int64_t next = slot + 1 > slots ? 1 : slot + 1;
  char updated[counter_size] = {};
  const std::string text = std::to_string(next) + "\n";
  text.copy(updated, counter_size);
  if (!os::write_at(fd, updated, 0).ok()) return std::nullopt;
  return slot;
}

}  // namespace

void errlog_open(const std::string& home, bool replication) {
  errlog_close();
  if (home.empty()) return;
  ErrorLog& log = log_state();
  const std::string path = home + (replication ? "/zdrerrlog" : "/errlog");
  const os::Result opened = os::open_file(path, os::OpenOptions{.access = os::Access::read_write});
  if (!opened.ok()) return;
  std::optional<std::string> login;
  for (int tries = 0; tries < login_name_tries && !login; ++tries) login = process_hooks().login_name();
  if (!login) {
    (void)os::close_file(static_cast<int>(opened.value));
    mfatal(msg::login_name_unknown, 0);
  }
  log.fd = static_cast<int>(opened.value);
  log.user_number = std::to_string(process_hooks().user_number());
  log.login = std::move(*login);
}

void errlog_close() {
  ErrorLog& log = log_state();
  if (log.fd >= 0) (void)os::close_file(log.fd);
  log.fd = -1;
  log.entry_open = false;
}

bool errlog_is_open() { return log_state().fd >= 0; }

void errlog_begin() {
  ErrorLog& log = log_state();
  if (log.fd < 0) {
    errlog_pending = false;
    return;
  }
  log.entry = "\n" + local_time_text() + " " + log.user_number + " " + log.login + " ";
  if (log.entry.size() >= slot_size) log.entry.resize(slot_size - 1);
  log.entry_open = true;
}

bool errlog_entry_open() { return log_state().entry_open; }

void errlog_add(STR piece) {
  ErrorLog& log = log_state();
  if (log.entry_open && log.entry.size() + piece.size() < slot_size) log.entry += piece;
}

void errlog_add_line_end() { errlog_add(" "); }

void errlog_end() {
  ErrorLog& log = log_state();
  errlog_pending = false;
  if (!log.entry_open) return;
  log.entry_open = false;
  // Two processes logging at once must not take the same slot: the counter and the entry are
  // written under an exclusive lock of the whole file.
  if (!os::lock_file(log.fd, os::FileLockKind::exclusive, true).ok()) return;
  if (const std::optional<std::int64_t> slot = take_slot(log.fd)) {
    std::string padded = log.entry;
    padded.resize(slot_size, '\0');
    (void)os::write_at(log.fd, padded, *slot * static_cast<std::int64_t>(slot_size));
  }
  (void)os::unlock_file(log.fd);
}

void write_trace_entry(STR format, std::span<const MessageArg> args) {
  if (!errlog_is_open()) return;
  errlog_begin();
  MessagePieces pieces(format, args);
  STR piece;
  for (MessagePieces::Kind kind; (kind = pieces.next(piece)) != MessagePieces::Kind::end;)
    kind == MessagePieces::Kind::text ? errlog_add(piece) : errlog_add_line_end();
  errlog_end();
}

}  // namespace kestrune
