#include "device/print/child_surroundings.h"

#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"

namespace kestrune {

std::string DeviceChildSurroundings::take_data() {
  kept_.assign(Data_stack.bytes.begin(), Data_stack.bytes.end());
  DATAclear();
  Data_stack.handover_count = static_cast<long>(kept_.size());
  return kept_;
}

void DeviceChildSurroundings::give_back_data(std::size_t consumed, bool keep) {
  if (keep && consumed < kept_.size()) {
    Data_stack.bytes.assign(kept_.begin() + static_cast<long>(consumed), kept_.end());
    Data_stack.pending = true;
  }
  kept_.clear();
  Data_stack.handover_count = 0;
  // The job's pending word follows what is queued here again.
  if (Data_stack.pending)
    DATAmark_pending();
  else if (Data_stack.bytes.empty())
    DATAclear();
}

std::optional<std::string> DeviceChildSurroundings::diversion() {
  if (!output_switches.divert) return std::nullopt;
  return divert_path();
}

bool DeviceChildSurroundings::hush() { return output_switches.hush; }

// A child writes to the same descriptors: what is buffered goes out first.
void DeviceChildSurroundings::before_child() { flush_all_output(); }

std::string DeviceChildSurroundings::terminal_reset() { return std::string(Terminfo->string(cap::reset)); }

void DeviceChildSurroundings::print(STR text) {
  Pprint(0, text);
  Pflush(0);
}

}  // namespace kestrune
