#pragma once
// The log trace file: where the log daemon and the log administration write what they report.
// Once a process opens it, its messages of the log go there with the time, and its standard
// output and standard error follow them into the same file.

#include <string>
#include <string_view>

#include "base/messages/fatal.h"
#include "base/messages/message.h"

namespace kestrune {

/// Non-zero (the default): the trace file is opened for appending; 0: it is emptied first.
extern int retain_lgterr;

/// Opens the trace file `name` of the log directory `dir`, then reopens standard output and
/// standard error onto it. Does nothing when the trace is open already. 0, or -1 when the file
/// cannot be opened.
int LG_init_trace(const std::string& dir, std::string_view name);
/// The same in the installation's log directory; -1 also when that is not known.
int LG_init_trace(std::string_view name);
/// True once the trace file is open.
bool lg_trace_open();

/// Writes a line to the open trace file: the local time, ": ", the message's text.
void lg_trace_message(const Message& message, std::span<const MessageArg> args);

/// Reports a message of the log: into the trace file when it is open, else as a warning.
template <class... A>
void LG_error(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  const std::span<const MessageArg> given(list, sizeof...(A));
  if (lg_trace_open())
    lg_trace_message(message, given);
  else
    (void)raise_warning(message, given);
}

}  // namespace kestrune
