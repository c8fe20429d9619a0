#pragma once
// The system segment: the installation-wide shared memory that every engine process attaches.
// It holds a copy of the configuration, the engine semaphores, the two signature tables, the
// task-lock owners, a few control words and counters, and the areas that folders above this one
// register for their own tables (lock tables, the log buffer, the open dynamic files, ...).
//
// The first process in lays it out from the configuration file; every later one attaches it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "os/shared/shared.h"
#include "platform/config.h"

namespace kestrune {

/// An area that a folder keeps in the system segment. `size` gives its bytes for a
/// configuration; `lay_out` (optional) fills it when the segment is made afresh (`relayout`
/// false: the bytes are zero) or laid out again by the service (`relayout` true).
struct SystemArea {
  std::string_view name;  // at most 31 bytes, unique
  std::size_t (*size)(const ConfigRecord& config);
  void (*lay_out)(std::byte* area, std::size_t size, const ConfigRecord& config, bool relayout);
};

/// Registers an area before the segment is made or attached; every process of the
/// installation registers the same areas (a static initialiser of the owner's folder does).
/// Returns true, so that it can initialise a constant.
bool register_system_area(const SystemArea& area);

/// The bytes of area `name` in the attached segment; empty when the segment lacks it.
std::span<std::byte> system_area(std::string_view name);

/// The number of installation-wide file-activity counters.
inline constexpr int file_activity_counters = 23;

/// Where an area lies, recorded by the process that laid the segment out.
struct AreaPlace {
  std::array<char, 32> name;
  std::uint64_t offset;  // from the segment's base
  std::uint64_t size;
};

/// The fixed part of the system segment, at its start.
struct ShmControlBlock {
  std::uint32_t magic;
  std::uint32_t layout_version;
  std::uint64_t size;
  std::int32_t creator_pid;  // the process that laid the segment out
  std::atomic<std::int32_t> process_table_anchor;
  os::RobustMutex process_table_lock;         // "kestrune.proclock"
  ConfigRecord config;                        // the configuration the segment was laid out with
  std::array<char, 4100> home;                // the home directory followed by "/"
  std::atomic<std::int32_t> catalog_present;  // non-zero while the shared catalog exists
  std::atomic<std::int32_t> service_pid;      // the service process, 0 for none
  std::atomic<std::uint64_t> service_routine;
  std::atomic<std::int32_t> processes_in_use;  // process-table entries in use
  std::atomic<std::int32_t> leaders_in_use;    // of those, entries of group leaders
  std::array<std::atomic<std::uint32_t>, file_activity_counters> file_activity;
  // Non-zero while the administrator has file updates suspended for the whole installation:
  // every update waits before it takes a latch (`DBsuspend`).
  std::atomic<std::int32_t> updates_suspended;
  // The tables of this folder, as offsets from the segment's base.
  std::uint64_t holders_offset;  // SemHolder x semaphore count
  std::int32_t semaphore_count;
  std::uint64_t task_locks_offset;  // TaskLockOwner x PSEMNUM
  std::uint64_t signatures_offset;  // SignatureEntry x 32768, keys 1 to 32767
  std::uint64_t phantoms_offset;    // SignatureEntry x 32767, slots 1 to 32766
  // The farthest any entry of each signature table was placed from where its probe starts: a
  // job's entry is never farther. Changed under the signature semaphore.
  std::int32_t signature_reach;
  std::int32_t phantom_reach;
  std::int32_t area_count;
  std::array<AreaPlace, 32> areas;
};

/// The attached system segment, or null before attach.
extern ShmControlBlock* DBshmseg;

/// The segment's size for a configuration.
std::size_t DBshm_calcsize(const ConfigRecord& config);

/// Lays a segment of `size` bytes out from `config`: the tables' places, the copies of the
/// record and the home path, the semaphores, and every registered area. A new segment's bytes
/// are zero; a re-layout (`relayout`) keeps the counters and control words, and the areas decide
/// what of theirs they keep.
void shm_layout_init(std::byte* base, std::size_t size, const ConfigRecord& config, std::string_view home,
                     bool relayout);

/// The ways joining the installation can fail; each has printed its message (naming the file).
enum class AttachStatus {
  ok,
  no_home,
  bad_config,
  gate_busy,
  segment_failed,
  damaged_segment,
};

/// Joins this process to the installation of the current home: under the start-up gate, lays
/// the system segment out afresh when nobody holds it (reading the configuration file), else
/// attaches it. Does nothing when attached already.
[[nodiscard]] AttachStatus library_attach();
/// The same with a configuration already read (and found sound) by the caller.
[[nodiscard]] AttachStatus library_attach_with(const ConfigRecord* config);
/// Leaves the installation: drops the segment and forgets the semaphores.
void library_detach();
/// True between a successful attach and the detach.
bool library_attached();

/// The library's entry point: reason 1 attaches (1 on success, 0 on failure), 0 detaches (1);
/// 2 and 3 do nothing and give 1.
int ze_dll_main(int reason);

}  // namespace kestrune
