#pragma once
// The print channels as the foundation's message output.

#include "base/process/output.h"

namespace kestrune {

/// Messages printed by the foundation go through the print channels, with paging, HUSH,
/// DIVERT.OUT and the capture during SQL calls.
class ChannelOutput final : public Output {
 public:
  void print(int channel, STR text) override;
  void end_line(int channel) override;
  void flush(int channel) override;
  /// Writes out the start of a page that is due on the channel.
  void flush_partial_line(int channel) override;
};

/// The instance that process set-up plugs in.
ChannelOutput& channel_output();

}  // namespace kestrune
