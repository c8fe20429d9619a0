#pragma once
// What an engine child tells the engine process that waits for it, and the DATA lines handed to
// it. Both live in the job's process segment, which parent and child map alike.

#include <atomic>
#include <cstdint>

namespace kestrune {

/// The DATA hand-over, an area of the process segment.
struct DataHandOver {
  /// DATA lines wait in `path` for the next engine child's input.
  std::atomic<std::int32_t> pending{0};
  /// Bytes handed over and not yet read; the child's input routine lowers it as it reads.
  std::atomic<std::int64_t> left{0};
  char path[256] = {};
};

/// The words of the process segment through which a child reports.
struct ChildReport {
  /// Set by the child at `fin` when its parent waits for it.
  std::atomic<std::int32_t>* reported = nullptr;
  /// The waiting parent's process id until the child reports; then the child's `fin` code.
  std::atomic<std::int32_t>* code = nullptr;
  /// A non-zero status with which the child was aborted; the parent unwinds with it.
  std::atomic<std::int32_t>* abort_status = nullptr;
  DataHandOver* data = nullptr;
};

/// This job's report words; all null when no process segment is attached.
const ChildReport& child_report();
void set_child_report(const ChildReport& report);

}  // namespace kestrune
