#include "exec/change/scan_errors.h"

namespace kestrune {

scan_error_flags srverrflg;

void optimscan_trace(STR line) {
  if (TRACEoptimscan) TRACEentry().set(line);
}

}  // namespace kestrune
