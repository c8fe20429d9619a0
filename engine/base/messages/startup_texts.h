#pragma once
// The start-up texts: messages that components print before the message file can be opened,
// read from msg.text in the home directory. Each line is "PPPnnnn text": a three-letter prefix,
// a four-digit number below 1000 and the text, a C printf format with backslash escapes. The
// lines of one prefix are contiguous.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/messages/message.h"
#include "base/str.h"

namespace kestrune {

/// The texts of one prefix, indexed by number - 1.
using StartupTable = std::vector<std::optional<std::string>>;

/// Loads the texts of `prefix` from the file `path` into `table`, which grows to the highest
/// number seen. Returns false, leaving `table` alone, when the file cannot be read.
bool initmsg(const std::string& path, STR prefix, StartupTable& table);
/// The same from the msg.text of the process's home.
bool initmsg(STR prefix, StartupTable& table);

/// Decodes the backslash escapes of a msg.text line.
std::string decode_escapes(STR text);

/// The text of a start-up message: the home's msg.text, read once for every prefix, or the
/// engine's built-in text when msg.text lacks it.
std::string startup_text(const Message& message);
/// The text of `prefix` and `number`, or "Message[PPPnnnn]\n" when msg.text lacks it.
std::string startup_text(STR prefix, int number);
/// Forgets the loaded texts, so the next use reads msg.text again (tests, a new home).
void forget_startup_texts();

template <class... A>
std::string startup_message(const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return format_message(startup_text(message), std::span<const MessageArg>(list, sizeof...(A)));
}

}  // namespace kestrune
