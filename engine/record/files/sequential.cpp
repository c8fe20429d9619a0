#include "record/files/sequential.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/records/dynamic_array.h"
#include "base/str.h"
#include "file/access/keyfile.h"
#include "file/groups/block.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/net_file.h"
#include "file/suspend.h"
#include "fileorg/directory/names.h"
#include "lock/file_lock.h"
#include "lock/tables.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/maps/map_stream.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/files/stream.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "record/files/file_info.h"

namespace kestrune {

namespace {

constexpr std::size_t read_ahead_bytes = 8192;

bool is_two_byte(const nls_map* map) {
  return map && (map->kind() == MapKind::two_byte_big || map->kind() == MapKind::two_byte_little);
}

bool opened_for(const SEQDESC& desc, int access) { return (desc.handle.mode & access) != 0; }

/// Forgets what was read ahead; the position stays where the caller stood.
void drop_read_ahead(SEQDESC& desc) {
  desc.ahead.clear();
  desc.ahead_used = 0;
}

/// The next byte of the file (0 to 255), or -1 at its end or on a failed read.
int next_byte(SEQDESC& desc) {
  if (desc.ahead_used == desc.ahead.size() && desc.device) {
    // A device gives whole blocks: what a block holds past the line waits for the next read.
    int status = 0;
    desc.ahead = desc.device->read(read_ahead_bytes, status);
    desc.ahead_used = 0;
    if (status != 0) desc.ahead.clear();
    if (desc.ahead.empty()) {
      desc.at_end = true;
      return -1;
    }
  } else if (desc.ahead_used == desc.ahead.size()) {
    desc.ahead.resize(desc.unbuffered ? 1 : read_ahead_bytes);
    desc.ahead_used = 0;
    std::int64_t got = -1;
    if (desc.handle.remote) {
      if (netlseek64(desc.handle.fd, desc.position, SEEK_SET) == desc.position)
        got = netread(desc.handle.fd, desc.ahead);
    } else if (desc.seekable) {
      const os::Result read = os::read_at(desc.handle.fd, desc.ahead, desc.position);
      if (read.ok()) got = read.value;
    } else {
      got = netread(desc.handle.fd, desc.ahead);
    }
    desc.ahead.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got < 0) desc.read_error = true;
    if (desc.ahead.empty()) {
      desc.at_end = true;
      return -1;
    }
  }
  ++desc.position;
  return static_cast<unsigned char>(desc.ahead[desc.ahead_used++]);
}

/// Reads through the descriptor for the NLS reader.
class SeqBytes final : public ByteStream {
 public:
  explicit SeqBytes(SEQDESC& desc) : desc_(desc) {}
  int get() override { return next_byte(desc_); }

 private:
  SEQDESC& desc_;
};

void forget_names(SEQDESC& desc) {
  desc.directory.clear();
  desc.name.clear();
  desc.full_path.clear();
  desc.lock_key.clear();
  desc.file_name.clear();
  desc.map_name.clear();
}

// The lock tables know the process that holds a name, not the open that took it, so every open
// of one name in this process shares one lock: a copy of a sequential-file value, or the same
// file opened again. The lock goes with the last of them, so that closing one does not leave the
// others open to another process's writes.
std::map<std::string, int>& name_holds() {
  static std::map<std::string, int> holds;
  return holds;
}

// The lock's name as the lock tables see it: the directory by its identity, so that a relative
// and an absolute path to one file are one name. Kept in the descriptor as taken, since a change
// of directory later makes the descriptor's own names absolute.
void hold_lock(SEQDESC& desc) {
  desc.locked = true;
  os::FileInfo directory;
  const bool known = os::path_info(desc.directory.empty() ? "." : desc.directory, directory).ok();
  desc.held_name =
      known ? std::to_string(directory.device) + ':' + std::to_string(directory.inode) : desc.directory;
  desc.held_name += '\0' + desc.name;
  ++name_holds()[desc.held_name];
}

void unlock(SEQDESC& desc) {
  if (!desc.locked) return;
  desc.locked = false;
  auto& holds = name_holds();
  if (const auto held = holds.find(desc.held_name); held != holds.end()) {
    if (--held->second > 0) return;
    holds.erase(held);
  }
  DB1unlock(desc.directory, desc.name, desc.lock_key);
}

/// The status that an OS error of an open gives.
int open_status_of(int error) {
  switch (error) {
    case EBUSY: return seq_status::busy;
    case ENOTDIR: return seq_status::not_directory;
    case ENOENT: return seq_status::missing;
    default: return seq_status::other;
  }
}

/// Chooses the 16-bit form of a two-byte map by a byte-order mark at the start of `bytes`,
/// returning the mark's length; without one the map's own kind decides.
std::size_t choose_unicode_form(SEQDESC& desc, STR bytes) {
  const bool little_mark = bytes.substr(0, 2) == "\xFF\xFE";
  const bool big_mark = bytes.substr(0, 2) == "\xFE\xFF";
  const bool little = little_mark || (!big_mark && desc.input_map->kind() == MapKind::two_byte_little);
  MapPair pair;
  if (NLSfindmap(little ? "CODEUNI" : "UNICODE", pair) == 0) {
    desc.input_map = pair.input;
    desc.output_map = pair.output;
  }
  return little_mark || big_mark ? 2 : 0;
}

/// Opens a file of another host through its remote-file service: for reading and writing when
/// it may, else for reading. 0 or an errno value.
int open_remote(SEQDESC& desc, bool create) {
  int mode = mf_flag::read_write;
  int fd = netopen(desc.full_path, net_open::read_write | (create ? net_open::create : 0), 0666);
  if (fd < 0 && !create && errno != ENOENT) {
    mode = mf_flag::read;
    fd = netopen(desc.full_path, net_open::read_only, 0);
  }
  if (fd < 0) return errno != 0 ? errno : EIO;
  desc.handle = MFILE{};
  desc.handle.state = MFILE::State::open;
  desc.handle.fd = fd;
  desc.handle.mode = static_cast<std::uint8_t>(mode);
  desc.handle.remote = true;
  desc.handle.path = desc.full_path;
  desc.seekable = true;
  return 0;
}

/// Makes a state 1 file and opens it for writing.
int create_missing(SEQDESC& desc) {
  if (net_remote_name(desc.full_path)) {
    if (open_remote(desc, true) != 0) {
      unlock(desc);
      forget_names(desc);
      desc.state = SeqState::closed;
      return -1;
    }
    desc.position = 0;
    drop_read_ahead(desc);
    desc.state = SeqState::writing;
    return 0;
  }
  // An existing file (made meanwhile by another) is opened as it is, never emptied.
  if (mkpath_worker(desc.directory, desc.name, true) == MakePath::failed ||
      MFopen(desc.handle, desc.full_path, mf_flag::best_access) != 0) {
    unlock(desc);
    forget_names(desc);
    desc.state = SeqState::closed;
    return -1;
  }
  desc.seekable = !os::is_pipe(desc.full_path);
  desc.position = 0;
  drop_read_ahead(desc);
  desc.state = SeqState::writing;
  return 0;
}

/// Writes `data` at the current position: 0, -1, or -2 when the disk is full.
int put(SEQDESC& desc, STR data) {
  if (data.empty()) return 0;
  drop_read_ahead(desc);
  if (desc.device) return desc.device->write(data);
  if (desc.handle.remote) {
    if (netlseek64(desc.handle.fd, desc.position, SEEK_SET) != desc.position ||
        netwrite(desc.handle.fd, data) != static_cast<std::int64_t>(data.size()))
      return errno == ENOSPC ? -2 : -1;
  } else if (desc.seekable) {
    const os::Result wrote = os::write_at(desc.handle.fd, data, desc.position);
    if (!wrote.ok()) return wrote.error == ENOSPC ? -2 : -1;
  } else if (netwrite(desc.handle.fd, data) < 0) {
    return errno == ENOSPC ? -2 : -1;
  }
  desc.position += static_cast<std::int64_t>(data.size());
  return 0;
}

std::string mapped_out(const SEQDESC& desc, STR data) {
  if (!NLSon || !desc.output_map) return std::string(data);
  int status = map_ok;
  return NLSSTRmap(data, desc.output_map, &status, map_mode::keep_marks);
}

/// Finds the maps of `name` for the descriptor; false when the map is not installed.
bool take_maps(SEQDESC& desc, const std::string& name) {
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) return false;
  desc.map_name = name;
  desc.input_map = pair.input;
  desc.output_map = pair.output;
  return true;
}

/// An OS name mapped out through the OS map; false when it has no form there.
bool to_os_text(std::string& text) {
  if (!NLSon || !NLSos_opmap) return true;
  int status = map_ok;
  std::string mapped = NLSSTRmap(text, NLSos_opmap, &status, map_mode::every_byte);
  if (status != map_ok) return false;
  text = std::move(mapped);
  return true;
}

std::string to_internal_text(STR text) {
  if (!NLSon || !NLSos_ipmap) return std::string(text);
  int status = map_ok;
  return NLSSTRmap(text, NLSos_ipmap, &status, map_mode::every_byte);
}

bool is_device_kind(STR kind) {
  return kind == "C" || kind == "F" || kind == "S" || kind == "T" || kind == "DC" || kind == "DT";
}

std::string upper_kind(STR field) {
  std::string kind(field.substr(0, 2));
  for (char& c : kind)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return kind;
}

/// A VOC file pointer's path for `name`, or nothing.
std::optional<std::string> file_path_of(FDESC& voc, STR name) {
  const KeyFile found = DBkeyfile(voc, {}, name);
  if (!found.path || found.path->empty()) return std::nullopt;
  return found.path;
}

}  // namespace

SEQDESC::~SEQDESC() { SEQclose(*this); }

void SEQopen_vocflag(STR voc_record, MFILE& handle) {
  if (dyn_extract(voc_record, 17, 0, 0).starts_with('Y')) MFforget(handle);
}

int SEQopen_path(SEQDESC& desc, STR directory, STR name, STR lock_key, int mode, bool wait, int& status,
                 STR voc_record) {
  SEQclose(desc);
  desc.directory = std::string(directory);
  desc.name = std::string(name);
  desc.full_path = desc.directory + "/" + desc.name;
  desc.lock_key = std::string(lock_key);
  desc.file_name.clear();
  desc.map_name.clear();
  desc.timeout = 0;
  desc.line_counter = 0;
  desc.input_map = desc.output_map = nullptr;
  desc.unbuffered = false;
  desc.position = 0;
  desc.at_end = desc.read_error = false;
  drop_read_ahead(desc);

  if (net_refused(desc.full_path)) {
    status = seq_status::other;
    forget_names(desc);
    desc.state = SeqState::closed;
    return -1;
  }
  if (net_remote_name(desc.full_path)) {
    // The other host keeps the name lock, where its own processes and its other clients meet it.
    OneLockOutcome outcome;
    int error = 0;
    if (DB1lock(desc.directory, desc.name, desc.lock_key, wait, outcome) == 0)
      hold_lock(desc);
    else
      error = outcome.error != 0 ? outcome.error : EIO;
    if (error == 0) error = open_remote(desc, false);
    if (error == 0) {
      status = seq_status::opened;
      desc.state = SeqState::open;
      return 0;
    }
    if (error == ENOENT && desc.locked) {
      status = seq_status::opened;
      desc.state = SeqState::to_create;
      return -1;
    }
    unlock(desc);
    status = open_status_of(error);
    forget_names(desc);
    desc.state = SeqState::closed;
    return -1;
  }
  const bool pipe = os::is_pipe(desc.full_path);
  int error = 0;
  if (!pipe && LockTables::available()) {
    OneLockOutcome outcome;
    if (DB1lock(desc.directory, desc.name, desc.lock_key, wait, outcome) == 0)
      hold_lock(desc);
    else
      error = EBUSY;
  }
  if (error == 0) {
    os::FileInfo info;
    // A directory is no sequential file.
    if (os::path_info(desc.full_path, info).ok() && info.is_directory)
      error = EISDIR;
    else
      error = MFopen(desc.handle, desc.full_path, mode & ~mf_flag::stream);
    if (error == 0) {
      desc.seekable = !pipe;
      status = seq_status::opened;
      desc.state = SeqState::open;
      SEQopen_vocflag(voc_record, desc.handle);
      return 0;
    }
    // Only a file that is not there is made by the first write; an existing file that cannot be
    // opened stays as it is.
    if (error == ENOENT && os::can_write(desc.directory.empty() ? "." : desc.directory)) {
      status = seq_status::opened;
      desc.state = SeqState::to_create;
      return -1;
    }
    unlock(desc);
  }
  status = open_status_of(error);
  forget_names(desc);
  desc.state = SeqState::closed;
  return -1;
}

int SEQpath(SEQDESC& desc, STR path, int mode, bool wait, int& status, STR voc_record) {
  // A descriptor opened again gives up the file it had, its handle and its lock first.
  SEQclose(desc);
  std::string map;
  if (NLSon) {
    map = nls_defseqmap();
    if (const std::size_t cut = map.find('('); cut != std::string::npos) map.resize(cut);
    MapPair pair;
    if (!map.empty() && NLSfindmap(map, pair) != 0) {
      desc.state = SeqState::closed;
      warning(msg::map_unknown, map);
      status = seq_status::map_missing;
      return -1;
    }
  }
  PathParts parts;
  if (!path.empty()) {
    parts = basefile(path);
    if (!to_os_text(parts.directory) || !to_os_text(parts.name)) {
      desc.state = SeqState::closed;
      warning(msg::seq_name_unmappable, path);
      status = seq_status::name_unmappable;
      return -1;
    }
  }
  const int result = SEQopen_path(desc, parts.directory, parts.name, {}, mode, wait, status, voc_record);
  if (NLSon && !map.empty() && desc.state != SeqState::closed) (void)take_maps(desc, map);
  return result;
}

int SEQze(SEQDESC& desc, FDESC& voc, STR file_name, STR id, int mode, bool wait, int& status,
          STR voc_record) {
  SEQclose(desc);
  const std::optional<std::string> directory_path = file_path_of(voc, file_name);
  if (!directory_path) {
    desc.state = SeqState::closed;
    status = seq_status::missing;
    errno = ENOENT;
    return -1;
  }
  std::string directory = *directory_path;
  std::string record_id(id);
  std::string name = ze_to_unix(directory, record_id);
  if (!to_os_text(directory) || !to_os_text(name)) {
    desc.state = SeqState::closed;
    warning(msg::seq_name_unmappable, name);
    status = seq_status::name_unmappable;
    return -1;
  }
  std::string map;
  if (NLSon) {
    const DirectoryMap found = NLSgetdirmap(directory);
    if (found.status < 0) {
      desc.state = SeqState::closed;
      status = seq_status::map_missing;
      return -1;
    }
    map = found.name.value_or(NLSdefdirmap);
  }
  const int result = SEQopen_path(desc, directory, name, {}, mode, wait, status, voc_record);
  if (desc.state != SeqState::closed) desc.file_name = std::string(file_name);
  if (NLSon && !map.empty() && desc.state != SeqState::closed) (void)take_maps(desc, map);
  return result;
}

namespace {
SequentialDeviceOpener device_opener = nullptr;
}

void set_sequential_devices(SequentialDeviceOpener opener) { device_opener = opener; }

int SEQopendev(SEQDESC& desc, FDESC& voc, STR device_id, int mode, bool wait, int& status) {
  SEQclose(desc);
  status = seq_status::missing;
  const std::optional<std::string> devices = file_path_of(voc, "&DEVICE&");
  int opened = 0;
  OwnedFile file = devices ? OwnedFile::open(*devices, opened, 0) : OwnedFile();
  if (!file) {
    errno = ENODEV;
    return -1;
  }
  int read = 0;
  const std::string record = DBread(*file, device_id, read);
  file.close();
  if (read != read_status::found) {
    errno = ENODEV;
    return -1;
  }
  std::string path = dyn_extract(record, 2, 0, 0);
  if (!to_os_text(path)) {
    warning(msg::seq_name_unmappable, path);
    status = seq_status::name_unmappable;
    return -1;
  }
  if (const std::string kind = upper_kind(dyn_extract(record, 4, 0, 0)); is_device_kind(kind)) {
    if (!device_opener) {
      warning(msg::seq_device_unsupported, device_id);
      status = seq_status::other;
      return -1;
    }
    const std::int64_t block_size = std::strtoll(dyn_extract(record, 3, 0, 0).c_str(), nullptr, 10);
    desc.device = device_opener(kind, path, static_cast<std::int32_t>(std::max<std::int64_t>(block_size, 0)));
    if (!desc.device) {
      status = seq_status::other;
      return -1;
    }
    desc.full_path = path;
    desc.seekable = false;
    desc.state = SeqState::open;
    status = seq_status::opened;
  }
  int result = 0;
  if (!desc.device) {
    const std::string text20 = dyn_extract(record, 20, 0, 0);
    if (text20.starts_with('Y') || text20.starts_with('y')) mode |= 0x10;
    const PathParts parts = basefile(path);
    result =
        SEQopen_path(desc, parts.directory, parts.name, dyn_extract(record, 5, 0, 0), mode, wait, status, {});
  }
  // A device's bytes pass through the record's map as a file's do.
  if (result == 0 && NLSon) {
    std::string map = dyn_extract(record, 19, 0, 0);
    if (map.empty()) map = NLSdefseqmap;
    if (!map.empty() && !take_maps(desc, map)) {
      warning(msg::map_unknown, map);
      SEQclose(desc);
      status = seq_status::map_missing;
      return -1;
    }
  }
  return result;
}

int SEQcheck(SEQDESC& desc, SeqAccess access) {
  bool switched = false;
  switch (access) {
    case SeqAccess::any:
      if (desc.state == SeqState::closed || desc.state == SeqState::to_create) return -1;
      break;
    case SeqAccess::read:
      if (desc.state == SeqState::reading) break;
      if ((desc.state != SeqState::writing && desc.state != SeqState::open) ||
          (!desc.device && !opened_for(desc, mf_flag::read)))
        return -1;
      switched = desc.state == SeqState::writing;
      desc.state = SeqState::reading;
      break;
    case SeqAccess::write:
      wait_while_updates_suspended();
      if (desc.state == SeqState::to_create) return create_missing(desc);
      if (desc.state == SeqState::writing) break;
      if ((desc.state != SeqState::reading && desc.state != SeqState::open) ||
          (!desc.device && !opened_for(desc, mf_flag::write)))
        return -1;
      switched = desc.state == SeqState::reading;
      desc.state = SeqState::writing;
      break;
  }
  // A device has no managed handle to restore.
  if (!desc.device && !desc.handle.remote) {
    if (const int error = MFcheck(desc.handle); error != 0) {
      warning(msg::file_reopen_failed, desc.full_path, reopen_failure(error));
      return -1;
    }
  }
  // Bytes read ahead are no longer the file's once it has been written.
  if (switched) drop_read_ahead(desc);
  return 0;
}

std::string SEQread(SEQDESC& desc, int& status) {
  std::string line;
  if (SEQcheck(desc, SeqAccess::read) != 0) {
    status = -1;
    return line;
  }
  desc.at_end = false;
  bool ended = false;
  if (NLSon && desc.input_map) {
    if (is_two_byte(desc.input_map) && desc.position == 0) {
      std::string mark;
      for (int i = 0; i < 2; ++i)
        if (const int b = next_byte(desc); b >= 0) mark += static_cast<char>(b);
      if (choose_unicode_form(desc, mark) == 0) {
        desc.position = 0;
        drop_read_ahead(desc);
      }
    }
    SeqBytes bytes(desc);
    for (;;) {
      const MappedCharacter c = NLSreadseq_decode(bytes, desc.input_map);
      if (c.status == -1 && c.text.empty()) break;
      if (c.text == "\n") {
        ended = true;
        break;
      }
      line.append(c.text);
    }
  } else {
    for (int b; (b = next_byte(desc)) >= 0;) {
      if (b == '\n') {
        ended = true;
        break;
      }
      line += static_cast<char>(b);
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++desc.line_counter;
  status = ended || !line.empty() ? 0 : 1;
  if (status == 1) desc.at_end = desc.read_error = false;  // the end met leaves no error state
  return line;
}

std::string SEQrblk(SEQDESC& desc, std::int64_t size, int& status) {
  std::string block;
  if (size < 0) {
    status = 1;
    return block;
  }
  if (SEQcheck(desc, SeqAccess::read) != 0) {
    status = -1;
    return block;
  }
  if (desc.device) {
    // What a line read left of the device's last block comes first.
    if (desc.ahead_used < desc.ahead.size()) {
      block = desc.ahead.substr(desc.ahead_used, static_cast<std::size_t>(size));
      desc.ahead_used += block.size();
    } else {
      block = desc.device->read(size, status);
    }
  } else {
    block.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 20)));
    for (std::int64_t n = 0; n < size; ++n) {
      const int b = next_byte(desc);
      if (b < 0) break;
      block += static_cast<char>(b);
      // A pipe gives what it has: the block does not wait for more.
      if (!desc.seekable && desc.ahead_used == desc.ahead.size()) break;
    }
  }
  status = block.empty() ? 1 : 0;
  if (status == 1) desc.at_end = desc.read_error = false;
  if (!block.empty() && NLSon && desc.input_map) {
    if (is_two_byte(desc.input_map)) block.erase(0, choose_unicode_form(desc, block));
    int mapped = map_ok;
    block = NLSSTRmap(block, desc.input_map, &mapped, map_mode::keep_marks);
  }
  return block;
}

std::string SEQread_bytes(SEQDESC& desc, int& status, bool hex, std::int64_t count, STR terminators) {
  std::string out;
  if (SEQcheck(desc, SeqAccess::read) != 0) {
    status = -1;
    return out;
  }
  if (count < 0 && terminators.empty()) count = 1;
  status = 1;
  bool any = false;
  for (std::int64_t n = 0; count < 0 || n < count; ++n) {
    const int b = next_byte(desc);
    if (b < 0) break;
    any = true;
    const char c = static_cast<char>(b);
    if (terminators.find(c) != STR::npos) {
      out += c;
      status = 3;
      break;
    }
    if (hex) {
      constexpr char digits[] = "0123456789abcdef";
      out += digits[(b >> 4) & 0xF];
      out += digits[b & 0xF];
    } else {
      out += c;
    }
  }
  ++desc.line_counter;
  if (status != 3) status = any ? 0 : 1;
  return out;
}

int SEQwrite_data(SEQDESC& desc, STR data) {
  if (SEQcheck(desc, SeqAccess::write) != 0) return -1;
  return put(desc, mapped_out(desc, data));
}

int SEQwrite(SEQDESC& desc, STR data) {
  std::string line(data);
  line += "\r\n";
  const int result = SEQwrite_data(desc, line);
  if (result == 0) ++desc.line_counter;
  return result;
}

int SEQwritef(SEQDESC& desc, STR data) {
  std::string line(data);
  line += "\r\n";
  const int result = SEQwrite_data(desc, line);
  return result == 0 ? SEQflush(desc) : result;
}

int SEQwblk(SEQDESC& desc, STR data) {
  if (data.empty()) return 0;
  return SEQwrite_data(desc, data);
}

int SEQflush(SEQDESC& desc) {
  // Writes reach the OS as they are made: nothing waits in the descriptor.
  if (SEQcheck(desc, SeqAccess::any) != 0) return -1;
  wait_while_updates_suspended();
  return 0;
}

int SEQseek(SEQDESC& desc, std::int64_t offset, int whence) {
  if (SEQcheck(desc, SeqAccess::any) != 0 || whence < 0 || whence > 2) return -1;
  if (desc.device) {
    if (desc.device->seek(whence) != 0) return -1;
    drop_read_ahead(desc);
    desc.at_end = false;
    desc.state = SeqState::open;
    return 0;
  }
  if (!desc.seekable) return -1;
  std::int64_t base = 0;
  if (whence == 1) base = desc.position;
  if (whence == 2 && desc.handle.remote) {
    os::Status info;
    if (netze_fstat(desc.handle.fd, info) < 0) return -1;
    base = info.size;
  } else if (whence == 2) {
    os::FileInfo info;
    if (!os::file_info(desc.handle.fd, info).ok()) return -1;
    base = info.size;
  }
  if (base + offset < 0) return -1;
  desc.position = base + offset;
  desc.at_end = false;
  drop_read_ahead(desc);
  desc.state = SeqState::open;
  return 0;
}

int SEQnobuf(SEQDESC& desc) {
  if (SEQcheck(desc, SeqAccess::any) != 0) return -1;
  desc.unbuffered = true;
  // What was read ahead is given back to the file, which is read byte by byte from now on.
  if (desc.seekable) drop_read_ahead(desc);
  return 0;
}

int SEQweof(SEQDESC& desc) {
  if (SEQcheck(desc, SeqAccess::write) != 0) return -1;
  if (desc.device) return desc.device->end_file();
  if (!desc.seekable) return -1;
  drop_read_ahead(desc);
  return netchsize(desc.handle.fd, desc.position);
}

int SEQcreate(SEQDESC& desc) {
  if (desc.state != SeqState::to_create) return -1;
  return SEQcheck(desc, SeqAccess::write);
}

std::string SEQstatus(SEQDESC& desc, int& status) {
  status = 1;
  if (SEQcheck(desc, SeqAccess::any) != 0) return {};
  if (desc.device) {
    // A device tells only what waits in its input queue, when it can say.
    std::string result;
    if (const std::optional<std::int64_t> waiting = desc.device->input_waiting())
      dyn_replace(result, 4, 0, 0, std::to_string(*waiting));
    status = 0;
    return result;
  }
  os::Status facts;
  if (!os::status_of(desc.full_path, facts).ok()) return {};
  const std::uint32_t kind = facts.mode & os::type_mask;
  std::int64_t available = 0;
  if (kind == os::type_regular || kind == 0)
    available = std::max<std::int64_t>(facts.size - desc.position, 0);
  if (kind == os::type_pipe) available = facts.size;
  std::string result;
  dyn_replace(result, 1, 0, 0, std::to_string(desc.position));
  dyn_replace(result, 2, 0, 0, desc.at_end ? "1" : "0");
  dyn_replace(result, 3, 0, 0, desc.read_error ? "1" : "0");
  dyn_replace(result, 4, 0, 0, std::to_string(available));
  put_os_status_fields(result, facts);
  dyn_replace(result, 20, 0, 0, to_internal_text(desc.full_path));
  if (const std::optional<std::string> owner = owner_name(facts.uid)) dyn_replace(result, 30, 0, 0, *owner);
  desc.read_error = false;
  status = 0;
  return result;
}

int SEQistty(SEQDESC& desc, int x) {
  if (SEQcheck(desc, SeqAccess::any) != 0 || !os::is_terminal(desc.handle.fd)) return -1;
  return x == 0 ? 0 : -1;
}

int SEQtime(SEQDESC& desc, int seconds) {
  desc.timeout = seconds;
  return seconds;
}

void SEQclose(SEQDESC& desc) {
  desc.device.reset();
  if (desc.state == SeqState::closed) return;
  if (desc.handle.remote) {
    if (desc.handle.state == MFILE::State::open) (void)netclose(desc.handle.fd);
    desc.handle = MFILE{};
  } else if (desc.handle.state == MFILE::State::open) {
    MFclose(desc.handle);
  }
  unlock(desc);
  forget_names(desc);
  drop_read_ahead(desc);
  desc.input_map = desc.output_map = nullptr;
  desc.state = SeqState::closed;
}

std::string SEQfinfo(SEQDESC& desc, int key) {
  switch (key) {
    case 0: return "1";
    case 1: return desc.file_name;
    case 2: return make_full_path(to_internal_text(desc.full_path), account_path());
    case 3: return "5";
    case 5: return "1";
    case 13:
    case 17: return "0";
    case 14: return std::to_string(desc.line_counter);
    case 20:
      if (!NLSon) return {};
      return desc.map_name.empty() ? NLSdefseqmap + "(NLSDEFSEQMAP)" : desc.map_name;
    default: return {};
  }
}

}  // namespace kestrune
