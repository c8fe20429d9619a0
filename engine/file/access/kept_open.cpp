#include "file/access/kept_open.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"

namespace kestrune {

namespace {

// Each kept file holds its data file, a dynamic file's OVER.30 and every index open: a bound on
// them keeps a process that names many files within its descriptors.
constexpr std::size_t kept_files_limit = 32;

using HeaderBytes = std::array<std::byte, file_header_size>;

struct Identity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const Identity&) const = default;
};

struct KeptFile {
  std::string path;
  int flags = 0;
  std::unique_ptr<FDESC> file;
  HeaderBytes header{};  // as the open read it, the fields that may change under it cleared
  Identity data, over;
  // The file's change count when its header was last found as the open read it: while the
  // count stands, the header has not been written since.
  std::optional<std::uint64_t> header_count;
  bool lent = false;
  std::uint64_t last_use = 0;
};

KeepCondition keep_condition = nullptr;
std::uint64_t use_clock = 0;

std::vector<std::unique_ptr<KeptFile>>& kept() {
  static std::vector<std::unique_ptr<KeptFile>> files;
  return files;
}

// The header fields that change while a file is open, without changing what an open takes from
// the header; a dynamic file's control block holds the values 7 to 15 in the short layout.
constexpr int changing_fields[] = {
    header_field::free_head,     header_field::control_block, header_field::hash_type,
    header_field::split_load,    header_field::merge_load,    header_field::current_modulus,
    header_field::base_modulus,  header_field::large_record,  header_field::file_space,
    header_field::scan_count,    header_field::next_split,    header_field::checkpoint,
    header_field::recovery_stamp};

void clear_changing_fields(HeaderBytes& bytes, HeaderLayout layout) {
  // Of the statistics, an open looks only at the switch; the counters only count.
  std::array<std::byte, 4> statistics_switch{};
  const std::optional<FieldPosition> switch_at = field_position(layout, header_field::statistics_switch);
  if (switch_at) std::memcpy(statistics_switch.data(), bytes.data() + switch_at->offset, 4);
  auto clear = [&](int field) {
    if (const std::optional<FieldPosition> at = field_position(layout, field))
      std::fill_n(bytes.begin() + at->offset, at->size, std::byte{0});
  };
  for (const int field : changing_fields) clear(field);
  clear(header_field::statistics);
  if (switch_at) std::memcpy(bytes.data() + switch_at->offset, statistics_switch.data(), 4);
}

// The header as it stands now, read under the header READ latch as an open reads it.
bool read_header_now(FDESC& file, HeaderBytes& bytes) {
  if (file.handle.check() != 0) return false;
  if (group_request(file, 0, {}, latch_request::read, false) != lock_status::granted) return false;
  const os::Result got =
      os::read_at(file.handle.fd(), {reinterpret_cast<char*>(bytes.data()), bytes.size()}, 0);
  (void)DBrsemv(file, 0, {}, latch_request::read);
  return got.ok() && got.value == static_cast<std::int64_t>(bytes.size());
}

std::optional<Identity> identity_at(const std::string& path, std::int64_t& size) {
  os::FileInfo info;
  if (!os::path_info(path, info).ok()) return std::nullopt;
  size = info.size;
  return Identity{info.device, info.inode};
}

std::optional<Identity> identity_of(const FileHandle& handle) {
  os::FileInfo info;
  if (!os::file_info(handle.fd(), info).ok()) return std::nullopt;
  return Identity{info.device, info.inode};
}

// Whether a descriptor just opened may be kept once it is let go.
bool keepable(const FDESC& file) {
  // A logged file keeps the log's checkpoint in its header at each close.
  return file.in_use && is_grouped_type(file.type) && !file.sql && !file.sql_unrestricted && !file.sql_refs &&
         !file.sql_triggers && !file.stats && file.parts.empty() && file.part_info == 0 && !file.linked &&
         file.log_id == 0 && file.lock.file_lock_state == 0;
}

// Whether `entry` still describes the file at its path as an open would find it now. The sizes
// and the free chain's head are taken again on the way.
bool still_current(KeptFile& entry) {
  FDESC& file = *entry.file;
  // Closed meanwhile by whoever else held it.
  if (!file.in_use) return false;
  std::int64_t size = 0, over_size = 0;
  if (identity_at(file.handle.path(), size) != entry.data) return false;
  if (file.over_handle && identity_at(file.over_handle->path(), over_size) != entry.over) return false;
  const std::optional<std::uint64_t> count = file_change_count(file);
  if (count && count == entry.header_count) {
    file.file_size = size;
    file.over_size = over_size;
    return true;
  }
  HeaderBytes now;
  if (!read_header_now(file, now)) return false;
  const std::optional<FileHeader> header = FileHeader::decode(now);
  if (!header || header->layout() != file.layout) return false;
  const std::int64_t free_head = header->get(header_field::free_head);
  clear_changing_fields(now, file.layout);
  if (now != entry.header) return false;
  file.file_size = size;
  file.over_size = over_size;
  file.free_head = free_head;
  entry.header_count = count;
  return true;
}

void close_entry(KeptFile& entry) {
  if (entry.file && entry.file->in_use) DBclose(*entry.file);
  entry.file.reset();
}

// Drops from the list the entry at `at`, closing its file.
void drop(std::vector<std::unique_ptr<KeptFile>>::iterator at) {
  close_entry(**at);
  kept().erase(at);
}

void let_go(FDESC* file) {
  std::vector<std::unique_ptr<KeptFile>>& files = kept();
  const auto at = std::find_if(files.begin(), files.end(),
                               [&](const std::unique_ptr<KeptFile>& e) { return e->file.get() == file; });
  if (at == files.end()) {
    // Let go after `close_kept_files`: no longer kept.
    if (file->in_use) DBclose(*file);
    delete file;
    return;
  }
  KeptFile& entry = **at;
  entry.lent = false;
  if (!file->in_use || (keep_condition && !keep_condition())) return drop(at);
  // What a close would end for the statement ends; a file lock that outlives it keeps the
  // descriptor from being kept.
  DBend_use(*file);
  if (file->lock.file_lock_state != 0) drop(at);
}

// Room for one more entry: the least recently used free one goes.
void make_room() {
  std::vector<std::unique_ptr<KeptFile>>& files = kept();
  if (files.size() < kept_files_limit) return;
  auto oldest = files.end();
  for (auto at = files.begin(); at != files.end(); ++at)
    if (!(*at)->lent && (oldest == files.end() || (*at)->last_use < (*oldest)->last_use)) oldest = at;
  if (oldest != files.end()) drop(oldest);
}

std::shared_ptr<FDESC> lend(KeptFile& entry) {
  entry.lent = true;
  entry.last_use = ++use_clock;
  return std::shared_ptr<FDESC>(entry.file.get(), let_go);
}

// A descriptor that is not kept: closed when its last holder lets go.
std::shared_ptr<FDESC> unkept(std::unique_ptr<FDESC> file) {
  return std::shared_ptr<FDESC>(file.release(), [](FDESC* f) {
    if (f->in_use) DBclose(*f);
    delete f;
  });
}

// A new entry for the file just opened, or nothing when it is not one to keep.
std::unique_ptr<KeptFile> entry_for(const std::string& path, int flags, FDESC& file) {
  if (!keepable(file)) return nullptr;
  auto entry = std::make_unique<KeptFile>();
  entry->path = path;
  entry->flags = flags;
  const std::optional<Identity> data = identity_of(file.handle);
  const std::optional<Identity> over = file.over_handle ? identity_of(*file.over_handle) : Identity{};
  if (!data || !over || !read_header_now(file, entry->header)) return nullptr;
  clear_changing_fields(entry->header, file.layout);
  entry->data = *data;
  entry->over = *over;
  return entry;
}

}  // namespace

void set_keep_condition(KeepCondition condition) { keep_condition = condition; }

std::shared_ptr<FDESC> open_kept(const std::string& path, int flags, int& status) {
  std::vector<std::unique_ptr<KeptFile>>& files = kept();
  for (auto at = files.begin(); at != files.end();) {
    KeptFile& entry = **at;
    if (entry.lent || entry.path != path || entry.flags != flags) {
      ++at;
      continue;
    }
    if (still_current(entry)) {
      status = entry.file->type;
      return lend(entry);
    }
    close_entry(entry);
    at = files.erase(at);
  }
  auto file = std::make_unique<FDESC>();
  if (!DBopen(*file, path, status, flags)) return nullptr;
  std::unique_ptr<KeptFile> entry = entry_for(path, flags, *file);
  if (!entry) return unkept(std::move(file));
  entry->file = std::move(file);
  make_room();
  files.push_back(std::move(entry));
  return lend(*files.back());
}

void close_kept_files() {
  std::vector<std::unique_ptr<KeptFile>>& files = kept();
  for (auto at = files.begin(); at != files.end();) {
    if ((*at)->lent) {
      // Its holder closes it: `let_go` finds it no longer listed.
      (*at)->file.release();
      at = files.erase(at);
      continue;
    }
    close_entry(**at);
    at = files.erase(at);
  }
}

std::size_t kept_file_count() { return kept().size(); }

bool for_each_kept_file(const std::function<bool(const FDESC&)>& visit) {
  for (const std::unique_ptr<KeptFile>& entry : kept())
    if (entry->file && !visit(*entry->file)) return false;
  return true;
}

}  // namespace kestrune
