#include "base/messages/catalogue.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "base/messages/error_log.h"
#include "base/messages/startup_texts.h"
#include "base/numbers/number.h"
#include "base/process/critical.h"
#include "base/process/message_source.h"
#include "base/process/output.h"
#include "os/file.h"

namespace kestrune {

bool printmsg_quiet = false;
std::string debugger_prefix;
std::string debugger_suffix;

namespace {

constexpr char bel = '\a';
constexpr STR specials = STR("\n\xFE\a%", 4);
constexpr int number_precision = 9;

std::optional<std::string>& cached_bell() {
  static std::optional<std::string> bell;
  return bell;
}

STR bell_text() {
  std::optional<std::string>& bell = cached_bell();
  if (!bell) {
    const char* value = std::getenv("BELL");
    bell = value ? std::string(value) : std::string(1, bel);
  }
  return *bell;
}

std::string justified(STR value, STR mask) {
  std::size_t at = 0;
  const char justify =
      at < mask.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(mask[at]))) : 0;
  if (justify != 'L' && justify != 'R' && justify != 'C') return std::string(value);
  ++at;
  char fill = ' ';
  if (at < mask.size() && (mask[at] == '#' || mask[at] == '*' || mask[at] == '%')) {
    fill = mask[at] == '*' ? '*' : mask[at] == '%' ? '0' : ' ';
    ++at;
  }
  std::size_t width = 0;
  for (; at < mask.size() && std::isdigit(static_cast<unsigned char>(mask[at])) && width < 10000; ++at)
    width = width * 10 + static_cast<std::size_t>(mask[at] - '0');
  if (at != mask.size() || width <= value.size()) return std::string(value);
  const std::size_t pad = width - value.size();
  const std::size_t before = justify == 'R' ? pad : justify == 'C' ? pad / 2 : 0;
  return std::string(before, fill) + std::string(value) + std::string(pad - before, fill);
}

MaskFormatter mask_formatter = justified;

void append_hex(std::uint64_t value, std::string& out) {
  fmt::format_to(std::back_inserter(out), "{:X}", value);
}

void append_number(double value, std::string& out) { dtoa(value, number_precision, true, true, out); }

// One argument by the directive's letter, or by its own type where they disagree.
void append_argument(char letter, const MessageArg& arg, std::string& out) {
  switch (arg.kind()) {
    case MessageArg::Kind::integer: {
      const std::int64_t value = arg.integer();
      if (letter == 'B') {
        append_hex(static_cast<std::uint64_t>(value), out);
      } else if (letter == 'X') {
        const bool fits = value >= INT32_MIN && value <= INT32_MAX;
        append_hex(fits ? static_cast<std::uint32_t>(value) : static_cast<std::uint64_t>(value), out);
      } else if (letter == 'C') {
        out += static_cast<char>(value & 0xFF);
      } else {
        out += fmt::format("{}", value);
      }
      return;
    }
    case MessageArg::Kind::real: {
      const double value = arg.real();
      const bool whole = value >= -9.2e18 && value <= 9.2e18;
      if ((letter == 'B' || letter == 'X') && whole)
        append_hex(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), out);
      else if (letter == 'C' && whole)
        out += static_cast<char>(static_cast<std::int64_t>(value) & 0xFF);
      else
        append_number(value, out);
      return;
    }
    case MessageArg::Kind::text: out += arg.text(); return;
  }
}

bool takes_argument(char letter) { return STR("ABCDFILNSX").find(letter) != STR::npos; }

}  // namespace

void forget_bell_text() { cached_bell().reset(); }

void set_mask_formatter(MaskFormatter formatter) { mask_formatter = formatter ? formatter : justified; }

std::vector<std::string> record_fields(STR record) {
  std::vector<std::string> fields;
  for (std::size_t at = record.find(mark::field); at != STR::npos; at = record.find(mark::field)) {
    fields.emplace_back(record.substr(0, at));
    record.remove_prefix(at + 1);
  }
  return fields;
}

std::string readmsg(int number) {
  CriticalSection section;
  std::optional<std::string> text = message_source().read(number);
  section.leave();
  if (text) return std::move(*text);
  return fmt::format("Message[{:06d}]", number);
}

// Reads the directive at `at_` (a '%' that is not the last byte and not "%%"). Returns false when
// the text ends inside it.
bool MessagePieces::directive(STR& piece) {
  std::size_t at = at_ + 1;
  STR mask;
  if (text_[at] == '(') {
    const std::size_t close = text_.find(')', at + 1);
    if (close == STR::npos || close + 1 >= text_.size()) return false;
    mask = text_.substr(at + 1, close - at - 1);
    at = close + 1;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at])));
  const std::size_t start = at_;
  at_ = at + 1;
  buffer_.clear();
  if (!takes_argument(letter)) {
    piece = {};
    return true;
  }
  if (next_arg_ >= args_.size()) {
    piece = text_.substr(start, at_ - start);  // no argument left: shown as written
    return true;
  }
  append_argument(letter, args_[next_arg_++], buffer_);
  if (!mask.empty()) buffer_ = mask_formatter(buffer_, mask);
  piece = buffer_;
  return true;
}

MessagePieces::Kind MessagePieces::next(STR& piece) {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c == '\n' || c == mark::field) {
      ++at_;
      return Kind::end_of_line;
    }
    if (c == bel) {
      ++at_;
      piece = bell_text();
      return Kind::text;
    }
    if (c != '%') {
      const std::size_t stop = std::min(text_.find_first_of(specials, at_), text_.size());
      piece = text_.substr(at_, stop - at_);
      at_ = stop;
      return Kind::text;
    }
    if (at_ + 1 >= text_.size()) break;
    if (text_[at_ + 1] == '%') {
      piece = text_.substr(at_, 1);
      at_ += 2;
      return Kind::text;
    }
    if (!directive(piece)) break;
    if (!piece.empty()) return Kind::text;
  }
  at_ = text_.size();
  return Kind::end;
}

std::string expand_message(STR text, std::span<const MessageArg> args, STR line_end) {
  std::string out;
  MessagePieces pieces(text, args);
  STR piece;
  for (MessagePieces::Kind kind; (kind = pieces.next(piece)) != MessagePieces::Kind::end;) {
    if (kind == MessagePieces::Kind::text)
      out += piece;
    else
      out += line_end;
  }
  return out;
}

namespace {

// Where a printed message goes: the error log when an entry is due, then the channel, unless
// printing is quiet. The entry is written before the message is printed: a channel may end the
// printing half-way (the user quits a page), and the entry must then be neither lost nor left
// waiting for the next message, which may be no error at all.
class MessageSink {
 public:
  explicit MessageSink(int channel) : channel_(channel) {
    if (errlog_pending) errlog_begin();
  }

  /// `walk(text, line_end)` hands each piece of the message to `text` and each end of line to
  /// `line_end`; it is called once for the log and once for the channel.
  template <class Walk>
  void put(Walk&& walk) {
    if (errlog_entry_open()) {
      walk([](STR piece) { errlog_add(piece); }, [] { errlog_add_line_end(); });
      errlog_end();
    }
    if (printmsg_quiet) return;
    Output& out = output();
    out.flush_partial_line(channel_);
    walk([&](STR piece) { out.print(channel_, piece); }, [&] { out.end_line(channel_); });
  }

 private:
  int channel_;
};

}  // namespace

int print_startup_message(int channel, const Message& message, std::span<const MessageArg> args) {
  MessageSink sink(channel);
  const std::string text = format_message(startup_text(message), args);
  sink.put([&text](auto&& piece, auto&& line_end) {
    for (STR rest = text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      if (end != 0) piece(rest.substr(0, end));
      if (end == STR::npos) break;
      line_end();
      rest.remove_prefix(end + 1);
    }
  });
  return 0;
}

namespace {
MessageDiversion message_diversion = nullptr;
}  // namespace

void set_message_diversion(MessageDiversion diversion) { message_diversion = diversion; }

std::uint64_t messages_given = 0;

int printmsg_core(int channel, int number, std::span<const MessageArg> args) {
  ++messages_given;
  const std::string text = readmsg(number);
  if (message_diversion && channel == 0 && message_diversion(number, format_message(text, args))) return 0;
  MessageSink sink(channel);
  sink.put([&text, args](auto&& each_piece, auto&& line_end) {
    MessagePieces pieces(text, args);
    STR piece;
    for (MessagePieces::Kind kind; (kind = pieces.next(piece)) != MessagePieces::Kind::end;)
      kind == MessagePieces::Kind::text ? each_piece(piece) : line_end();
  });
  return 0;
}

void print_format(int channel, STR format, std::span<const MessageArg> args, bool flush) {
  Output& out = output();
  out.flush_partial_line(channel);
  MessagePieces pieces(format, args);
  STR piece;
  for (MessagePieces::Kind kind; (kind = pieces.next(piece)) != MessagePieces::Kind::end;)
    kind == MessagePieces::Kind::text ? out.print(channel, piece) : out.end_line(channel);
  if (flush) out.flush(channel);
}

void write_standard_error(STR text) {
  std::fflush(stdout);
  (void)os::write_all(2, text);
}

void write_format(std::FILE* stream, STR format, std::span<const MessageArg> args, bool debugger_marks) {
  std::string text = debugger_marks ? debugger_prefix : std::string();
  text += expand_message(format, args);
  if (debugger_marks) text += debugger_suffix;
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace kestrune
