#pragma once
// Scans: the cursor over every record of an open file, in the file's own order.

#include <memory>

namespace kestrune {

struct FDESC;

/// The state of one scan. Scans are objects, so that they nest; ending one (or destroying its
/// state) releases the latch it holds and its registration with the file.
class ScanState {
 public:
  ScanState();
  ~ScanState();
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;
};

}  // namespace kestrune
