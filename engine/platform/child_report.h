#pragma once
// What an engine child tells the engine process that waits for it, and the DATA lines handed to
// it. The record lives in the job's process segment, which parent and child both map.

#include <atomic>
#include <cstdint>

namespace kestrune {

struct ChildReport {
  /// Set by the child at `fin` when its parent waits for it.
  std::atomic<std::int32_t> reported{0};
  /// The waiting parent's process id until the child reports; then the child's `fin` code.
  std::atomic<std::int32_t> code{0};
  /// A non-zero status with which the child was aborted; the parent unwinds with it.
  std::atomic<std::int32_t> abort_status{0};
  /// DATA lines are waiting in `handover_path` for the child's input.
  std::atomic<std::int32_t> data_pending{0};
  /// Bytes handed over and not yet read; the child's input routine lowers it as it reads.
  std::atomic<std::int64_t> data_left{0};
  char handover_path[256] = {};
};

/// The report record of this job, or null when no process segment is attached.
ChildReport* child_report();
void set_child_report(ChildReport* report);

}  // namespace kestrune
