#pragma once
// Showing a message that is neither a warning nor an error: formatted and written to standard
// output, which is flushed first-come with the rest of the process's output.

#include <cstdio>
#include <string>

#include "base/messages/message.h"

namespace kestrune {

template <class... A>
void show(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  const std::string text = format_message(message.text, std::span<const MessageArg>(list, sizeof...(A)));
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kestrune
