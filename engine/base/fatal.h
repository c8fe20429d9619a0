#pragma once
// Raising messages: fatal errors unwind to the innermost recovery layer, warnings print and return.

#include <span>

#include "base/message.h"

namespace kestrune {

/// What `fatal` throws to the innermost layer. `status` is the message number, or the status
/// given to `fatal_error`; the layer's owner receives it.
struct FatalUnwind {
  int status;
};

/// Raises `message` with its arguments: prints it through the innermost layer's printer, then
/// unwinds to that layer. Does not return.
[[noreturn]] void raise_fatal(const Message& message, std::span<const MessageArg> args);

/// Prints `message` as a warning and returns; returns the warning mode when that suppresses it.
int raise_warning(const Message& message, std::span<const MessageArg> args);

template <class... A>
[[noreturn]] void fatal(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  raise_fatal(message, std::span<const MessageArg>(list, sizeof...(A)));
}

template <class... A>
int warning(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return raise_warning(message, std::span<const MessageArg>(list, sizeof...(A)));
}

}  // namespace kestrune
