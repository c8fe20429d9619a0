// Creating, opening, reading and listing log files.

#include "log/log_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "log/control.h"
#include "log/raw_device.h"
#include "log/trace.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/shared/shared.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

std::chrono::milliseconds log_open_retry_delay = std::chrono::seconds(5);

namespace {

LogInstallation* installation = nullptr;

// The daemon syncs its batches itself unless every commit must wait for its record to be synced;
// every other process writes a log through to the disk.
bool opens_write_through() {
  const LGCTL* control = log_control();
  if (!control) return true;
  const bool daemon = control->daemon_pid.load() == os::process_id();
  return !daemon || (control->flags.load() & log_flag::durable) != 0;
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

void put_u32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

// Header flags and the descriptor's state bits.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 6> state_bits{
    {{0x01, 0x01}, {0x02, 0x20}, {0x04, 0x02}, {0x08, 0x04}, {0x10, 0x08}, {0x20, 0x10}}};

std::uint32_t to_state(std::uint32_t header_flags) {
  std::uint32_t state = 0;
  for (auto [header, bit] : state_bits)
    if (header_flags & header) state |= bit;
  return state;
}

std::uint32_t to_header(std::uint32_t state) {
  std::uint32_t flags = 0;
  for (auto [header, bit] : state_bits)
    if (state & bit) flags |= header;
  return flags;
}

std::array<char, log_header_size> make_header(std::int32_t number, std::uint32_t end_mark, std::uint32_t size,
                                              std::uint32_t flags, std::int32_t nls_mode) {
  std::array<char, log_header_size> header{};
  put_u32(header.data(), log_magic);
  const std::string name = "lg" + std::to_string(number);
  std::memcpy(header.data() + 4, name.data(), std::min<std::size_t>(name.size(), 16));
  put_u32(header.data() + 20, static_cast<std::uint32_t>(number));
  put_u32(header.data() + 24, end_mark);
  put_u32(header.data() + 28, size);
  put_u32(header.data() + 32, flags);
  put_u32(header.data() + 36, static_cast<std::uint32_t>(nls_mode));
  return header;
}

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void set_log_installation(LogInstallation* plugged) { installation = plugged; }

LogInstallation* lg_installation() { return installation; }

std::optional<std::string> lg_installation_log_dir() {
  return installation ? installation->log_dir() : std::nullopt;
}

std::string lg_log_file_path(const std::string& dir, std::int32_t number) {
  return dir + "/lg" + std::to_string(number);
}

int lg_create_log_file(const std::string& dir, std::int32_t number, std::uint32_t size) {
  const std::string path = lg_log_file_path(dir, number);
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) {
    std::fprintf(stderr, "Failed to create file %s\n", path.c_str());
    return -1;
  }
  LGFILE log;
  log.fd = static_cast<int>(opened.value);
  log.number = number;
  log.size = size;
  log.state = log_file_state::fresh;
  const int rc = lg_write_new_log(log);
  (void)os::close_file(log.fd);
  return rc;
}

int lg_write_zeros(const LGFILE& log) {
  // Zeros in large writes, so that the log's blocks are there before the daemon fills them.
  const std::vector<char> zeros(256 * 1024);
  const std::uint64_t end =
      (std::uint64_t{log.size} + log_header_size - 1) / log_header_size * log_header_size;
  for (std::uint64_t at = log_header_size; at < end;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, zeros.size()));
    const os::Result written =
        os::write_at(log.fd, std::span(zeros.data(), piece), log.base + static_cast<std::int64_t>(at));
    if (!written.ok()) return written.error;
    at += piece;
  }
  return 0;
}

int lg_write_new_log(const LGFILE& log) {
  if (!os::write_at(log.fd, lg_header_bytes(log), log.base).ok()) {
    std::fprintf(stderr, "Failed to write out %d bytes to header\n", static_cast<int>(log_header_size));
    return -1;
  }
  if (const int error = lg_write_zeros(log); error != 0) {
    std::fprintf(stderr, "Failed to zero out file, errno = %d\n", error);
    return -1;
  }
  return os::sync_file(log.fd).ok() ? 0 : -1;
}

bool lg_opens_write_through() { return opens_write_through(); }

bool lg_header_check(std::string_view bytes, std::int32_t number, bool named, LGFILE& out) {
  const std::string name = "lg" + std::to_string(number);
  const std::string_view stored(bytes.data() + 4, ::strnlen(bytes.data() + 4, 16));
  if (!lg_header_parse(bytes, number, out) || (named && stored != name)) {
    LG_error(msg::log_header_wrong, number);
    return false;
  }
  return true;
}

int lg_open_file(const std::string& dir, std::int32_t number, LGFILE& out) {
  const std::string path = lg_log_file_path(dir, number);
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.write_through = opens_write_through();
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) {
    LG_error(msg::log_open_failed, number);
    LG_error(msg::log_system_error, opened.error);
    return -1;
  }
  const int fd = static_cast<int>(opened.value);
  std::array<char, log_header_size> header{};
  const os::Result read = os::read_at(fd, header, 0);
  if (!read.ok() || read.value < static_cast<std::int64_t>(log_header_size)) {
    LG_error(msg::log_read_failed, number);
    LG_error(msg::log_system_error, read.ok() ? 38 : read.error);
    (void)os::close_file(fd);
    return -1;
  }
  LGFILE log;
  if (!lg_header_check(std::string_view(header.data(), header.size()), number, true, log)) {
    (void)os::close_file(fd);
    return -1;
  }
  log.fd = fd;
  log.write_through = options.write_through;
  out = std::move(log);
  return 0;
}

int lg_open_log(const std::string& dir, std::int32_t number, LGFILE& out) {
  int status = 0;
  const std::string raw = lg_raw_path(status);
  if (status != 0) {
    LG_error(msg::log_open_failed, number);
    return -1;
  }
  return raw.empty() ? lg_open_file(dir, number, out) : pLG_rawopen(raw, number, out);
}

std::optional<std::string> lg_open_directory(std::int32_t number) {
  std::optional<std::string> dir = lg_installation_log_dir();
  if (!dir) {
    LG_error(msg::log_dir_unknown, number);
    return std::nullopt;
  }
  return dir;
}

int LG_open(std::int32_t number, LGFILE& out) {
  const std::optional<std::string> dir = lg_open_directory(number);
  return dir ? lg_open_log(*dir, number, out) : -1;
}

int lg_write(const LGFILE& log, std::span<const char> bytes, std::uint32_t position) {
  const os::Result written = os::write_at(log.fd, bytes, log.base + position);
  return written.ok() ? 0 : written.error;
}

int lg_active_log(std::int32_t& out) {
  const LGCTL* control = log_control();
  if (!control) return -1;
  out = control->active_log.load();
  return 0;
}

namespace {

/// The header of the active log, read and closed again unchanged.
std::optional<LGFILE> active_log_header() {
  std::int32_t number = 0;
  if (lg_active_log(number) != 0) return std::nullopt;
  LGFILE log;
  if (LG_open(number, log) != 0) return std::nullopt;
  const LGFILE header = log;
  log.header_dirty = false;
  (void)LG_close(log);
  return header;
}

}  // namespace

int lg_read_header(std::uint32_t& out) {
  const std::optional<LGFILE> log = active_log_header();
  if (!log) return -1;
  out = log->size;
  return 0;
}

int lg_read_header_b(std::uint32_t& out) {
  const std::optional<LGFILE> log = active_log_header();
  if (!log) return -1;
  out = log->end_mark;
  return 0;
}

int LG_RFopen(const std::optional<std::string>& dir, std::int32_t number, LGFILE& out) {
  if ((dir ? lg_open_log(*dir, number, out) : LG_open(number, out)) != 0) return -1;
  // Without the process's own switch, the installation's: the one its processes start with.
  const std::int32_t nls = installation                          ? installation->nls_switch()
                           : DBshmseg && DBshmseg->config.nls_on ? 1
                                                                 : 0;
  if (out.nls_mode == nls || (out.state & log_file_state::fresh)) return 0;
  LG_error(msg::log_nls_process, nls);
  LG_error(msg::log_nls_log, out.nls_mode);
  (void)LG_close(out);
  return -1;
}

namespace {
LogTapeHeaderWriter tape_header_writer = nullptr;
}

void set_log_tape_header_writer(LogTapeHeaderWriter writer) { tape_header_writer = writer; }

std::array<char, log_header_size> lg_header_bytes(const LGFILE& log) {
  return make_header(log.number, log.end_mark, log.size, to_header(log.state), log.nls_mode);
}

bool lg_header_parse(std::string_view bytes, std::int32_t number, LGFILE& out) {
  if (bytes.size() < log_header_size || get_u32(bytes.data()) != log_magic ||
      get_u32(bytes.data() + 20) != static_cast<std::uint32_t>(number))
    return false;
  out.state = to_state(get_u32(bytes.data() + 32));
  out.number = out.expected = number;
  out.previous = 0;
  out.current = log_header_size;
  out.end_mark = get_u32(bytes.data() + 24);
  out.size = get_u32(bytes.data() + 28);
  out.nls_mode = static_cast<std::int32_t>(get_u32(bytes.data() + 36));
  return true;
}

int LG_write_header(const LGFILE& log) {
  const auto header = make_header(log.number, log.end_mark, log.size, to_header(log.state), log.nls_mode);
  const LGCTL* control = log_control();
  if (log.on_tape && control && (control->flags.load() & log_flag::tape)) {
    if (!tape_header_writer) return -1;
    return tape_header_writer(log, std::string_view(header.data(), header.size())) == -1 ? -1 : 0;
  }
  return lg_write(log, header, 0) == 0 ? 0 : -1;
}

int LG_close(LGFILE& log) {
  if (log.fd < 0) return 0;
  if (log.header_dirty && LG_write_header(log) != 0) {
    LG_error(msg::log_header_write_failed, log.number);
    return -1;
  }
  log.header_dirty = false;
  (void)os::close_file(log.fd);
  log.fd = -1;
  return 0;
}

namespace {

/// Makes the reader's chunk hold the log's bytes from `at` on: a chunk's worth, or what there is
/// up to the end of the file or of the log's area. 0, or -1 after reporting a read error.
int load_chunk(LGFILE& log, std::uint32_t at) {
  const std::uint64_t limit = log.on_device ? log.extent : UINT64_MAX;
  const std::size_t want =
      at >= limit ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(log_read_chunk, limit - at));
  log.chunk.resize(want);
  log.chunk_at = at;
  if (want == 0) return 0;
  std::size_t got = 0;
  if (log.on_device) {
    const int rc = lg_raw_read(log.chunk, log, at, got);
    if (rc == -1) {
      log.chunk.clear();
      return -1;
    }
  } else {
    const os::Result read = os::read_at(log.fd, log.chunk, log.base + at);
    if (!read.ok()) {
      log.chunk.clear();
      LG_error(msg::log_read_failed, log.number);
      LG_error(msg::log_system_error, read.error);
      return -1;
    }
    got = static_cast<std::size_t>(read.value);
  }
  log.chunk.resize(got);
  return 0;
}

/// Appends `count` bytes of the log from position `at` to `out`, from the chunk and as many
/// chunks after it as they need: the count appended (fewer at the end of what can be read), or
/// -1 after a reported read error. A damaged length never becomes an allocation of its size:
/// `out` grows only by bytes that were read.
std::int64_t copy_from_log(LGFILE& log, std::uint32_t at, std::size_t count, std::string& out) {
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t position = std::uint64_t{at} + done;
    if (position < log.chunk_at || position >= std::uint64_t{log.chunk_at} + log.chunk.size()) {
      if (position > UINT32_MAX) break;
      if (load_chunk(log, static_cast<std::uint32_t>(position)) != 0) return -1;
      if (log.chunk.empty()) break;
    }
    const std::size_t from = static_cast<std::size_t>(position - log.chunk_at);
    const std::size_t n = std::min(count - done, log.chunk.size() - from);
    out.append(log.chunk, from, n);
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

/// No further record. The chunk goes: bytes that the daemon has written since it was read are
/// read afresh by the next call.
int no_record(LGFILE& log) {
  log.chunk.clear();
  return -2;
}

}  // namespace

int LG_read(LGFILE& log, std::string& out, std::uint8_t mask) {
  out.clear();
  for (;;) {
    // On the raw device the log's records end at its end mark; what follows is the area's.
    if (log.on_device && log.end_mark != 0 && log.current >= log.end_mark) return no_record(log);
    std::string header;
    const std::int64_t got = copy_from_log(log, log.current, log_record_header, header);
    if (got < 0) return -1;
    if (got < static_cast<std::int64_t>(log_record_header)) return no_record(log);
    if (static_cast<std::int32_t>(get_u32(header.data())) != log.expected ||
        get_u32(header.data() + 4) != log.previous)
      return no_record(log);
    const std::uint32_t length = get_u32(header.data() + 8);
    const std::uint8_t record_class = static_cast<std::uint8_t>(header[12]);
    if (std::uint64_t{log.current} + log_record_header + length > UINT32_MAX) {
      LG_error(msg::log_read_failed, log.number);
      LG_error(msg::log_system_error, 38);
      return -1;
    }
    if (!(record_class & mask)) {
      log.previous = log.current;
      log.current += length + log_record_header;
      continue;
    }
    const std::int64_t body = copy_from_log(log, log.current + log_record_header, length, out);
    if (body != static_cast<std::int64_t>(length)) {
      if (body >= 0) {
        LG_error(msg::log_read_failed, log.number);
        LG_error(msg::log_system_error, 38);
      }
      out.clear();
      return -1;
    }
    log.previous = log.current;
    log.current += length + log_record_header;
    return 0;
  }
}

std::optional<std::vector<LGSTATENT>> LG_stat(const std::string& dir) {
  int status = 0;
  const std::string raw = lg_raw_path(status);
  if (status != 0) return std::nullopt;
  if (!raw.empty()) return LG_rawstat();
  std::vector<std::string> names;
  if (!os::list_directory(dir, names).ok()) {
    LG_error(msg::log_list_failed, dir);
    return std::nullopt;
  }
  std::vector<LGSTATENT> logs;
  for (const std::string& name : names) {
    if (name.size() < 3 || name.compare(0, 2, "lg") != 0) continue;
    const auto number = decimal(std::string_view(name).substr(2));
    if (!number || *number <= 0 || *number > INT32_MAX) continue;
    const auto log_number = static_cast<std::int32_t>(*number);
    os::FileInfo info;
    if (os::path_info(dir + "/" + name, info).ok() && info.is_directory) continue;
    LGFILE log;
    if (lg_open_file(dir, log_number, log) != 0) {
      std::this_thread::sleep_for(log_open_retry_delay);
      if (lg_open_file(dir, log_number, log) != 0) continue;
      LG_error(msg::log_opened_on_retry, log_number);
    }
    logs.push_back({log.number, log.state});
    (void)LG_close(log);
  }
  std::sort(logs.begin(), logs.end(),
            [](const LGSTATENT& a, const LGSTATENT& b) { return a.number < b.number; });
  return logs;
}

std::optional<std::vector<LGSTATENT>> LG_stat() {
  const std::optional<std::string> dir = lg_installation_log_dir();
  if (!dir) return std::nullopt;
  return LG_stat(*dir);
}

namespace {

int next_log_of(const std::optional<std::vector<LGSTATENT>>& logs, int kind, std::int32_t& number) {
  if (!logs) return -1;
  const auto wanted = [kind](std::uint32_t state) {
    switch (kind) {
      case 0:
      case 1:
      case 8: return state == static_cast<std::uint32_t>(kind);
      case 6: return (state & 0x06) != 0;
      default: return false;
    }
  };
  for (const LGSTATENT& log : *logs) {
    if (!wanted(log.state)) continue;
    number = log.number;
    return 0;
  }
  return -1;
}

}  // namespace

int LG_next_log(const std::string& dir, int kind, std::int32_t& number) {
  return next_log_of(LG_stat(dir), kind, number);
}

int LG_next_log(int kind, std::int32_t& number) { return next_log_of(LG_stat(), kind, number); }

std::optional<LogRecord> parse_log_record(std::string_view text) {
  std::array<std::string_view, 5> head;
  std::size_t at = 0;
  for (auto& field : head) {
    const std::size_t mark = text.find('\xFF', at);
    if (mark == std::string_view::npos) return std::nullopt;
    field = text.substr(at, mark - at);
    at = mark + 1;
  }
  const std::size_t star = head[4].find('*');
  if (star == std::string_view::npos) return std::nullopt;
  const auto sum = decimal(head[0]), kind = decimal(head[1]), number = decimal(head[2]);
  const auto length1 = decimal(head[4].substr(0, star)), length2 = decimal(head[4].substr(star + 1));
  if (!sum || !kind || !number || !length1 || !length2) return std::nullopt;
  if (text.size() != at + static_cast<std::size_t>(*length1) + static_cast<std::size_t>(*length2) + 2)
    return std::nullopt;
  LogRecord record;
  record.data1 = std::string(text.substr(at, static_cast<std::size_t>(*length1)));
  record.data2 = std::string(text.substr(at + record.data1.size() + 1, static_cast<std::size_t>(*length2)));
  if (text[at + record.data1.size()] != '\xFF' || text.back() != '\xFF') return std::nullopt;
  std::uint64_t check = 0;
  for (std::string_view part : {head[1], head[2], head[4], std::string_view(record.data1)})
    for (unsigned char c : part) check += c;
  if (check != static_cast<std::uint64_t>(*sum)) return std::nullopt;
  record.kind = static_cast<int>(*kind);
  record.log_number = static_cast<std::int32_t>(*number);
  if (head[3] != "RSVD") {
    const auto tag = decimal(head[3]);
    if (!tag) return std::nullopt;
    record.tag = static_cast<std::int32_t>(*tag);
  }
  return record;
}

}  // namespace kestrune
