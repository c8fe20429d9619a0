#include "record/scan.h"

namespace kestrune {

ScanState::ScanState() = default;
ScanState::~ScanState() = default;

}  // namespace kestrune
