// Logs on a raw device: the raw path, the table of areas, placing, making, opening and listing.

#include "log/raw_device.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <span>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "log/trace.h"
#include "os/file.h"
#include "os/files/status.h"
#include "platform/home.h"

namespace kestrune {
namespace {

constexpr std::int64_t sector = 512;

/// What this process knows of the raw device of the installation it is in.
struct RawState {
  std::string home;
  std::string path;
  std::size_t length = 0;  // non-zero: the logs lie on a raw device
  int mode = 0;
  std::vector<RawLogArea> table;
};

RawState& raw_state() {
  static RawState state;
  const std::optional<std::string_view> home = getzehome(0);
  const std::string now(home ? *home : std::string_view());
  if (now != state.home) {
    state = RawState();
    state.home = now;
  }
  return state;
}

std::optional<std::int64_t> number_in(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<RawLogArea>::iterator entry_of(std::int32_t number) {
  std::vector<RawLogArea>& table = raw_state().table;
  return std::find_if(table.begin(), table.end(),
                      [number](const RawLogArea& a) { return a.number == number; });
}

bool in_table(std::int32_t number) { return entry_of(number) != raw_state().table.end(); }

/// The area a status record gives, when it gives one.
std::optional<RawLogArea> area_of(const LogStatusRecord& record) {
  const std::optional<std::int64_t> offset = number_in(record.offset);
  if (!record.readable || !offset || *offset < 0) return std::nullopt;
  const std::optional<std::int64_t> size = number_in(record.size);
  return RawLogArea{record.number, *offset,
                    static_cast<std::uint32_t>(std::clamp<std::int64_t>(size.value_or(0), 0, UINT32_MAX)),
                    record.state};
}

struct OpenDevice {
  int fd = -1;
  ~OpenDevice() {
    if (fd >= 0) (void)os::close_file(fd);
  }
};

/// Opens the raw device at `path`: a block device, or the error number.
int open_device(const std::string& path, bool write_through, OpenDevice& device) {
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.write_through = write_through;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) return opened.error;
  device.fd = static_cast<int>(opened.value);
  os::Status status;
  if (const os::Result got = os::status_of(device.fd, status); !got.ok()) return got.error;
  return (status.mode & os::type_mask) == os::type_block ? 0 : ENOTBLK;
}

std::int64_t rounded(std::uint32_t size) { return (std::int64_t{size} + sector - 1) / sector * sector; }

/// The making this installation has begun on the raw device, noted in the log directory before
/// anything is written there: a line "<number> <offset> <device>". A making is finished when
/// its log has a status record, written after the log's header; until then the note tells a
/// header of ours, left by a making that a crash cut short, from a log that lies there.
struct MakingNote {
  std::int32_t number = 0;
  std::int64_t offset = 0;
  std::string device;
};

std::optional<std::string> making_note_path() {
  const std::optional<std::string> dir = lg_installation_log_dir();
  if (!dir || dir->empty()) return std::nullopt;
  return *dir + "/rawmaking";
}

std::optional<MakingNote> read_making_note() {
  const std::optional<std::string> path = making_note_path();
  if (!path) return std::nullopt;
  const os::Result opened = os::open_file(*path, os::OpenOptions{});
  if (!opened.ok()) return std::nullopt;
  std::array<char, 4096> bytes{};
  const os::Result read = os::read_at(static_cast<int>(opened.value), bytes, 0);
  (void)os::close_file(static_cast<int>(opened.value));
  if (!read.ok()) return std::nullopt;
  const std::string_view text(bytes.data(), static_cast<std::size_t>(read.value));
  const std::size_t first = text.find(' '), second = text.find(' ', first + 1), end = text.find('\n');
  if (first == std::string_view::npos || second == std::string_view::npos || end == std::string_view::npos ||
      end < second)
    return std::nullopt;
  const std::optional<std::int64_t> number = number_in(text.substr(0, first));
  const std::optional<std::int64_t> offset = number_in(text.substr(first + 1, second - first - 1));
  if (!number || !offset || *number <= 0 || *number > INT32_MAX) return std::nullopt;
  return MakingNote{static_cast<std::int32_t>(*number), *offset,
                    std::string(text.substr(second + 1, end - second - 1))};
}

/// Notes the making of log N at `offset` of the device, on the disk before it returns: false
/// after printing the failure. The note is written aside and renamed over the last one, so that
/// a crash while it is written still leaves the last note whole, and with it the place of a
/// making that an earlier crash cut short.
bool write_making_note(std::int32_t number, std::int64_t offset, const std::string& device) {
  const std::optional<std::string> path = making_note_path();
  if (!path) return true;  // no log directory: nothing to note in
  const std::string aside = *path + ".new";
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(aside, options);
  if (!opened.ok()) {
    std::fprintf(stderr, "Failed to create file %s\n", path->c_str());
    return false;
  }
  const int fd = static_cast<int>(opened.value);
  const std::string line = std::to_string(number) + " " + std::to_string(offset) + " " + device + "\n";
  const bool written = os::write_at(fd, line, 0).ok() && os::sync_file(fd).ok();
  (void)os::close_file(fd);
  if (!written || !os::rename_file(aside, *path).ok()) {
    std::fprintf(stderr, "Failed to create file %s\n", path->c_str());
    (void)os::remove_file(aside);
    return false;
  }
  return true;
}

/// Whether the header at `offset` of the device is that of a making of ours that never finished:
/// the log the note names, at the place it names, and no status record for that log. A log made
/// there since by another installation can bear the same number; a making leaves its log fresh
/// with nothing after the header, so a log that shows any use is never ours to write over.
bool unfinished_making(int fd, std::string_view header, std::int64_t offset, const std::string& device) {
  const std::optional<MakingNote> note = read_making_note();
  if (!note || note->offset != offset || note->device != device) return false;
  LGFILE parsed;
  if (!lg_header_parse(header, note->number, parsed) || parsed.state != log_file_state::fresh) return false;
  // The first records of a log in use lie right after its header, inside its own sectors.
  std::array<char, sector> after{};
  const auto inside =
      static_cast<std::size_t>(std::clamp<std::int64_t>(rounded(parsed.size) - log_header_size, 0, sector));
  const std::span<char> first(after.data(), inside);
  const os::Result read = os::read_at(fd, first, offset + log_header_size);
  if (!read.ok() || read.value != static_cast<std::int64_t>(inside) ||
      std::any_of(first.begin(), first.end(), [](char byte) { return byte != 0; }))
    return false;
  LogInstallation* installation = lg_installation();
  const std::optional<std::vector<LogStatusRecord>> records =
      installation ? installation->status_records() : std::nullopt;
  if (!records) return false;
  return std::none_of(records->begin(), records->end(),
                      [&](const LogStatusRecord& r) { return r.number == note->number; });
}

/// Says why the device at `path` holds no log, from the error of opening it.
void refuse_device(const std::string& path, int error) {
  if (error == ENOTBLK) {
    warning(msg::log_raw_not_device, path);
  } else if (error == ENOENT || error == ENOTDIR) {
    warning(msg::log_raw_missing, path);
  } else {
    warning(msg::log_raw_unopened, path);
    warning(msg::log_system_error, error);
  }
}

/// Whether the place itself can take log N's area: on a device of 512-byte sectors (the only one
/// its reader reads back), at a sector, inside it, and not over a log that lies there already
/// (a making of ours that a crash cut short is no log).
bool place_usable(std::int32_t number, std::uint32_t size, std::int64_t offset, const std::string& path) {
  OpenDevice device;
  if (const int error = open_device(path, true, device); error != 0) {
    refuse_device(path, error);
    return false;
  }
  if (const os::Result sectors = os::block_sector_size(device.fd); !sectors.ok() || sectors.value != sector) {
    warning(msg::log_read_failed, number);
    warning(msg::log_system_error, sectors.ok() ? EINVAL : sectors.error);
    return false;
  }
  if (offset < 0 || !os::seek_file(device.fd, offset, SEEK_SET).ok()) {
    warning(msg::log_raw_place_unreachable, offset, path);
    return false;
  }
  if (offset % sector != 0) {
    warning(msg::log_raw_unaligned, offset);
    return false;
  }
  const os::Result end = os::seek_file(device.fd, 0, SEEK_END);
  if (!end.ok() || size < log_header_size || offset + rounded(size) > end.value) {
    warning(msg::log_raw_too_small, static_cast<std::int64_t>(size), offset, path);
    return false;
  }
  std::array<char, log_header_size> bytes{};
  const os::Result read = os::read_at(device.fd, bytes, offset);
  if (!read.ok()) {
    warning(msg::log_raw_place_unreachable, offset, path);
    return false;
  }
  std::uint32_t magic = 0;
  for (int i = 3; i >= 0; --i) magic = (magic << 8) | static_cast<unsigned char>(bytes[i]);
  if (magic == log_magic &&
      !unfinished_making(device.fd, std::string_view(bytes.data(), bytes.size()), offset, path)) {
    warning(msg::log_raw_place_taken, offset, path);
    return false;
  }
  return true;
}

/// Writes a new log into its area: the zeros first, then the header. A header at a place is taken
/// for a log that lies there, which no making writes over; written last, after the zeros are on
/// the device, it is there only for a whole log, and a making cut short by a crash leaves the
/// place to the next one.
int write_raw_log(const LGFILE& log) {
  if (const int error = lg_write_zeros(log); error != 0) {
    std::fprintf(stderr, "Failed to zero out file, errno = %d\n", error);
    return -1;
  }
  if (!os::sync_file(log.fd).ok()) return -1;
  if (!os::write_at(log.fd, lg_header_bytes(log), log.base).ok()) {
    std::fprintf(stderr, "Failed to write out %d bytes to header\n", static_cast<int>(log_header_size));
    return -1;
  }
  return os::sync_file(log.fd).ok() ? 0 : -1;
}

}  // namespace

std::string lg_raw_path(int& status) {
  status = 0;
  RawState& state = raw_state();
  if (state.length != 0 && !state.path.empty()) return state.path;
  LogInstallation* installation = lg_installation();
  if (!installation) return {};
  const std::optional<std::string> path = installation->raw_path();
  if (!path) {
    status = 1;
    return {};
  }
  state.path = *path;
  state.length = path->size();
  return state.path;
}

bool is_rawdisk() { return raw_state().length != 0; }

std::size_t LG_get_rawpathlen(std::size_t& out) {
  RawState& state = raw_state();
  const std::size_t length = state.length;
  if (length != 0) {
    out = length;
    state.length = 0;
    state.path.clear();
  }
  return length;
}

std::size_t LG_set_rawpathlen(std::size_t length) {
  RawState& state = raw_state();
  if (state.length == 0) state.length = length;
  return state.length;
}

int lg_raw_mode() { return raw_state().mode; }

int LG_rawinit(int mode) {
  int status = 0;
  if (lg_raw_path(status).empty()) return 0;
  if (mode >= 1 && mode <= 4) raw_state().mode = mode;
  return LG_rawstat() ? 0 : -1;
}

std::optional<std::vector<LGSTATENT>> LG_rawstat() {
  LogInstallation* installation = lg_installation();
  int status = 0;
  const std::string path = lg_raw_path(status);
  if (!installation || status != 0 || path.empty()) return std::nullopt;
  std::optional<std::vector<LogStatusRecord>> records = installation->status_records();
  if (!records) return std::nullopt;
  // In ascending order, so that a list that ends early still holds every log up to there.
  std::sort(records->begin(), records->end(),
            [](const LogStatusRecord& a, const LogStatusRecord& b) { return a.number < b.number; });
  std::vector<LGSTATENT> logs;
  const int mode = raw_state().mode;
  for (const LogStatusRecord& record : *records) {
    if (!record.readable) {
      if (logs.empty()) continue;
      break;
    }
    const std::optional<RawLogArea> area = area_of(record);
    if (!area || record.state == "R" || (mode == 0 && record.state != "A")) continue;
    if (!in_table(record.number)) raw_state().table.push_back(*area);
    LGFILE log;
    if (pLG_rawopen(path, record.number, log) != 0) {
      LG_error(msg::log_raw_listing_stopped, record.number);
      break;
    }
    logs.push_back({log.number, log.state});
    log.header_dirty = false;
    if (LG_close(log) != 0) return std::nullopt;
  }
  return logs;
}

void LG_setrawoff(std::int32_t number, std::int64_t offset, std::uint32_t size, const std::string& state) {
  raw_state().table.push_back({number, offset, size, state});
}

std::int64_t LG_getrawoff(std::int32_t number, std::uint32_t* size) {
  const auto found = entry_of(number);
  if (found == raw_state().table.end()) return -1;
  if (size) *size = found->size;
  return found->offset;
}

int LG_updaterawoff(std::int32_t number, std::uint32_t size, const std::string& state,
                    std::int32_t new_number) {
  const auto found = entry_of(number);
  if (found == raw_state().table.end()) return 0;
  *found = {new_number, found->offset, size, state};
  return 1;
}

void lg_raw_forget(std::int32_t number) {
  const auto found = entry_of(number);
  if (found != raw_state().table.end()) raw_state().table.erase(found);
}

void lg_forget_entry(std::int32_t number) { lg_raw_forget(number); }

std::int64_t lg_raw_area_end(std::int64_t offset, std::uint32_t size) { return offset + rounded(size); }

std::int64_t lg_raw_highest(std::uint32_t& size) {
  std::int64_t highest = -1;
  for (const RawLogArea& area : raw_state().table)
    if (area.offset > highest) {
      highest = area.offset;
      size = area.size;
    }
  return highest;
}

std::optional<RawLogArea> lg_raw_area(std::int32_t number) {
  if (const auto found = entry_of(number); found != raw_state().table.end()) return *found;
  LogInstallation* installation = lg_installation();
  const std::optional<std::vector<LogStatusRecord>> records =
      installation ? installation->status_records() : std::nullopt;
  for (const LogStatusRecord& record : records.value_or(std::vector<LogStatusRecord>{})) {
    if (record.number != number || record.state == "R") continue;
    const std::optional<RawLogArea> area = area_of(record);
    if (!area) continue;
    raw_state().table.push_back(*area);
    return area;
  }
  return std::nullopt;
}

int lg_raw_register(std::int32_t number, std::uint32_t size, std::int64_t offset, const std::string& path) {
  if (!place_usable(number, size, offset, path)) return -8;
  if (number != 1) {
    // Every area that has not been released counts, whichever the listing mode: a new log that
    // overlapped a current one would destroy it. Without the status records the areas are not
    // known, and no log is placed blind.
    RawState& state = raw_state();
    const int mode = state.mode;
    state.mode = std::max(mode, 1);
    const bool listed = LG_rawstat().has_value();
    raw_state().mode = mode;
    if (!listed) {
      warning(msg::log_status_unopened, std::string("ZE_LOGS"));
      return -8;
    }
    std::uint32_t last_size = 0;
    const std::int64_t highest = lg_raw_highest(last_size);
    const std::int64_t last_end = highest >= 0 ? lg_raw_area_end(highest, last_size) : offset;
    if (offset <= highest || offset != last_end) {
      warning(msg::log_raw_place_wrong, number, last_end, offset);
      return -8;
    }
  }
  if (!in_table(number)) LG_setrawoff(number, offset, size, "A");
  return 0;
}

int lg_create_raw_log(std::int32_t number, std::uint32_t size, std::int64_t offset) {
  lg_raw_forget(number);
  int status = 0;
  const std::string path = lg_raw_path(status);
  if (status != 0 || path.empty()) {
    std::fputs("Unable to generate log file pathname.\n", stderr);
    return -1;
  }
  if (lg_raw_register(number, size, offset, path) < 0) return -8;
  if (!write_making_note(number, offset, path)) {
    lg_raw_forget(number);
    return -1;
  }
  OpenDevice device;
  if (open_device(path, false, device) != 0) {
    std::fprintf(stderr, "Failed to create file %s\n", path.c_str());
    lg_raw_forget(number);
    return -1;
  }
  LGFILE log;  // its handle is closed by `device`
  log.fd = device.fd;
  log.base = offset;
  log.number = number;
  log.size = size;
  log.state = log_file_state::fresh;
  const int rc = write_raw_log(log);
  if (rc != 0) {
    // A header left behind would keep the place refused as holding a log.
    const std::array<char, log_header_size> zeros{};
    (void)os::write_at(device.fd, zeros, offset);
    lg_raw_forget(number);
  }
  return rc;
}

int pLG_rawopen(const std::string& path, std::int32_t number, LGFILE& out) {
  const std::optional<RawLogArea> area = lg_raw_area(number);
  if (!area) {
    LG_error(msg::log_raw_no_area, number);
    return -1;
  }
  OpenDevice device;
  if (const int error = open_device(path, lg_opens_write_through(), device); error != 0) {
    LG_error(msg::log_open_failed, number);
    LG_error(msg::log_system_error, error);
    return -1;
  }
  std::array<char, log_header_size> header{};
  const os::Result read = os::read_at(device.fd, header, area->offset);
  if (!read.ok() || read.value < static_cast<std::int64_t>(log_header_size)) {
    LG_error(msg::log_read_failed, number);
    LG_error(msg::log_system_error, read.ok() ? 38 : read.error);
    return -1;
  }
  LGFILE log;
  if (!lg_header_check(std::string_view(header.data(), header.size()), number, false, log)) return -1;
  log.fd = device.fd;
  log.base = area->offset;
  log.on_device = true;
  log.extent = area->size != 0 ? std::min(log.size, area->size) : log.size;
  log.write_through = lg_opens_write_through();
  device.fd = -1;
  out = std::move(log);
  return 0;
}

bool lg_raw_log_present(std::int32_t number) {
  int status = 0;
  const std::string path = lg_raw_path(status);
  const std::optional<RawLogArea> area = path.empty() ? std::nullopt : lg_raw_area(number);
  if (!area) return false;
  OpenDevice device;
  std::array<char, log_header_size> header{};
  if (open_device(path, false, device) != 0 || !os::read_at(device.fd, header, area->offset).ok())
    return false;
  LGFILE ignored;
  return lg_header_parse(std::string_view(header.data(), header.size()), number, ignored);
}

int lg_raw_read(std::span<char> buffer, const LGFILE& log, std::uint32_t at, std::size_t& got) {
  got = 0;
  const os::Result sectors = os::block_sector_size(log.fd);
  if (!sectors.ok()) return -1;
  if (sectors.value != sector) {
    LG_error(msg::log_read_failed, log.number);
    LG_error(msg::log_system_error, EINVAL);
    return -1;
  }
  const os::Result read = os::read_at(log.fd, buffer, log.base + at);
  if (!read.ok()) {
    LG_error(msg::log_read_failed, log.number);
    LG_error(msg::log_system_error, read.error);
    return -1;
  }
  got = static_cast<std::size_t>(read.value);
  if (got == 0) return -2;
  if (got == buffer.size()) return 0;
  LG_error(msg::log_read_failed, log.number);
  LG_error(msg::log_system_error, 38);
  return -1;
}

}  // namespace kestrune
