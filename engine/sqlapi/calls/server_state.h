#pragma once
// The layer's state in this process, shared by its calls: the cursors opened through it with
// their log-on keys, the fetch buffers, and the trace lines.

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "base/trace/trace_ring.h"

namespace kestrune {

struct SQCURSOR;

struct SQSERVER {
  struct KeyedCursor {
    SQCURSOR* cursor;
    int key;
  };
  std::list<KeyedCursor> cursors;  // the newest first
  std::vector<std::uint32_t> header;
  std::string data;
  std::uint32_t flags = 0;  // `schema_flag`
  int logon_count = 0;
  std::set<int> live_keys;   // log-ons not yet logged off
  int client_revision = 0;   // the remote client's, from its first log-on
  int bind_exec_caller = 0;  // the caller of the define-bind-execute under way, for its executes
  int connections = 0;
  int procedure_calls = 0;
  std::string account_directory;  // entered by the last real log-on  // procedure-call cursors in execution
};
inline constexpr std::uint32_t schema_flag = 2;  // the last log-on's account came from the schema catalog

SQSERVER& sql_server();

/// One line of the trace ring, formatted only while the layer is traced.
template <class... A>
void sql_trace(const char* format, const A&... args) {
  if (!TRACEserver) return;
  TRACEentry().set(fmt::sprintf(format, args...));
}
/// The empty record that ends the lines of some calls.
inline void sql_trace_end() {
  if (TRACEserver) TRACEentry().set({});
}

/// The isolation level in force: the innermost transaction's, else the process default.
int sql_isolation_in_force();

}  // namespace kestrune
