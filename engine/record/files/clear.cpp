#include "record/files/clear.h"

#include <chrono>
#include <thread>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/dynamic_table.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "file/remote/layer_files.h"
#include "file/suspend.h"
#include "fileorg/directory/names.h"
#include "fileorg/directory/records.h"
#include "fileorg/distributed/parts.h"
#include "lock/file_lock.h"
#include "lock/tables.h"
#include "log/control.h"
#include "log/put.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/files/directory.h"

namespace kestrune {

namespace {

ClearedCatalog* cleared_catalog = nullptr;

constexpr int lock_tries = 1200;
constexpr auto lock_pause = std::chrono::seconds(3);
constexpr int clearings_counter = 11;
constexpr std::uint32_t replication_bits = (1u << 28) | (1u << 30);
constexpr int btree_empty_leaf = 2;  // the node tag of a leaf

/// The exclusive-update file lock, held for a scope.
class ClearLock {
 public:
  explicit ClearLock(FDESC& file) : file_(file) {}
  ~ClearLock() { release(); }
  ClearLock(const ClearLock&) = delete;
  ClearLock& operator=(const ClearLock&) = delete;

  /// Takes the lock, waiting when asked; false when it cannot be had.
  bool take(bool wait) {
    for (int tries = 0;; ++tries) {
      if (try_once()) return true;
      if (!wait || tries + 1 >= lock_tries) return false;
      std::this_thread::sleep_for(lock_pause);
    }
  }

  /// Gives the lock up: back to the mode the process held before, or released when it held none.
  void release() {
    if (!held_) return;
    held_ = false;
    if (!LockTables::available()) return;
    if (before_ == FLOCKMODE::test) {
      DBfsemv(file_.lock);
      return;
    }
    FLOCKMODE found{};
    (void)DBfsemp(file_.lock, before_, found, LockOptions{.wait = true, .internal = true});
  }

 private:
  bool try_once() {
    if (LockTables::available()) {
      LockFile& lock = file_.lock;
      lock.device = file_.device;
      lock.inode = file_.inode;
      lock.type = file_.type;
      lock.path = file_.path();
      // The mode it reports is the one the file had, which can only be this process's own.
      before_ = FLOCKMODE::test;
      if (DBfsemp(lock, FLOCKMODE::XU, before_, LockOptions{}) != lock_status::granted) return false;
    }
    held_ = true;
    // A scan running over a dynamic file would lose its place in the emptied groups.
    if (file_.type == DBTYPE::DYNAMIC && get_t30info(file_, 8).value_or(0) != 0) {
      release();
      return false;
    }
    return true;
  }

  FDESC& file_;
  bool held_ = false;
  FLOCKMODE before_ = FLOCKMODE::test;  // the lock the process held before, or none
};

std::span<const char> as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void copy_field(const FileHeader& from, FileHeader& to, int field) {
  const std::optional<FieldPosition> at = field_position(to.layout(), field);
  if (!at) return;
  const std::span<const std::byte> source = from.field_bytes(field);
  std::copy(source.begin(), source.end(), to.bytes().begin() + at->offset);
}

/// The header of the emptied file: its shape and settings, no free buffers, no records.
FileHeader fresh_header(const FDESC& file, const FileHeader& old) {
  FileHeader header(old.layout());
  // Shape, settings, statistics and the names of index directory, map and locale; access rules
  // (open restrictions, read-only marker) stay as they were.
  for (const int field :
       {header_field::word0, header_field::modulus, header_field::separation, header_field::type,
        header_field::flags, header_field::log_id, header_field::statistics, header_field::identity_stamp,
        header_field::nls_map_on, header_field::nls_map_name, header_field::btree_locale_on,
        header_field::btree_locale, header_field::index_directory, header_field::open_restrictions,
        header_field::read_only})
    copy_field(old, header, field);
  // A descriptor kept open elsewhere loads the emptied file again.
  header.set(header_field::change_count,
             static_cast<std::int32_t>(static_cast<std::uint32_t>(old.get(header_field::change_count)) + 1));
  header.set(header_field::free_head, 0);
  header.set(header_field::flags, file.hdr_flags);
  header.set(header_field::sql_stamp, static_cast<std::int32_t>(os::clock_seconds()));
  header.set(header_field::sql_time, file.sql_time);
  header.set(header_field::sql_value, 0);
  header.set(header_field::sql_flags, file.sql_flags);
  if (file.type == DBTYPE::BTREE) {
    copy_field(old, header, header_field::btree_value1);
    copy_field(old, header, header_field::btree_value2);
  }
  if (file.type == DBTYPE::DYNAMIC) {
    const std::span<const std::byte> was = old.control_block();
    const std::span<std::byte> control = header.control_block();
    const HeaderLayout layout = old.layout();
    std::int64_t base = 1;
    while (base * 2 <= file.modulus) base *= 2;
    // The large record size is kept with the loads: without it every record would overflow.
    for (const ControlValue kept : {ControlValue::hash_type, ControlValue::split_load,
                                    ControlValue::merge_load, ControlValue::large_record})
      set_control_value(control, layout, kept, get_control_value(was, layout, kept));
    set_control_value(control, layout, ControlValue::current_modulus, file.modulus);
    set_control_value(control, layout, ControlValue::base_modulus, base);
    set_control_value(control, layout, ControlValue::next_split, file.modulus - base + 1);
    set_control_value(control, layout, ControlValue::file_space, 0);
  }
  return header;
}

/// Writes the header block over the old one, in place: the file is untouched when it fails. 0 or
/// the OS error.
int write_fresh_header(FDESC& file, const FileHeader& header) {
  std::vector<std::byte> head(static_cast<std::size_t>(file.first_group));
  std::copy(header.bytes().begin(), header.bytes().end(), head.begin());
  const os::Result wrote = os::write_at(file.handle.fd(), as_chars(head), 0);
  return wrote.ok() ? 0 : wrote.error;
}

/// Cuts the file after its header block and writes the empty groups. 0 or the OS error; the
/// header, written first, keeps the file one that opens and clears again.
int write_empty_groups(FDESC& file) {
  const int fd = file.handle.fd();
  if (const os::Result cut = os::truncate_file(fd, file.first_group); !cut.ok()) return cut.error;
  note_truncation();
  std::vector<std::byte> group(static_cast<std::size_t>(file.group_size));
  if (file.type == DBTYPE::BTREE) {
    group[0] = std::byte{btree_empty_leaf};  // the root, an empty leaf: no entries, no siblings
  } else {
    std::uint32_t flags = *with_flag(0, item_flag::free, 1);
    if (file.type == DBTYPE::DYNAMIC) flags = *with_flag(flags, item_flag::forward_to_over, 1);
    ItemLayout(file.layout).write(group, 0, {0, file.group_size, flags});
  }
  // Groups go out in runs, to keep the calls few on a large file.
  const std::int64_t per_run = std::max<std::int64_t>(1, (1 << 20) / file.group_size);
  std::vector<std::byte> run;
  for (std::int64_t done = 0; done < file.modulus;) {
    const std::int64_t n = std::min(per_run, file.modulus - done);
    run.resize(static_cast<std::size_t>(n * file.group_size));
    for (std::int64_t g = 0; g < n; ++g)
      std::copy(group.begin(), group.end(), run.begin() + g * file.group_size);
    const os::Result wrote = os::write_at(fd, as_chars(run), file.first_group + done * file.group_size);
    if (!wrote.ok()) return wrote.error;
    done += n;
  }
  if (file.type != DBTYPE::DYNAMIC) return 0;
  // OVER.30 keeps only its header block: no free buffers, no overflow.
  FileHandle& over = *file.over_handle;
  const std::vector<std::byte> zero(static_cast<std::size_t>(file.first_group));
  if (const os::Result cut = os::truncate_file(over.fd(), 0); !cut.ok()) return cut.error;
  if (const os::Result wrote = os::write_at(over.fd(), as_chars(zero), 0); !wrote.ok()) return wrote.error;
  return 0;
}

int clear_grouped(FDESC& file) {
  const HeaderLatch latch(file, {});
  if (!latch.held()) {
    warning(msg::header_latch_failed, file.path());
    return clear_result::failed;
  }
  std::vector<std::byte> bytes(file_header_size);
  const os::Result got =
      os::read_at(file.handle.fd(), {reinterpret_cast<char*>(bytes.data()), bytes.size()}, 0);
  const std::optional<FileHeader> old = got.ok() && got.value == static_cast<std::int64_t>(bytes.size())
                                            ? FileHeader::decode(bytes)
                                            : std::nullopt;
  if (!old) {
    warning(msg::header_read_failed, file.path(),
            got.ok() ? std::string("it is damaged") : os::error_text(got.error));
    return clear_result::failed;
  }
  // Indexes that writes do not update keep their entries, which no longer match.
  if (file.hdr_flags & index_flag::disabled) file.hdr_flags |= index_flag::out_of_step;
  const FileHeader header = fresh_header(file, *old);
  // The log hears of the clearing first: the emptied file's header, with no record id.
  if (file.log_id != 0) {
    const std::span<const char> image = as_chars(header.bytes());
    if (LG_log_data({}, STR(image.data(), image.size()), file.log_id, log_kind::clear) != 0) {
      warning(msg::logged_file_unchanged, file.path());
      return clear_result::log_refused;
    }
  }
  // The groups are written under the header latch alone, which no reader of a group takes: the
  // file's change count moves once they are written, whatever came of it.
  if (const int error = write_fresh_header(file, header); error != 0) {
    note_file_written(file);
    warning(msg::clear_header_not_written, file.path(), os::error_text(error));
    return clear_result::failed;
  }
  const int error = write_empty_groups(file);
  note_file_written(file);
  if (error != 0) {
    warning(msg::clear_not_written, file.path(), os::error_text(error));
    return clear_result::failed;
  }
  if (file.t30) {
    // The shared control block restarts from the new header.
    const std::span<std::byte> control{file.t30, static_cast<std::size_t>(control_block_size(file.layout))};
    const std::span<const std::byte> fresh = header.control_block();
    for (int code = 1; code <= 9; ++code) {
      const auto value = static_cast<ControlValue>(code);
      if (value != ControlValue::scan_count)
        set_control_value(control, file.layout, value, get_control_value(fresh, file.layout, value));
    }
  }
  file.free_head = 0;
  return clear_result::cleared;
}

/// Removes the record files under `relative` of the directory file; false when one stays.
bool remove_records(const FDESC& file, const std::string& relative) {
  const std::string directory = relative.empty() ? file.path() : file.path() + "/" + relative;
  std::vector<std::string> names;
  if (!os::list_directory(directory, names).ok()) return false;
  bool all = true;
  for (const std::string& name : names) {
    if (name.front() == '.') continue;
    const std::string inner = relative.empty() ? name : relative + "/" + name;
    const std::string path = file.path() + "/" + inner;
    os::FileInfo info;
    const bool is_directory = os::path_info(path, info).ok() && info.is_directory;
    // The names in a plain sub-directory of a type 1 file are records of the file.
    if (is_directory && file.type == DBTYPE::DIR1 && !os::path_info(path + "/.Type1", info).ok()) {
      all = remove_records(file, inner) && all;
      continue;
    }
    const os::Result removed = os::remove_file(path);
    if (!removed.ok()) {
      warning(msg::record_not_removed, path, os::error_text(removed.error));
      all = false;
    } else if (!relative.empty()) {
      (void)os::remove_directory(directory);  // goes only once it is empty
    }
  }
  return all;
}

int clear_directory(FDESC& file) {
  if (!os::check_access(file.path(), 4).ok()) return clear_result::failed;
  return remove_records(file, "") ? clear_result::cleared : clear_result::records_left;
}

/// Why the file cannot be cleared at all, after its warning; nothing when it can. An SQL table's
/// catalog area goes into `area`, to be written back.
std::optional<int> refusal(FDESC& file, std::string& area) {
  if (file.flags & replication_bits) {
    warning(msg::clear_refused_replicated, std::string("CLEAR.FILE"));
    return clear_result::failed;
  }
  if (!file.in_use) {
    warning(msg::file_not_open);
    return clear_result::failed;
  }
  if (!file.writable()) {
    warning(msg::clear_read_only);
    return clear_result::failed;
  }
  // A view holds no records of its own.
  if (file.type == DBTYPE::VIEW) {
    warning(msg::organisation_missing, file.path(), file.type);
    return clear_result::failed;
  }
  if (!is_directory_type(file.type) && !file_handles_usable(file)) return clear_result::failed;
  // The SQL catalog area lies in the file itself, and outlives the clearing only when kept.
  if (!is_directory_type(file.type) && file.revision >= 261 &&
      read_header_field(file, file.handle, header_field::sql_area).value_or(0) != 0) {
    if (!cleared_catalog) {
      warning(msg::clear_sql_area, file.path());
      return clear_result::failed;
    }
    std::optional<std::string> kept = cleared_catalog->keep(file);
    if (!kept) return clear_result::failed;
    area = std::move(*kept);
  }
  return std::nullopt;
}

/// Empties the indexes that follow the file's changes, before the file itself.
int clear_indexes(FDESC& file, bool wait) {
  if (file.hdr_flags & index_flag::disabled) return clear_result::cleared;
  for (const std::unique_ptr<AKDESC>& index : file.indexes) {
    if (index->update == 'N') continue;
    if (DBclrfl(*index->file, wait) != clear_result::cleared) return clear_result::index_failed;
  }
  return clear_result::cleared;
}

/// A distributed file keeps its records in its parts: each is cleared in turn, keeping its part
/// record, and the file's own part list stays as it is. The first part that fails ends it.
int clear_parts(FDESC& file, bool wait) {
  for (DistributedPart& part : file.parts) {
    if (!part.file || !part.file->in_use) {
      warning(msg::part_open_failed, part.listed_path, file.path());
      return clear_result::failed;
    }
    if (const int result = DBclrfl(*part.file, wait); result != clear_result::cleared) return result;
  }
  return clear_result::cleared;
}

/// Writes the part record kept over the clearing back into the emptied part file, and points the
/// descriptor at its new blocks.
int put_back_part_record(FDESC& file, const std::string& record) {
  if (DBwrite_part(file, record) != PartChange::done) {
    warning(msg::part_record_not_written, file.path());
    return clear_result::failed;
  }
  const std::optional<std::int64_t> start =
      read_header_field(file, file.handle, header_field::partition_block);
  if (!start) {
    warning(msg::part_record_not_written, file.path());
    return clear_result::failed;
  }
  file.part_info = *start;
  return clear_result::cleared;
}

}  // namespace

void set_cleared_catalog(ClearedCatalog* catalog) { cleared_catalog = catalog; }

int DBclrfl(FDESC& file, bool wait) {
  if (file.remote) return netDBclrfl(file, wait ? 1 : 0);
  db_op_code = op_code::clear;
  std::string area;
  if (const std::optional<int> refused = refusal(file, area)) {
    db_op_code = op_code::none;
    return *refused;
  }
  if (file.type == DBTYPE::DISTRIBUTED) {
    const int result = clear_parts(file, wait);
    db_op_code = op_code::none;
    return result;
  }
  // A part file of a distributed file keeps its part record: without it the file would no longer
  // say which part it is. One whose record cannot be read is left as it is.
  std::optional<std::string> part_record;
  if (file.part_info != 0) {
    part_record = DBread_part(file);
    if (!part_record) {
      warning(msg::part_record_unreadable, file.path());
      db_op_code = op_code::none;
      return clear_result::failed;
    }
  }
  wait_while_updates_suspended();
  CriticalSection critical;
  ClearLock lock(file);
  int result = clear_result::not_locked;
  if (lock.take(wait)) {
    if (file.log_id != 0 && LG_daemon_ok() != 0) {
      warning(msg::log_daemon_absent);
      warning(msg::logged_file_unchanged, file.path());
      result = clear_result::log_refused;
    } else {
      file.sql_value = 0;
      if (file.sql_time != 0) file.sql_flags |= sql_flag::changed;
      result = clear_indexes(file, wait);
      if (result == clear_result::cleared)
        result = is_directory_type(file.type) ? clear_directory(file) : clear_grouped(file);
      if (result == clear_result::cleared && part_record) result = put_back_part_record(file, *part_record);
      // An emptied table that lost its area would be an ordinary file: say so as a failure.
      if (result == clear_result::cleared && !area.empty() && !cleared_catalog->put_back(file, area))
        result = clear_result::failed;
    }
    lock.release();
  }
  critical.leave();
  if (result == clear_result::cleared) count_file_activity(file, clearings_counter);
  db_op_code = op_code::none;
  return result;
}

}  // namespace kestrune
