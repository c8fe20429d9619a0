#include "platform/segments/segment.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "base/messages/message.h"
#include "base/msg.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/files/file_mode.h"
#include "os/process_ids.h"
#include "platform/home.h"
#include "platform/lasting.h"
#include "platform/segments/start_gate.h"

namespace kestrune {
namespace {

constexpr std::uint32_t segment_magic = 0x4B534547;  // "KSEG"
constexpr std::string_view segment_prefix = "seg.";  // the names of segment files in the run directory
// The header takes a cache line of its own, so that the data is aligned for anything.
constexpr std::size_t header_bytes = 64;
static_assert(sizeof(SegmentHeader) <= header_bytes);

}  // namespace

std::optional<std::string> segment_path(std::uint32_t key) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return std::nullopt;
  const std::optional<std::string> run = run_directory(*home);
  if (!run) return std::nullopt;
  return fmt::format("{}/{}{:08x}", *run, segment_prefix, key);
}

SharedSegment::~SharedSegment() { close(); }

SharedSegment::SharedSegment(SharedSegment&& other) noexcept
    : mapping_(std::move(other.mapping_)),
      fd_(std::exchange(other.fd_, -1)),
      key_(other.key_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fresh_(other.fresh_),
      error_(other.error_),
      generation_(other.generation_),
      path_(std::move(other.path_)) {}

SharedSegment& SharedSegment::operator=(SharedSegment&& other) noexcept {
  if (this != &other) {
    close();
    mapping_ = std::move(other.mapping_);
    fd_ = std::exchange(other.fd_, -1);
    key_ = other.key_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fresh_ = other.fresh_;
    error_ = other.error_;
    generation_ = other.generation_;
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

// Removes the file at `path` when nobody holds it. The caller holds the gate, under which nobody
// can be opening the file.
void remove_if_unheld(const std::string& path) {
  os::OpenOptions options;
  options.access = os::Access::read_write;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) return;
  const int fd = static_cast<int>(opened.value);
  if (os::lock_file(fd, os::FileLockKind::exclusive, false).ok()) (void)os::remove_file(path);
  os::close_file(fd);
}

// A killed process leaves the files of the segments it held, and a dead job's key may never be
// opened again to lay its segment out afresh: whoever lets go of a segment also removes every
// segment file of the run directory that nobody holds.
void remove_unheld_segments(const std::string& run) {
  std::vector<std::string> names;
  if (!os::list_directory(run, names).ok()) return;
  for (const std::string& name : names)
    if (name.starts_with(segment_prefix)) remove_if_unheld(run + "/" + name);
}

void remove_when_unheld(const std::string& path) {
  const StartGate gate("zesetup", __LINE__);
  if (!gate.held()) return;
  remove_if_unheld(path);
  if (const std::optional<std::string_view> home = getzehome(0))
    if (const std::optional<std::string> run = run_directory(*home)) remove_unheld_segments(*run);
  // Taking the gate makes the run directory again when the last process out has just removed
  // it: whoever holds the gate leaves no directory that holds nothing but the gate.
  remove_run_directory_when_empty();
}

}  // namespace

void SharedSegment::close() {
  const bool own = mapping_.mapped() && generation_ == os::fork_generation();
  if (own) mapping_.at<SegmentHeader>(0)->attachers.fetch_sub(1);
  mapping_.unmap();
  // Closing, never unlocking: the lock belongs to the open file, which a forked child shares
  // with its parent, and it goes when the last descriptor of it closes.
  if (fd_ >= 0) os::close_file(fd_);
  if (own && !path_.empty()) remove_when_unheld(path_);
  path_.clear();
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

int SharedSegment::other_attachers() const {
  if (!mapping_.mapped()) return 0;
  return std::max(0, header().attachers.load() - 1);
}

SegmentStatus SharedSegment::open(std::uint32_t key, std::size_t size, bool create, const LayOut& lay_out,
                                  int mode) {
  close();
  key_ = key;
  fresh_ = false;
  error_ = 0;
  generation_ = os::fork_generation();
  const std::optional<std::string> path = segment_path(key);
  if (!path) return SegmentStatus::no_home;
  const StartGate gate("zesetup", __LINE__);
  if (!gate.held()) {
    error_ = gate.error();
    return gate.error() ? SegmentStatus::no_gate : SegmentStatus::busy;
  }
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = create;
  options.mode = mode;
  const os::Result opened = os::open_file(*path, options);
  if (!opened.ok()) {
    error_ = opened.error;
    return opened.error == ENOENT ? SegmentStatus::absent : SegmentStatus::failed;
  }
  const int fd = static_cast<int>(opened.value);
  auto fail = [&](int error, SegmentStatus status) {
    mapping_.unmap();
    os::close_file(fd);
    error_ = error;
    return status;
  };
  // Nobody else holds the file exactly when this process can lock it exclusively.
  const os::Result sole = os::lock_file(fd, os::FileLockKind::exclusive, false);
  if (sole.ok()) {
    if (!create) return fail(ENOENT, SegmentStatus::absent);
    // What the file holds is stale: make it afresh, all zeros, at the size asked for now.
    os::FileInfo info;
    os::Result made = os::file_info(fd, info);
    if (made.ok() && info.size == 0) made = os::set_file_mode(fd, mode);  // new: whatever the umask
    if (made.ok() && info.size != 0) made = os::truncate_file(fd, 0);
    if (made.ok()) made = os::truncate_file(fd, static_cast<std::int64_t>(header_bytes + size));
    if (!made.ok()) return fail(made.error, SegmentStatus::failed);
    if (const os::Result mapped = mapping_.map(fd, header_bytes + size, true); !mapped.ok())
      return fail(mapped.error, SegmentStatus::failed);
    auto* header = mapping_.at<SegmentHeader>(0);
    header->key = key;
    header->size = size;
    header->creator_pid = os::process_id();
    header->owner_uid = os::real_user_id();
    header->created = static_cast<std::int64_t>(std::time(nullptr));
    header->attachers.store(1);
    data_ = mapping_.data() + header_bytes;
    size_ = size;
    if (lay_out) lay_out(data_, size_);
    header->magic = segment_magic;
    fresh_ = true;
    path_ = *path;
    // Under the gate no other process can come between giving up the exclusive lock and
    // taking the shared one.
    if (const os::Result shared = os::lock_file(fd, os::FileLockKind::shared, true); !shared.ok())
      return fail(shared.error, SegmentStatus::failed);
    fd_ = fd;
    return SegmentStatus::ok;
  }
  if (sole.error != EWOULDBLOCK) return fail(sole.error, SegmentStatus::failed);
  if (const os::Result shared = os::lock_file(fd, os::FileLockKind::shared, true); !shared.ok())
    return fail(shared.error, SegmentStatus::failed);
  os::FileInfo info;
  if (const os::Result r = os::file_info(fd, info); !r.ok()) return fail(r.error, SegmentStatus::failed);
  if (info.size < static_cast<std::int64_t>(header_bytes)) return fail(0, SegmentStatus::damaged);
  if (const os::Result mapped = mapping_.map(fd, static_cast<std::size_t>(info.size), true); !mapped.ok())
    return fail(mapped.error, SegmentStatus::failed);
  const auto* header = mapping_.at<SegmentHeader>(0);
  if (header->magic != segment_magic || header->key != key ||
      header->size != static_cast<std::uint64_t>(info.size) - header_bytes)
    return fail(0, SegmentStatus::damaged);
  mapping_.at<SegmentHeader>(0)->attachers.fetch_add(1);
  data_ = mapping_.data() + header_bytes;
  size_ = static_cast<std::size_t>(header->size);
  fd_ = fd;
  path_ = *path;
  return SegmentStatus::ok;
}

namespace {

struct OpenSegment {
  SharedSegment segment;
  std::uint32_t owner_uid = 0;
};

std::vector<std::unique_ptr<OpenSegment>>& open_segments() {
  static Lasting<std::vector<std::unique_ptr<OpenSegment>>> table;
  return table.get();
}

OpenSegment* segment_of(int id) {
  auto& table = open_segments();
  if (id < 0 || id >= static_cast<int>(table.size()) || !table[id]) return nullptr;
  return table[id].get();
}

void set_error(int* errno_out, int error) {
  if (errno_out) *errno_out = error;
}

}  // namespace

int sm_get_shm(std::uint32_t key, std::size_t size, int, int create, int* errno_out) {
  auto entry = std::make_unique<OpenSegment>();
  const SegmentStatus status = entry->segment.open(key, size, create != 0);
  if (status != SegmentStatus::ok) {
    set_error(errno_out, status == SegmentStatus::absent ? ENOENT
                         : entry->segment.error()        ? entry->segment.error()
                                                         : EAGAIN);
    return -1;
  }
  // A create call makes the caller the owner, of a segment found as of one made.
  if (create) const_cast<SegmentHeader&>(entry->segment.header()).owner_uid = os::real_user_id();
  entry->owner_uid = entry->segment.header().owner_uid;
  auto& table = open_segments();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i]) {
      table[i] = std::move(entry);
      return static_cast<int>(i);
    }
  }
  table.push_back(std::move(entry));
  return static_cast<int>(table.size() - 1);
}

std::byte* sm_attach_shm(int id, int) {
  OpenSegment* entry = segment_of(id);
  return entry ? entry->segment.data() : nullptr;
}

void sm_detach_shm(std::byte*) {
  // The mapping lasts as long as the segment is open: it goes with `sm_remove_shm`.
}

int sm_remove_shm(int id, int* errno_out) {
  if (!segment_of(id)) {
    set_error(errno_out, EINVAL);
    return -1;
  }
  open_segments()[id].reset();
  return 0;
}

int sm_shm_getinfo(int id, SegmentInfo& info, int* errno_out) {
  const OpenSegment* entry = segment_of(id);
  if (!entry) {
    set_error(errno_out, EINVAL);
    return -1;
  }
  const SegmentHeader& header = entry->segment.header();
  info.creator_pid = header.creator_pid;
  info.size = static_cast<std::int32_t>(header.size);
  info.owner_uid = header.owner_uid;
  info.created = header.created;
  info.other_attachers = entry->segment.other_attachers();
  return 0;
}

int sm_set_owner(int id, std::uint32_t uid) {
  OpenSegment* entry = segment_of(id);
  if (!entry) return -1;
  // The owner is recorded in the segment, where every process sees it.
  const_cast<SegmentHeader&>(entry->segment.header()).owner_uid = uid;
  entry->owner_uid = uid;
  return 0;
}

int sm_show_shm(std::FILE* out, int id) {
  SegmentInfo info;
  if (sm_shm_getinfo(id, info) != 0) {
    std::fprintf(out, "%s, LastError = %d\n", std::string(msg::lkm_no_segment_info.text).c_str(), EINVAL);
    return -1;
  }
  auto show = [out](const Message& message, std::initializer_list<MessageArg> args) {
    const std::string text =
        format_message(message.text, std::span<const MessageArg>(args.begin(), args.size()));
    std::fputs(text.c_str(), out);
  };
  if (const std::optional<std::string> name = os::user_name(info.owner_uid))
    show(msg::lkm_owner, {info.owner_uid, *name});
  else
    show(msg::lkm_owner_uid, {info.owner_uid});
  show(msg::lkm_segment_id, {id});
  show(msg::lkm_segment_size, {info.size});
  show(msg::lkm_segment_creator, {info.creator_pid});
  show(msg::lkm_segment_attachers, {info.other_attachers});
  const std::time_t made = static_cast<std::time_t>(info.created);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", std::localtime(&made));
  show(msg::lkm_segment_time, {std::string_view(when)});
  return 0;
}

}  // namespace kestrune
