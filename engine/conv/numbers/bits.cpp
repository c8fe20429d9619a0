#include "conv/numbers/bits.h"

#include <cctype>

namespace kestrune {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_binary(STR text) { return text.find_first_not_of("01") == STR::npos; }

/// The digits and the bits used in the last one, when `value` is an internal bit string.
struct Parts {
  STR digits;
  int last_bits = 4;
  bool from_hex = false;
};

std::optional<Parts> split(STR value) {
  if (value.size() < 2) return std::nullopt;
  Parts p;
  p.digits = value.substr(0, value.size() - 1);
  const char trailer = value.back();
  if (trailer == ',') {
    p.from_hex = true;
  } else if (trailer >= '1' && trailer <= '4') {
    p.last_bits = trailer - '0';
  } else {
    return std::nullopt;
  }
  for (char c : p.digits)
    if (hex_value(c) < 0 || (c >= 'a' && c <= 'f')) return std::nullopt;
  return p;
}

void from_binary(STR bits, std::string& out) {
  if (bits.empty()) return;
  for (std::size_t i = 0; i < bits.size(); i += 4) {
    int digit = 0;
    for (std::size_t k = 0; k < 4; ++k) digit = digit << 1 | (i + k < bits.size() && bits[i + k] == '1');
    out += hex_digits[digit];
  }
  const std::size_t last = bits.size() % 4;
  out += static_cast<char>('0' + (last == 0 ? 4 : last));
}

bool from_hex(STR hex, std::string& out) {
  if (hex.empty()) return true;
  for (char c : hex)
    if (hex_value(c) < 0) return false;
  for (char c : hex) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out += ',';
  return true;
}

/// A literal B'...' or X'...' (prefix in either case): the prefix letter and the text inside.
std::optional<std::pair<char, STR>> literal(STR text) {
  if (text.size() < 3 || text[1] != '\'' || text.back() != '\'') return std::nullopt;
  const char prefix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (prefix != 'B' && prefix != 'X') return std::nullopt;
  return std::pair{prefix, text.substr(2, text.size() - 3)};
}

}  // namespace

std::optional<BitCode> BitCode::parse(STR code) {
  std::string c(code);
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  BitCode b;
  if (c == "B")
    b.form_ = Form::either;
  else if (c == "BB")
    b.form_ = Form::binary;
  else if (c == "BX")
    b.form_ = Form::hex;
  else if (c == "BP")
    b.form_ = Form::literal;
  else
    return std::nullopt;
  return b;
}

std::optional<std::string> bitstr_bin_oc(STR value) {
  if (value.empty()) return std::string();
  const std::optional<Parts> p = split(value);
  if (!p) return std::nullopt;
  std::string bits;
  for (std::size_t i = 0; i < p->digits.size(); ++i) {
    const int digit = hex_value(p->digits[i]);
    const int used = i + 1 == p->digits.size() ? p->last_bits : 4;
    for (int k = 0; k < used; ++k) bits += (digit >> (3 - k) & 1) ? '1' : '0';
  }
  return bits;
}

std::size_t bit_string_length(STR value) {
  if (value.size() < 2) return 0;
  return 4 * value.size() - 8 + (static_cast<unsigned char>(value.back()) & 7);
}

ConvStatus BitCode::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::optional<Parts> p = split(value);
  if (!p) {
    out += value;
    return ConvStatus::bad_data;
  }
  const bool as_hex =
      form_ == Form::hex || ((form_ == Form::either || form_ == Form::literal) && p->from_hex);
  if (form_ == Form::literal) out += as_hex ? "X'" : "B'";
  if (as_hex)
    out += p->digits;
  else
    out += *bitstr_bin_oc(value);
  if (form_ == Form::literal) out += '\'';
  return ConvStatus::ok;
}

ConvStatus BitCode::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::size_t start = out.size();
  bool done = false;
  switch (form_) {
    case Form::binary: done = is_binary(value) && (from_binary(value, out), true); break;
    case Form::hex: done = from_hex(value, out); break;
    case Form::either:
    case Form::literal:
      if (const auto lit = literal(value)) {
        if (lit->first == 'B')
          done = is_binary(lit->second) && (from_binary(lit->second, out), true);
        else
          done = from_hex(lit->second, out);
      } else {
        done = is_binary(value) && (from_binary(value, out), true);
      }
      break;
  }
  if (!done) {
    out.resize(start);
    out += value;
    return ConvStatus::bad_data;
  }
  return ConvStatus::ok;
}

}  // namespace kestrune
