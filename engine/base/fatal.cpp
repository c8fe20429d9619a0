#include "base/fatal.h"

#include <cstdio>
#include <string>

namespace kestrune {

void raise_fatal(const Message& message, std::span<const MessageArg> args) {
  std::string text = format_message(message.text, args);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  throw FatalUnwind{message.number};
}

int raise_warning(const Message& message, std::span<const MessageArg> args) {
  std::string text = format_message(message.text, args);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 0;
}

}  // namespace kestrune
