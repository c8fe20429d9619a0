#pragma once
// What a statement's scans and its row changes share across the process: the scan error flags
// and the row engine's trace lines.

#include "base/str.h"
#include "base/trace/trace_ring.h"  // TRACEoptimscan: with it set the row engine writes its trace lines

namespace kestrune {

/// The process's scan error flags: a lock conflict met while scanning raises `lockabort`, and
/// only the row loops clear it. `no_wait` is the process's own no-wait lock setting.
struct ScanErrorFlags {
  bool lockabort = false;
  bool no_wait = false;
};
extern ScanErrorFlags srverrflg;

/// Writes one trace line of the row engine into the trace ring (and so into the trace file)
/// when `TRACEoptimscan` is set.
void optimscan_trace(STR line);

}  // namespace kestrune
