#include "sqlapi/calls/call_output.h"

#include "device/print_channel.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

// The job's segment keeps the depth too: a full segment heap is an answer for the caller while
// a call runs, not a fatal error.
CallOutput::CallOutput() : segment_(Pshmseg) {
  ++output_switches.sql_depth;
  if (segment_) ++segment_->sql_depth;
}
CallOutput::~CallOutput() {
  --output_switches.sql_depth;
  if (segment_ && segment_ == Pshmseg) --segment_->sql_depth;
}

}  // namespace kestrune
