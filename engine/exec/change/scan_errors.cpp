#include "exec/change/scan_errors.h"

namespace kestrune {

ScanErrorFlags srverrflg;

void optimscan_trace(STR line) {
  if (TRACEoptimscan) TRACEentry().set(line);
}

}  // namespace kestrune
