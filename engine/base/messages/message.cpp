#include "base/messages/message.h"

#include <fmt/printf.h>

#include <cctype>

namespace kestrune {
namespace {

struct Directive {
  std::string flags;
  std::string width;
  std::string precision;  // with its leading '.', or empty
  char conversion = 0;
};

// Reads a directive that starts just after '%'. Returns the position after it, or npos when the
// text ends first.
std::size_t parse_directive(std::string_view text, std::size_t at, Directive& d) {
  while (at < text.size() && std::string_view("-+ #0").find(text[at]) != std::string_view::npos)
    d.flags += text[at++];
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) d.width += text[at++];
  if (at < text.size() && text[at] == '.') {
    d.precision += text[at++];
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) d.precision += text[at++];
  }
  while (at < text.size() && std::string_view("hlLqjzt").find(text[at]) != std::string_view::npos) ++at;
  if (at >= text.size()) return std::string_view::npos;
  d.conversion = text[at];
  return at + 1;
}

// Widths and precisions come from message texts, which an installation may edit: keep them sane.
std::string printf_directive(const Directive& d, char conversion) {
  auto clamp = [](const std::string& digits) { return digits.size() > 3 ? std::string("999") : digits; };
  std::string directive = "%" + d.flags + clamp(d.width);
  if (!d.precision.empty()) directive += "." + clamp(d.precision.substr(1));
  directive += conversion;
  return directive;
}

void format_one(const Directive& d, const MessageArg& arg, std::string& out) {
  const char c = d.conversion;
  const bool real_style = c == 'e' || c == 'E' || c == 'f' || c == 'F' || c == 'g' || c == 'G';
  const bool radix = c == 'x' || c == 'X' || c == 'o' || c == 'u';
  switch (arg.kind()) {
    case MessageArg::Kind::integer:
      if (real_style)
        out += fmt::sprintf(printf_directive(d, c), static_cast<double>(arg.integer()));
      else if (c == 'c')
        out += static_cast<char>(arg.integer());
      else if (c == 's' || c == 'n')
        out += fmt::sprintf(printf_directive(d, 's'), std::to_string(arg.integer()));
      else
        out += fmt::sprintf(printf_directive(d, radix ? c : 'd'), static_cast<long long>(arg.integer()));
      return;
    case MessageArg::Kind::real:
      if (real_style)
        out += fmt::sprintf(printf_directive(d, c), arg.real());
      else if (radix || c == 'c')
        out += fmt::sprintf(printf_directive(d, radix ? c : 'd'), static_cast<long long>(arg.real()));
      else  // %d in the system catalogue is a number, shown as briefly as it is exact
        out += fmt::sprintf(printf_directive(d, 's'), fmt::format("{}", arg.real()));
      return;
    case MessageArg::Kind::text:
      out += fmt::sprintf(printf_directive(d, 's'), std::string(arg.text()));
      return;
  }
}

}  // namespace

void format_message(std::string_view text, std::span<const MessageArg> args, std::string& out) {
  std::size_t next_arg = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t percent = text.find('%', at);
    if (percent == std::string_view::npos) {
      out.append(text.substr(at));
      return;
    }
    out.append(text.substr(at, percent - at));
    if (percent + 1 < text.size() && text[percent + 1] == '%') {
      out += '%';
      at = percent + 2;
      continue;
    }
    Directive d;
    const std::size_t end = parse_directive(text, percent + 1, d);
    if (end == std::string_view::npos || next_arg >= args.size()) {
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      out.append(text.substr(percent, stop - percent));
      at = stop;
      continue;
    }
    format_one(d, args[next_arg++], out);
    at = end;
  }
}

std::string format_message(std::string_view text, std::span<const MessageArg> args) {
  std::string out;
  format_message(text, args, out);
  return out;
}

}  // namespace kestrune
