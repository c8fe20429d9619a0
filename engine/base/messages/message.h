#pragma once
// Numbered messages and their typed arguments.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

/// One message of the catalogue, as generated from data/messages/. `prefix` is empty for the
/// system catalogue (SYS.MESSAGE) and three letters for the start-up catalogue (msg.text).
/// `text` is the built-in wording; an installation's catalogue may word it otherwise.
struct Message {
  std::string_view prefix;
  int number;
  std::string_view name;
  std::string_view text;
  /// A system message whose text leaves its last line open (a prompt, or part of a longer
  /// line). Every other system message ends its last line when it prints.
  bool open_line = false;
};

/// One argument of a message. Arguments carry their type, so a text whose directives disagree
/// with its caller prints something sensible instead of reading the wrong thing.
class MessageArg {
 public:
  enum class Kind { integer, real, text };

  template <std::integral I>
  MessageArg(I value) : kind_(Kind::integer), integer_(static_cast<std::int64_t>(value)) {}
  MessageArg(double value) : kind_(Kind::real), real_(value) {}
  MessageArg(std::string_view value) : kind_(Kind::text), text_(value) {}
  MessageArg(const char* value) : kind_(Kind::text), text_(value ? value : "") {}
  MessageArg(const std::string& value) : kind_(Kind::text), text_(value) {}

  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
};

/// Expands the directives of `text` with `args`, appending to `out`. Understands C printf
/// directives (flags, width, precision, d i u x X o c e f g s) and the catalogue's own: %i an
/// integer, %d a number, %n and %s text. Each argument is shown by its own type; a directive
/// with no argument left is copied as it stands, and surplus arguments are ignored.
void format_message(std::string_view text, std::span<const MessageArg> args, std::string& out);

/// The same, returning the result.
std::string format_message(std::string_view text, std::span<const MessageArg> args);

}  // namespace kestrune
