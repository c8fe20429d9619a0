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

/// The source in force: the one plugged in, or the built-in texts.
MessageSource& message_source();
/// Plugs in `replacement`; null restores the built-in texts. The caller keeps it alive.
void set_message_source(MessageSource* replacement);

}  // namespace kestrune
