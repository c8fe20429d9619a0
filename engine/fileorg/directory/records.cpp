#include "fileorg/directory/records.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/open/organisation_scan.h"
#include "file/open/records.h"
#include "fileorg/directory/names.h"
#include "lock/latch.h"
#include "nls/map.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/file_mode.h"
#include "os/files/path_access.h"
#include "platform/config.h"
#include "platform/session/managed_file.h"

namespace kestrune {

int dirread_exists_only = 0;

namespace {

constexpr int lock_wait_budget = 1200;
constexpr char field_mark = '\xFE';

bool is_two_byte(const nls_map* map) {
  return map && (map->kind() == MapKind::two_byte_big || map->kind() == MapKind::two_byte_little);
}

/// Closes an OS descriptor when the scope ends.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { (void)close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  /// 0, or the error of the close.
  int close() {
    if (fd_ < 0) return 0;
    const int error = os::close_file(fd_).error;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

/// A name that no OS file can have is a record that is not there.
bool names_nothing(int error) { return error == ENOENT || error == ENAMETOOLONG || error == ENOTDIR; }

/// Takes the maps of the 16-bit form that a byte-order mark (or its absence) names.
void take_unicode_maps(FDESC& file, STR name) {
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) return;
  file.rec_map = pair.input;
  file.key_map = pair.output;
}

/// Reads the whole of an open file from `from` on: false on a failed read.
bool read_rest(int fd, std::int64_t size, std::int64_t from, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size - from, 0)) + 1);
  std::size_t have = 0;
  for (;;) {
    const os::Result got =
        os::read_at(fd, {bytes.data() + have, bytes.size() - have}, from + static_cast<std::int64_t>(have));
    if (!got.ok()) return false;
    have += static_cast<std::size_t>(got.value);
    if (have < bytes.size()) break;  // the end of the file
    bytes.resize(bytes.size() * 2);  // the file grew since it was measured
  }
  bytes.resize(have);
  return true;
}

/// The WRITE latch of the records, taken behind another process's update lock on `key`.
/// Nothing when the operation gives up (result 2); else whether this process holds that lock.
std::optional<bool> latch_records(FDESC& file, STR key, int flags, int* status,
                                  std::optional<CriticalSection>& critical) {
  int budget = lock_wait_budget;
  for (;;) {
    if (DBwsemp(file, directory_records_group, key, false) != lock_status::granted) return std::nullopt;
    if (watchlock == 0) return false;
    if (watchlock == own_lock_signature()) {
      if (status) *status = 0;
      count_file_activity(file, file_counter::own_lock_writes);
      return true;
    }
    if ((flags & write_flag::no_wait) || budget == 0) {
      if (status) *status = 0;
      return std::nullopt;
    }
    if (budget == lock_wait_budget) count_file_activity(file, file_counter::lock_waits);
    --budget;
    // Signals are delivered while the operation waits without its latch.
    critical->leave();
    critical.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    critical.emplace();
  }
}

void release_records(FDESC& file, bool own_lock, STR key, int flags) {
  if (own_lock && !(flags & write_flag::keep_lock))
    (void)DBwsemu(file, directory_records_group, key);
  else
    DBwsemv(file, directory_records_group);
}

/// The text a record is stored as, in the file's character set; nothing when it cannot be
/// mapped and unmappable text is an error.
std::optional<std::string> stored_text(const FDESC& file, STR record) {
  std::string text = CPtype1 ? std::string(record) : directory_record_to_text(record);
  if (NLSon && file.key_map) {
    std::string mapped;
    if (!map_record(text, file.key_map, mapped) && file_layer_config().nls_write_errors != 0)
      return std::nullopt;
    text = std::move(mapped);
  }
  if (NLSon && file.key_map && !text.empty()) {
    if (file.key_map->kind() == MapKind::two_byte_little) text.insert(0, "\xFF\xFE");
    if (file.key_map->kind() == MapKind::two_byte_big) text.insert(0, "\xFE\xFF");
  }
  return text;
}

/// Writes `text` as the record file `path`, through a temporary file of its directory that is
/// renamed over it. `written`, or `refused` with nothing changed.
WriteResult replace_record_file(const std::string& directory, const std::string& path, STR text, int mode) {
  const std::optional<TemporaryFile> made = create_temporary(directory + "/.DBXXXXXXX");
  if (!made) return WriteResult::refused;
  OpenFile temporary(made->fd);
  bool stored = os::write_all(temporary.fd(), {text.data(), text.size()}).ok();
  stored = stored && os::set_file_mode(temporary.fd(), mode).ok();
  stored = temporary.close() == 0 && stored;
  stored = stored && os::rename_file(made->path, path).ok();
  if (!stored) {
    (void)os::remove_file(made->path);
    return WriteResult::refused;
  }
  return WriteResult::written;
}

WriteResult store_record(FDESC& file, STR key, STR record) {
  const std::optional<std::string> name = directory_os_name(file, key);
  if (!name) return write_result::unmappable_key;
  const std::string& directory = file.path();
  const std::string path = directory + "/" + *name;
  os::FileInfo place;
  if (!os::path_info(directory, place).ok() || !place.is_directory) return WriteResult::refused;
  os::FileInfo existing;
  const os::Result found = os::path_info(path, existing);
  if (found.ok()) {
    if (existing.is_directory || !os::check_access(path, 2).ok()) return WriteResult::refused;
    place = existing;
  } else if (!names_nothing(found.error) || found.error == ENAMETOOLONG) {
    return WriteResult::refused;
  }
  // A new file has no byte-order mark to choose its 16-bit form by.
  if (NLSon && is_two_byte(file.rec_map)) take_unicode_maps(file, "CODEUNI");
  const std::optional<std::string> text = stored_text(file, record);
  if (!text) return write_result::unmappable_record;
  return replace_record_file(directory, path, *text, place.mode & 0666);
}

std::string directory_read(FDESC& file, STR key, int& status) { return dir_read_latched(file, key, status); }

}  // namespace

std::optional<std::string> directory_os_name(const FDESC& file, STR key) {
  std::string id(key);
  std::string name = directory_record_name(file.type, id);
  if (!NLSon || !NLSos_opmap) return name;
  int status = map_ok;
  std::string mapped = NLSSTRmap(name, NLSos_opmap, &status, map_mode::every_byte);
  if (status != map_ok) return std::nullopt;
  return mapped;
}

std::string directory_text_to_record(STR text, bool characters) {
  std::string record;
  record.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record += field_mark;
      i += 2;
      continue;
    }
    if (c == '\n') {
      record += field_mark;
      ++i;
      continue;
    }
    std::size_t n = 1;
    if (characters && c >= 0xE0 && c <= 0xEF) n = 3;
    if (characters && c >= 0xC0 && c <= 0xDF) n = 2;
    n = std::min(n, text.size() - i);
    record.append(text.substr(i, n));
    i += n;
  }
  // The end of the last line makes no empty field.
  if (!record.empty() && record.back() == field_mark) record.pop_back();
  return record;
}

std::string directory_record_to_text(STR record) {
  std::string text;
  if (record.empty()) return text;
  text.reserve(record.size() + 16);
  for (const char c : record) {
    if (c == field_mark)
      text += "\r\n";
    else
      text += c;
  }
  text += "\r\n";
  return text;
}

int dir_read(FDESC& file, STR key, int& status, std::string& result) {
  result.clear();
  const std::optional<std::string> name = directory_os_name(file, key);
  if (!name) {
    status = read_status::unmappable_key;
    return -1;
  }
  const os::Result opened = Mopen(file.path() + "/" + *name, os::OpenOptions{});
  if (!opened.ok()) {
    status = names_nothing(opened.error) ? read_status::not_found : read_status::unreadable;
    return status == read_status::not_found ? 2 : -1;
  }
  OpenFile record_file(static_cast<int>(opened.value));
  status = read_status::unreadable;
  if (dirread_exists_only) {
    status = read_status::found;
    return 0;
  }
  os::FileInfo info;
  if (!os::file_info(record_file.fd(), info).ok() || info.is_directory) return -1;
  std::int64_t from = 0;
  if (NLSon && is_two_byte(file.rec_map)) {
    std::string mark(2, '\0');
    const os::Result got = os::read_at(record_file.fd(), {mark.data(), mark.size()}, 0);
    if (!got.ok()) return -1;
    mark.resize(static_cast<std::size_t>(got.value));
    const bool big = mark == "\xFE\xFF";
    if (big || mark == "\xFF\xFE") from = 2;
    take_unicode_maps(file, big ? "UNICODE" : "CODEUNI");
  }
  std::string text;
  if (!read_rest(record_file.fd(), info.size, from, text)) return -1;
  (void)record_file.close();
  if (NLSon && file.rec_map) {
    std::string mapped;
    if (!map_record(text, file.rec_map, mapped) && file_layer_config().nls_read_errors != 0) {
      status = read_status::unmappable_record;
      return -1;
    }
    text = std::move(mapped);
  }
  result = CPtype1 ? std::move(text) : directory_text_to_record(text, NLSon != 0);
  status = read_status::found;
  return 0;
}

std::string dir_read_latched(FDESC& file, STR key, int& status) {
  CriticalSection critical;
  if (group_request(file, directory_records_group, key, latch_request::read, false) != lock_status::granted)
    fatal(msg::header_latch_failed, file.path());
  std::string record;
  (void)dir_read(file, key, status, record);
  (void)DBrsemv(file, directory_records_group, {}, latch_request::read);
  db_op_code = op_code::none;
  critical.leave();
  return record;
}

std::string dir_read_lock(FDESC& file, STR key, int& status, int request, bool wait) {
  constexpr int latch_bits = 0xF0000, lock_bits = 0x3000, update_lock = 0x2000, update_met = 8;
  const int latch = request & latch_bits;
  const int lock = request & lock_bits;
  CriticalSection critical;
  std::string record;
  if (group_request(file, directory_records_group, key, latch | lock, wait) != lock_status::granted) {
    status = read_status::latch;
  } else if (dir_read(file, key, status, record) < 0) {
    // A failed read leaves no lock behind.
    (void)DBrsemv(file, directory_records_group, key, latch | lock);
    record.clear();
  } else if (DBrsemv(file, directory_records_group, key, latch) != lock_status::granted) {
    record.clear();
    status = read_status::latch;
  } else if (lock == update_lock && watchlock != 0) {
    status |= update_met;
  }
  db_op_code = op_code::none;
  critical.leave();
  return record;
}

WriteResult DBwrite_dir(FDESC& file, STR key, STR record, int flags, int& status) {
  std::optional<CriticalSection> critical(std::in_place);
  const std::optional<bool> own_lock = latch_records(file, key, flags, &status, critical);
  if (!own_lock) {
    db_op_code = op_code::none;
    return WriteResult::locked;
  }
  const WriteResult result = store_record(file, key, record);
  release_records(file, *own_lock, key, flags);
  db_op_code = op_code::none;
  critical->leave();
  return result;
}

WriteResult DBdelete_dir(FDESC& file, STR key, int flags) {
  std::optional<CriticalSection> critical(std::in_place);
  const std::optional<bool> own_lock = latch_records(file, key, flags, nullptr, critical);
  if (!own_lock) return WriteResult::locked;
  WriteResult result = WriteResult::written;
  // An id that has no OS name names no record.
  if (const std::optional<std::string> name = directory_os_name(file, key)) {
    // Names never hold "/", so no sub-directory is left to remove after the file.
    const std::string path = file.path() + "/" + *name;
    const os::Result removed = os::remove_file(path);
    if (!removed.ok() && !names_nothing(removed.error)) {
      warning(msg::record_not_removed, path, os::error_text(removed.error));
      result = WriteResult::failed;
    }
    if (removed.ok()) record_changed = true;
  }
  release_records(file, *own_lock, key, flags);
  db_op_code = op_code::none;
  critical->leave();
  return result;
}

void register_directory_organisations() {
  const Organisation directory{directory_read, DBwrite_dir, DBdelete_dir};
  register_organisation(DBTYPE::DIR1, directory);
  register_organisation(DBTYPE::DIR, directory);
  register_locked_reader(DBTYPE::DIR1, dir_read_lock);
  register_locked_reader(DBTYPE::DIR, dir_read_lock);
}

namespace {
[[maybe_unused]] const bool registered = (register_directory_organisations(), true);
}  // namespace

}  // namespace kestrune
