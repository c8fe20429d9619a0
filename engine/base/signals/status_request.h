#pragma once
// The status request: an administration program asks a running process what it is doing, through
// an area of the system segment that both map. The requester fills in the target and the kind and
// raises `pending`; the target's status-request handler writes the answer and sets `reply`.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrune {

/// What a request asks for.
enum class StatusKind : std::int32_t {
  current_layer = 1,   // the innermost layer, its program and the current command
  program_layers = 2,  // the program layers, innermost first, at most 10
  open_files = 3,      // the open-file report
  file_events = 4,     // the managed-file event ring
  all_layers = 5,      // every layer, innermost first, in batches
  lock_events = 6,     // the lock event ring
  client_connections = 7,
};

/// The reply word.
enum class StatusReply : std::int32_t {
  none = 0,
  more = 1,       // a batch is ready and more follow: the requester sets the word back to none
  last = 2,       // the final batch is ready
  suspended = 3,  // request 1 answered while the process waits for suspended file updates
};

/// One layer in a report.
struct LayerReport {
  char name[32];  // NUL-terminated
  std::int64_t code_offset;
  std::int64_t detail;  // when it was entered (program layers) or its kind (all layers)
};

/// One entry of the open-file report, as it lies in the request's ring.
struct OpenFileEntry {
  std::int32_t id;          // the managed file's id
  std::int32_t descriptor;  // its OS descriptor
  char path[64];            // at most 63 bytes of its path, NUL-terminated
};
static_assert(sizeof(OpenFileEntry) == 72);

struct StatusRequest {
  static constexpr int batch = 25;
  static constexpr int program_layer_limit = 10;
  static constexpr int open_file_batch = 14;

  // Written by the requester.
  std::atomic<std::int32_t> pending{0};
  std::atomic<StatusReply> reply{StatusReply::none};
  std::int32_t target_pid = 0;
  StatusKind kind = StatusKind::current_layer;
  std::int32_t requester_pid = 0;  // 0 when not given: a batch then waits at most the limit

  // Written by the target.
  std::int64_t signature = 0;
  std::int32_t user_number = 0;
  std::int32_t count = 0;  // entries in `layers`; the innermost kind for request 1
  std::int64_t code_offset = 0;
  char program[32] = {};
  char command[256] = {};
  LayerReport layers[batch] = {};
  std::byte ring[2048] = {};  // event rings and the reports of other parts of the engine
};

}  // namespace kestrune
