#include "file/descriptor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/process/critical.h"
#include "os/file.h"
#include "platform/lasting.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

// What handles of files closed lately knew, by the file's identity: the reads made without a
// mapping, and the mapping. Each statement opens its files anew; a file opened again goes on
// counting towards its mapping, and takes the mapping back rather than mapping the file afresh and
// faulting its pages in again. A shared mapping of the same inode shows what a new one would, and
// the length under it is looked at again before use, as after any truncation.
struct ParkedHandle {
  std::string path;  // with the identity, so that a new file that was given a freed inode is not taken for it
  std::uint64_t device = 0, inode = 0;
  int reads = 0;
  os::Mapping map;
};
constexpr std::size_t parked_limit = 16;
constexpr int reads_before_mapping = 16;
// Handles close during static destruction too, so the list is never destroyed.
Lasting<std::vector<ParkedHandle>> parked_list;  // the latest last
std::vector<ParkedHandle>& parked = parked_list.get();

void park(ParkedHandle handle) {
  if (parked.size() == parked_limit) parked.erase(parked.begin());
  parked.push_back(std::move(handle));
}

std::optional<ParkedHandle> unpark(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  const auto found = std::find_if(parked.begin(), parked.end(), [&](const ParkedHandle& p) {
    return p.device == device && p.inode == inode && p.path == path;
  });
  if (found == parked.end()) return std::nullopt;
  ParkedHandle handle = std::move(*found);
  parked.erase(found);
  return handle;
}

}  // namespace

FileHandle::FileHandle() : file_(std::make_unique<MFILE>()) {}

// A destructor and a move may not deliver signals, which may throw: the close runs inside a
// critical section of their own, so that a signal met meanwhile waits for the next point of
// delivery.
FileHandle::~FileHandle() {
  const CriticalSection hold;
  close();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  {
    const CriticalSection hold;
    close();
  }
  file_ = std::move(other.file_);
  registered_ = other.registered_;
  map_ = std::move(other.map_);
  device_ = other.device_;
  inode_ = other.inode_;
  length_ = other.length_;
  truncations_ = other.truncations_;
  reads_ = other.reads_;
  pins_ = std::exchange(other.pins_, 0);
  retired_ = std::move(other.retired_);
  other.file_ = std::make_unique<MFILE>();
  other.registered_ = false;
  other.device_ = other.inode_ = 0;
  other.reads_ = 0;
  return *this;
}

int FileHandle::open(const std::string& path, bool try_write, bool closable) {
  close();
  const int error = MFopen(*file_, path, try_write ? mf_flag::best_access : mf_flag::read);
  if (error != 0) {
    file_->path = path;
    return error;
  }
  registered_ = true;
  if (!closable) {
    MFforget(*file_);
    registered_ = false;
  }
  take_parked_state();
  return 0;
}

void FileHandle::drop_mapping() {
  if (pins_ > 0 && map_.mapped())
    retired_.push_back(std::move(map_));
  else
    map_.unmap();
}

void FileHandle::unpin() {
  if (--pins_ == 0) retired_.clear();
}

void FileHandle::close() {
  // A handle moved from has no file, and nothing to leave.
  if (file_ && pins_ == 0 && inode_ != 0 && (map_.mapped() || reads_ > 0))
    park(ParkedHandle{file_->path, device_, inode_, reads_, std::move(map_)});
  else
    drop_mapping();
  device_ = inode_ = 0;
  reads_ = 0;
  if (!file_ || file_->state != MFILE::State::open) return;
  if (registered_) {
    MFclose(*file_);
  } else {
    (void)os::close_file(file_->fd);
    file_->fd = -1;
    file_->state = MFILE::State::closed;
  }
  registered_ = false;
}

void FileHandle::take_parked_state() {
  os::FileInfo info;
  if (!os::file_info(file_->fd, info).ok()) return;
  device_ = info.device;
  inode_ = info.inode;
  std::optional<ParkedHandle> before = unpark(file_->path, device_, inode_);
  if (!before) return;
  reads_ = before->reads;
  if (!before->map.mapped()) return;
  map_ = std::move(before->map);
  length_ = 0;  // looked at again by the first read
}

int FileHandle::check() {
  if (file_->state == MFILE::State::open) return 0;
  // The file may have been replaced while its descriptor was closed: the mapping goes too.
  drop_mapping();
  device_ = inode_ = 0;
  reads_ = 0;
  return MFcheck(*file_);
}

namespace {

constexpr std::int64_t mapping_step = 1 << 22;
constexpr std::string_view truncations_area = "file truncations";

std::size_t truncations_size(const ConfigRecord&) { return sizeof(std::atomic<std::uint64_t>); }
const bool truncations_registered = register_system_area({truncations_area, truncations_size, nullptr});

// Looked at on every mapped read: the area is found by name only when the segment could have
// changed (another segment may be attached at the same address, so its place is checked too).
std::atomic<std::uint64_t>& truncations() {
  static std::atomic<std::uint64_t> private_count{0};
  static const ShmControlBlock* segment = nullptr;
  static int index = -1;
  static std::uint64_t offset = 0;
  static std::atomic<std::uint64_t>* count = nullptr;
  if (!DBshmseg) return private_count;
  if (count && segment == DBshmseg && index < DBshmseg->area_count &&
      DBshmseg->areas[static_cast<std::size_t>(index)].offset == offset)
    return *count;
  const std::span<std::byte> area = system_area(truncations_area);
  if (area.size() < sizeof(std::atomic<std::uint64_t>)) return private_count;
  segment = DBshmseg;
  offset = static_cast<std::uint64_t>(area.data() - reinterpret_cast<std::byte*>(DBshmseg));
  for (index = 0; index < DBshmseg->area_count; ++index)
    if (DBshmseg->areas[static_cast<std::size_t>(index)].offset == offset) break;
  count = reinterpret_cast<std::atomic<std::uint64_t>*>(area.data());
  return *count;
}

}  // namespace

void forget_closed_handles() { parked.clear(); }

void note_truncation() {
  (void)truncations_registered;
  truncations().fetch_add(1, std::memory_order_acq_rel);
}

const std::byte* FileHandle::mapped_at(std::int64_t offset, std::size_t size) {
  if (offset < 0) return nullptr;  // a damaged link: the read reports it
  if (reads_ < reads_before_mapping) {
    ++reads_;
    return nullptr;
  }
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  const std::uint64_t now = truncations().load(std::memory_order_acquire);
  if (!map_.mapped() || now != truncations_ || end > length_) {
    os::FileInfo info;
    if (!os::file_info(file_->fd, info).ok()) return nullptr;
    truncations_ = now;
    length_ = info.size;
    device_ = info.device;
    inode_ = info.inode;
    if (end > length_) return nullptr;
    if (!map_.mapped() || length_ > static_cast<std::int64_t>(map_.size())) {
      // Mapped past the end, so that a growing file is mapped again only now and then; bytes
      // beyond the length seen are never touched.
      const std::int64_t mapped = (length_ / mapping_step + 1) * mapping_step;
      drop_mapping();
      if (!map_.map(file_->fd, static_cast<std::size_t>(mapped), false).ok()) {
        reads_ = 0;
        return nullptr;
      }
    }
  }
  return map_.data() + offset;
}

bool FileHandle::read_mapped(std::int64_t offset, std::span<std::byte> out) {
  const std::byte* in_place = mapped_at(offset, out.size());
  if (!in_place) return false;
  std::memcpy(out.data(), in_place, out.size());
  return true;
}

const std::string& FileHandle::path() const { return file_->path; }
int FileHandle::fd() const { return file_->fd; }
int FileHandle::id() const { return file_->id; }
bool FileHandle::is_open() const { return file_->state == MFILE::State::open; }
bool FileHandle::writable() const { return (file_->mode & mf_flag::write) != 0; }
void FileHandle::make_read_only() { file_->mode = static_cast<std::uint8_t>(file_->mode & ~mf_flag::write); }
void FileHandle::make_writable() { file_->mode = static_cast<std::uint8_t>(file_->mode | mf_flag::write); }
void FileHandle::set_access(bool writable) {
  file_->mode = static_cast<std::uint8_t>(writable ? mf_flag::read_write : mf_flag::read);
  file_->id = MFnext_id();
  file_->state = MFILE::State::closed;
}
void FileHandle::set_path(std::string path) { file_->path = std::move(path); }
void FileHandle::set_identity_stamp(std::uint32_t stamp) { file_->stamp = stamp; }

void count_file_activity(FDESC& file, int k) {
  if (file.stats && k >= 0 && k < static_cast<int>(file.stats->size()))
    ++(*file.stats)[static_cast<std::size_t>(k)];
  if (DBshmseg && k >= 0 && k < file_activity_counters)
    DBshmseg->file_activity[static_cast<std::size_t>(k)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kestrune
