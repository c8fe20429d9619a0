#pragma once
// Where printed messages go: the print channels. Process set-up plugs in the real print
// channels; until then channel output goes to standard error.

#include "base/str.h"

namespace kestrune {

class Output {
 public:
  virtual ~Output() = default;
  /// Appends text to the channel.
  virtual void print(int channel, STR text) = 0;
  /// Ends the current line of the channel.
  virtual void end_line(int channel) = 0;
  /// Writes out what the channel holds.
  virtual void flush(int channel) = 0;
  /// Writes out a partial line that the channel is holding back, if it holds one.
  virtual void flush_partial_line(int channel) = 0;
};

/// The output in force: the one plugged in, or standard error.
Output& output();
/// Plugs in `replacement`; null restores standard error. The caller keeps it alive.
void set_output(Output* replacement);

}  // namespace kestrune
