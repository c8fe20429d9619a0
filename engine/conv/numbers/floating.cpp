#include "conv/numbers/floating.h"

#include <cctype>

#include "conv/number_text.h"
#include "conv/settings.h"

namespace kestrune {
namespace {

void plain(const DecimalText& d, STR point, std::string& out) {
  if (d.negative()) out += '-';
  out += d.integer_digits();
  STR fraction = d.fraction_digits();
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (!fraction.empty()) {
    out += point;
    out += fraction;
  }
}

void fixed(const DecimalText& d, int decimals, STR point, std::string& out) {
  if (d.negative()) out += '-';
  out += d.integer_digits();
  if (decimals > 0) {
    const STR fraction = d.fraction_digits();
    out += point;
    out += fraction;
    out.append(static_cast<std::size_t>(decimals) - std::min<std::size_t>(fraction.size(), decimals), '0');
  }
}

void scientific(DecimalText d, int decimals, STR point, std::string& out) {
  // The power of ten that brings one non-zero digit before the point.
  int power = 0;
  if (!d.is_zero()) {
    const STR whole = d.integer_digits();
    if (whole != "0") {
      power = static_cast<int>(whole.size()) - 1;
    } else {
      const STR fraction = d.fraction_digits();
      power = -static_cast<int>(fraction.find_first_not_of('0')) - 1;
    }
  }
  d.shift(-power);
  if (decimals >= 0) {
    d.round_to(decimals);
    if (d.integer_digits().size() > 1) {  // 9.99 rounded up to 10.0
      d.shift(-1);
      d.round_to(decimals, true);
      ++power;
    }
    fixed(d, decimals, point, out);
  } else {
    plain(d, point, out);
  }
  out += 'E';
  out += std::to_string(power);
}

}  // namespace

std::optional<FloatCode> FloatCode::parse(STR code) {
  if (code.empty() || std::toupper(static_cast<unsigned char>(code[0])) != 'Q') return std::nullopt;
  FloatCode f;
  std::size_t i = 1;
  if (i < code.size() && std::toupper(static_cast<unsigned char>(code[i])) == 'X') {
    ++i;
  } else if (i < code.size() && code[i] >= '0' && code[i] <= '9') {
    f.decimals_ = code[i++] - '0';
  }
  if (i < code.size() && std::toupper(static_cast<unsigned char>(code[i])) == 'E') {
    f.exponent_ = true;
    ++i;
  }
  if (i != code.size()) return std::nullopt;
  return f;
}

ConvStatus FloatCode::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const STR point = conversion_point();
  std::optional<DecimalText> d = DecimalText::parse_scientific(value, point);
  if (!d) {
    out += value;
    return ConvStatus::bad_data;
  }
  if (exponent_) {
    scientific(*d, decimals_, point, out);
  } else if (decimals_ >= 0) {
    d->round_to(decimals_);
    fixed(*d, decimals_, point, out);
  } else {
    plain(*d, point, out);
  }
  return ConvStatus::ok;
}

ConvStatus FloatCode::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  const STR point = conversion_point();
  const std::optional<DecimalText> d = DecimalText::parse_scientific(value, point);
  if (!d) {
    out += value;
    return ConvStatus::bad_data;
  }
  plain(*d, point, out);
  return ConvStatus::ok;
}

}  // namespace kestrune
