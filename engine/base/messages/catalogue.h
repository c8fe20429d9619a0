#pragma once
// The message catalogue: numbered texts read from the message source, and the printers that
// expand their directives onto print channels, streams, the error log and strings.
//
// A catalogue text is plain text with these special bytes:
//   byte 7 (BEL)        the bell text: the environment variable BELL, or byte 7 itself
//   new line, field mark end of line
//   %%                  one %
//   %[(mask)]letter     the next argument, the letter in either case: A, I, L decimal integers;
//                       B, X upper-case hexadecimal; C one character; D, F a number (nine
//                       decimals at most, trailing zeros dropped); N, S text. Any other letter
//                       takes no argument and prints nothing. A mask formats the piece as the
//                       FMT conversion does.
// Each argument is shown by its own type when the letter and the argument disagree.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/messages/message.h"
#include "base/str.h"

namespace kestrune {

/// The text of message `number`: the message source's record, or "Message[nnnnnn]".
std::string readmsg(int number);

/// The fields of a catalogue record: each field mark ends one, and text after the last field
/// mark is no field.
std::vector<std::string> record_fields(STR record);

/// Walks a catalogue text, one piece at a time.
class MessagePieces {
 public:
  enum class Kind { end, text, end_of_line };
  MessagePieces(STR text, std::span<const MessageArg> args) : text_(text), args_(args) {}
  /// The next piece; its text stays valid until the following call.
  Kind next(STR& piece);

 private:
  bool directive(STR& piece);
  STR text_;
  std::span<const MessageArg> args_;
  std::size_t at_ = 0;
  std::size_t next_arg_ = 0;
  std::string buffer_;
};

/// Expands a catalogue text into a string, ending each line with `line_end`.
std::string expand_message(STR text, std::span<const MessageArg> args, STR line_end = "\n");

/// Formats a value by a FMT mask. The conversions plug in the full rules; the default handles a
/// justification (L, R or C), an optional fill (# blank, * star, % zero) and a width, as in
/// "R#5", and leaves the value alone for any other mask.
using MaskFormatter = std::string (*)(STR value, STR mask);
void set_mask_formatter(MaskFormatter formatter);

/// Drops the bell text taken from the environment, so that the next message takes it afresh.
void forget_bell_text();

/// Writes text to standard error at once, after what standard output holds.
void write_standard_error(STR text);

/// While set, printers write to the error log only (the interpreter's own printer sets it).
extern bool printmsg_quiet;
/// Written around the text by `fprintmsg` and `fprintf_fmt` when set (the debugger's).
extern std::string debugger_prefix;
extern std::string debugger_suffix;

/// The default message printer of the recovery layers: prints message `number` on `channel`,
/// copying it into the error log when an entry is due. Returns 0.
int printmsg_core(int channel, int number, std::span<const MessageArg> args);
/// How many messages this process has given: printed, or raised as warnings (also silenced
/// ones). A caller compares two readings to learn whether some work said anything.
extern std::uint64_t messages_given;

/// Takes a message that is about to be printed on channel 0 (its number and finished text);
/// true when it took it, and then nothing is printed. The SQL call interface diverts the
/// messages of its calls into its error queue this way.
using MessageDiversion = bool (*)(int number, std::string_view text);
void set_message_diversion(MessageDiversion diversion);

/// Prints a start-up message (its start-up text, a printf format) on `channel`, copying it into
/// the error log when an entry is due. Returns 0.
int print_startup_message(int channel, const Message& message, std::span<const MessageArg> args);

/// Prints a format on a channel; `fmtprint` prints on channel 0 and flushes it.
void print_format(int channel, STR format, std::span<const MessageArg> args, bool flush);
/// Writes a format to a stream; with `debugger_marks` the debugger's prefix and suffix too.
void write_format(std::FILE* stream, STR format, std::span<const MessageArg> args, bool debugger_marks);

template <class... A>
int printmsg(int number, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return printmsg_core(0, number, std::span<const MessageArg>(list, sizeof...(A)));
}
template <class... A>
int printmsg(const Message& message, const A&... args) {
  return printmsg(message.number, args...);
}
template <class... A>
int Pprintmsg(int channel, int number, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return printmsg_core(channel, number, std::span<const MessageArg>(list, sizeof...(A)));
}
template <class... A>
void fmtprint(STR format, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  print_format(0, format, std::span<const MessageArg>(list, sizeof...(A)), true);
}
template <class... A>
void Pfmtprint(int channel, STR format, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  print_format(channel, format, std::span<const MessageArg>(list, sizeof...(A)), false);
}
template <class... A>
void ffmtprint(std::FILE* stream, STR format, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  write_format(stream, format, std::span<const MessageArg>(list, sizeof...(A)), false);
}
template <class... A>
void fprintf_fmt(std::FILE* stream, STR format, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  write_format(stream, format, std::span<const MessageArg>(list, sizeof...(A)), true);
}
/// Message `number` to a stream; `fprintmsg` adds the debugger's prefix and suffix.
template <class... A>
void fprintmsg_n(std::FILE* stream, int number, const A&... args) {
  ffmtprint(stream, readmsg(number), args...);
}
template <class... A>
void fprintmsg(std::FILE* stream, int number, const A&... args) {
  fprintf_fmt(stream, readmsg(number), args...);
}
/// The formatted text of message `number`, each end of line a new line.
template <class... A>
std::string zegetmsg(int number, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  return expand_message(readmsg(number), std::span<const MessageArg>(list, sizeof...(A)));
}

}  // namespace kestrune
