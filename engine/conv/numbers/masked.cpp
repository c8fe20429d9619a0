#include "conv/numbers/masked.h"

#include <cctype>

#include "conv/numbers/format.h"
#include "conv/settings.h"

namespace kestrune {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<MaskedDecimal> MaskedDecimal::parse(STR code) {
  if (code.size() < 2 || std::toupper(static_cast<unsigned char>(code[0])) != 'M') return std::nullopt;
  MaskedDecimal m;
  switch (std::toupper(static_cast<unsigned char>(code[1]))) {
    case 'D':
    case 'R': m.layout_.justify = FieldJustify::right; break;
    case 'L': m.layout_.justify = FieldJustify::left; break;
    default: return std::nullopt;
  }
  std::size_t i = 2;
  if (i < code.size() && is_digit(code[i])) {
    m.style_.decimals = code[i++] - '0';
    m.style_.scale = m.style_.decimals;
    if (i < code.size() && is_digit(code[i])) m.style_.scale = code[i++] - '0';
  }
  int signs = 0;
  while (i < code.size()) {
    if (code[i] == '[') {
      i = m.style_.take_custom(code, i);
      if (i == STR::npos) return std::nullopt;
    } else if (m.style_.take_option(code[i], signs)) {
      ++i;
    } else {
      break;
    }
  }
  if (signs > 1) return std::nullopt;
  if (i < code.size() && !m.layout_.take_mask(code.substr(i))) return std::nullopt;
  return m;
}

ConvStatus MaskedDecimal::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const std::size_t start = out.size();
  if (format_amount(value, style_, layout_, nullptr, out)) return ConvStatus::ok;
  out.resize(start);
  out += value;
  return ConvStatus::bad_data;
}

ConvStatus MaskedDecimal::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  std::optional<DecimalText> amount = parse_amount(value, style_, conversion_settings().numbers);
  if (!amount) {
    out += value;
    return ConvStatus::bad_data;
  }
  amount->shift(style_.scale);
  amount->round_to(std::max(0, style_.decimals - style_.scale));
  if (amount->negative()) out += '-';
  out += amount->integer_digits();
  if (amount->scale() > 0) {
    STR fraction = amount->fraction_digits();
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty()) {
      out += conversion_point();
      out += fraction;
    }
  }
  return ConvStatus::ok;
}

}  // namespace kestrune
