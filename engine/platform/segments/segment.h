#pragma once
// Keyed shared segments of the installation.
//
// A segment is a file in the home's run directory, named by its 32-bit key and mapped shared.
// It holds offsets, never addresses: each process maps it wherever the system puts it. While a
// process has a segment open it holds a shared lock on the file; a process that finds a
// segment's file with nobody holding it knows that what the file holds is stale (its users
// ended or were killed), and lays the segment out afresh. The decision to create, lay out or
// attach is made under the installation's start-up gate, so two processes never make one
// segment twice.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "os/shared/shared.h"

namespace kestrune {

/// The keys of the installation's own segments.
namespace segment_key {
inline constexpr std::uint32_t system = 0xACECA100;
inline constexpr std::uint32_t catalog = 0xACEDA100;
inline constexpr std::uint32_t process_base = 0xACEB0000;        // OR the 16-bit signature
inline constexpr std::uint32_t process_table_base = 0x12340000;  // plus the segment number
}  // namespace segment_key

/// What opening a segment came to.
enum class SegmentStatus {
  ok,
  absent,   // find only, and nobody holds the segment
  no_home,  // no home directory is named
  busy,     // the start-up gate was not had within its limit
  no_gate,  // the start-up gate cannot be used; `error()` tells why
  failed,   // an OS call failed; `error()` tells which error
  damaged,  // the file is in use but does not hold a segment of this key
};

/// The first bytes of every segment file, written when it is laid out.
struct SegmentHeader {
  std::uint32_t magic;
  std::uint32_t key;
  std::uint64_t size;  // bytes after the header
  std::int32_t creator_pid;
  std::uint32_t owner_uid;
  std::int64_t created;  // seconds since 1970
  std::atomic<std::int32_t> attachers;
};

/// One open segment. Closing it (or destroying it) unmaps the segment and drops this process's
/// hold; the last process to let go removes the file. A child that inherited an open segment through
/// `fork` shares the parent's hold: closing it there leaves the parent's hold in place.
class SharedSegment {
 public:
  /// Lays a segment out afresh: `data` is `size` zero bytes. Runs under the start-up gate, with
  /// no other process holding the segment.
  using LayOut = std::function<void(std::byte* data, std::size_t size)>;

  SharedSegment() = default;
  ~SharedSegment();
  SharedSegment(SharedSegment&& other) noexcept;
  SharedSegment& operator=(SharedSegment&& other) noexcept;
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  /// Opens the segment `key` of the current home. With `create` a missing or stale segment is
  /// made `size` bytes long and laid out by `lay_out` (when given); without it such a segment
  /// is `absent`. An existing segment keeps the size it was made with. `mode` gives the
  /// permission bits of a new segment file.
  [[nodiscard]] SegmentStatus open(std::uint32_t key, std::size_t size, bool create,
                                   const LayOut& lay_out = {}, int mode = 0660);
  void close();

  bool is_open() const { return mapping_.mapped(); }
  /// True when this open laid the segment out.
  bool fresh() const { return fresh_; }
  std::uint32_t key() const { return key_; }
  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  const SegmentHeader& header() const { return *mapping_.at<SegmentHeader>(0); }
  /// The OS error of the last failed open.
  int error() const { return error_; }
  /// The number of other processes that opened the segment since it was laid out and have not
  /// closed it (a killed process stays counted).
  int other_attachers() const;

 private:
  os::Mapping mapping_;
  int fd_ = -1;
  std::uint32_t key_ = 0;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  bool fresh_ = false;
  int error_ = 0;
  std::uint64_t generation_ = 0;  // the fork generation that opened it
  std::string path_;
};

/// The path of the file that holds segment `key` in the current home.
std::optional<std::string> segment_path(std::uint32_t key);

// The keyed-segment calls for programs of the installation: an id names one open segment of
// this process.

/// Finds (`create` 0) or creates (1, 2) segment `key`; its id, or -1 with `errno_out` set (2:
/// no such segment). `mode` is not used. A new segment's owner is the caller's user.
int sm_get_shm(std::uint32_t key, std::size_t size, int mode, int create, int* errno_out = nullptr);
/// The address of segment `id`'s data in this process, or null. `mode` 2 asks for read access
/// only; the mapping is the same.
std::byte* sm_attach_shm(int id, int mode);
/// Forgets an address given by `sm_attach_shm`; the segment stays open until `sm_remove_shm`.
void sm_detach_shm(std::byte* address);
/// Drops this process's hold on segment `id`: 0, or -1 with error 22 when the id is unknown.
int sm_remove_shm(int id, int* errno_out = nullptr);

/// What `sm_shm_getinfo` tells of a segment.
struct SegmentInfo {
  std::int32_t creator_pid = 0;
  std::int32_t size = 0;
  std::uint32_t owner_uid = 0;
  std::int64_t created = 0;
  std::int32_t other_attachers = 0;  // non-zero: others hold it too
};
/// Fills `info` for segment `id`: 0, or -1 with error 22.
int sm_shm_getinfo(int id, SegmentInfo& info, int* errno_out = nullptr);
/// Records `uid` as the owner of segment `id`; 0, or -1 with error 22.
int sm_set_owner(int id, std::uint32_t uid);
/// Prints a segment's information on `out`; the result of `sm_shm_getinfo`.
int sm_show_shm(std::FILE* out, int id);

}  // namespace kestrune
