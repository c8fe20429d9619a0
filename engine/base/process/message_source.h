#pragma once
// Where the texts of numbered messages come from. The installation's message file is plugged in
// once files can be opened; until then the engine's built-in texts answer.

#include <optional>
#include <string>

namespace kestrune {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  /// The text of message `number` (a record, its fields separated by field marks), or nothing
  /// when the source has no such message.
  virtual std::optional<std::string> read(int number) = 0;
};

/// The built-in texts: every system message of the engine's tables, and for the numbers 0 to 133
/// the operating system's own text for that error number (0 has an empty text).
MessageSource& built_in_messages();

/// The installed catalogue: the home's SYS.MESSAGE.tsv (lines of a six-digit number, a tab and
/// the text, with \n, \t, \\ and \xHH escapes), read on first use and never again when it cannot
/// be read, in front of the built-in texts.
MessageSource& installed_messages();
/// Forgets what was read, so the next use reads the home's catalogue again (tests, a new home).
void forget_installed_messages();

/// The source in force: the one plugged in, or the installed catalogue.
MessageSource& message_source();
/// Plugs in `replacement`; null restores the installed catalogue. The caller keeps it alive.
void set_message_source(MessageSource* replacement);

}  // namespace kestrune
