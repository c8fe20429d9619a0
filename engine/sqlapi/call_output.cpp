#include "sqlapi/call_output.h"

#include "device/print_channel.h"

namespace kestrune {

CallOutput::CallOutput() { ++output_switches.sql_depth; }
CallOutput::~CallOutput() { --output_switches.sql_depth; }

}  // namespace kestrune
