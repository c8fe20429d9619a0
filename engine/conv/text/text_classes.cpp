#include "conv/text/text_classes.h"

#include <cctype>

#include "conv/settings.h"

namespace kestrune {
namespace {

using Action = CharClassCode::Action;

struct ClassName {
  STR name;
  Action action;
};

constexpr ClassName class_names[] = {
    {"U", Action::upper},       {"L", Action::lower},      {"T", Action::capitalise},
    {"A", Action::letters},     {"N", Action::digits},     {"B", Action::letters_and_digits},
    {"/A", Action::no_letters}, {"/N", Action::no_digits}, {"/B", Action::neither},
    {"P", Action::printable},
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool keeps(Action action, char c) {
  switch (action) {
    case Action::letters: return is_letter(c);
    case Action::digits: return is_digit(c);
    case Action::letters_and_digits: return is_letter(c) || is_digit(c);
    case Action::no_letters: return !is_letter(c);
    case Action::no_digits: return !is_digit(c);
    case Action::neither: return !is_letter(c) && !is_digit(c);
    default: return true;
  }
}

// A word starts after a blank or at the start. The first rule lowers the rest of each word; the
// second, chosen by the capitalising switch, leaves it as it stands.
void capitalise(STR value, std::string& out) {
  const bool keep_rest = conversion_settings().capitalise_switch != 0;
  bool word_start = true;
  for (char c : value) {
    if (c == ' ') {
      word_start = true;
      out += c;
      continue;
    }
    out += word_start ? upper(c) : keep_rest ? c : lower(c);
    word_start = false;
  }
}

}  // namespace

std::optional<CharClassCode> CharClassCode::parse(STR code) {
  if (code.size() < 3 || upper(code[0]) != 'M' || upper(code[1]) != 'C') return std::nullopt;
  std::string rest(code.substr(2));
  for (char& c : rest) c = upper(c);
  for (const ClassName& entry : class_names) {
    if (rest == entry.name) {
      CharClassCode m;
      m.action_ = entry.action;
      return m;
    }
  }
  return std::nullopt;
}

ConvStatus CharClassCode::apply(STR value, std::string& out) const {
  switch (action_) {
    case Action::upper:
      for (char c : value) out += upper(c);
      break;
    case Action::lower:
      for (char c : value) out += lower(c);
      break;
    case Action::capitalise: capitalise(value, out); break;
    case Action::printable: np_conv(value, out); break;
    default:
      for (char c : value)
        if (keeps(action_, c)) out += c;
      break;
  }
  return ConvStatus::ok;
}

void np_conv(STR text, std::string& out) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b >= mark::lowest) {
      out += '^';
      out += static_cast<char>('0' + b / 100);
      out += static_cast<char>('0' + b / 10 % 10);
      out += static_cast<char>('0' + b % 10);
    } else {
      out += c;
    }
  }
}

std::string np_conv(STR text) {
  std::string out;
  np_conv(text, out);
  return out;
}

void ZEraise(std::string& text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= mark::lowest && b < 0xFF) c = static_cast<char>(b + 1);
  }
}

void ZEraise_marks(std::string& text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xFB && b < 0xFF) c = static_cast<char>(b + 1);
  }
}

}  // namespace kestrune
