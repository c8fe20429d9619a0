// The string-math functions SADD, SSUB, SMUL, SDIV and SCMP: numbers written as decimal texts
// of any length, computed digit by digit without passing through floating point. The decimal
// separator is that of the conversions, which may be longer than one byte under a locale.

#include <algorithm>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "builtins/operand_rules.h"
#include "conv/number_text.h"
#include "conv/settings.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

// A scanned operand: its integer and fraction digits (no leading zeros in the first, no
// trailing zeros in the second) and its sign. A zero is never negative.
struct Decimal {
  std::string whole;
  std::string fraction;
  bool negative = false;

  bool is_zero() const { return whole.empty() && fraction.empty(); }
};

void trim_zeros(Decimal& d) {
  const std::size_t first = d.whole.find_first_not_of('0');
  d.whole.erase(0, first == std::string::npos ? d.whole.size() : first);
  const std::size_t last = d.fraction.find_last_not_of('0');
  d.fraction.resize(last == std::string::npos ? 0 : last + 1);
  if (d.is_zero()) d.negative = false;
}

Decimal scan_operand(STR text, bool cut) {
  bool negative = false;
  int decimals = 0;
  int flags = scan::warn;
  if (cut) flags |= scan::cut_to_precision;
  const STR digits = numeric_scan(text, negative, decimals, flags, settings().precision);
  const STR point = conversion_point();
  Decimal d;
  const std::size_t at = point.empty() ? STR::npos : digits.find(point);
  d.whole = std::string(digits.substr(0, at));
  if (at != STR::npos) d.fraction = std::string(digits.substr(at + point.size()));
  d.negative = negative;
  trim_zeros(d);
  return d;
}

std::string canonical(const Decimal& d) {
  std::string text;
  if (d.negative && !d.is_zero()) text += '-';
  text += d.whole.empty() ? STR("0") : STR(d.whole);
  if (!d.fraction.empty()) {
    text += conversion_point();
    text += d.fraction;
  }
  return text;
}

// Compares magnitudes: by the number of integer digits, then digit by digit, a text that ends
// first being the smaller when the other has a non-zero digit left.
int compare_magnitudes(const Decimal& a, const Decimal& b) {
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  if (const int c = a.whole.compare(b.whole); c != 0) return c < 0 ? -1 : 1;
  const std::size_t n = std::max(a.fraction.size(), b.fraction.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.fraction.size() ? a.fraction[i] : '0';
    const char y = i < b.fraction.size() ? b.fraction[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// All digits of a number with `places` fraction digits (padded with zeros).
std::string scaled_digits(const Decimal& d, std::size_t places) {
  std::string digits = d.whole + d.fraction;
  digits.append(places - d.fraction.size(), '0');
  return digits;
}

Decimal from_scaled(std::string digits, std::size_t places, bool negative) {
  if (digits.size() < places) digits.insert(0, places - digits.size(), '0');
  Decimal d;
  d.whole = digits.substr(0, digits.size() - places);
  d.fraction = digits.substr(digits.size() - places);
  d.negative = negative;
  trim_zeros(d);
  return d;
}

// Digit strings of equal length: a + b and a - b (a >= b).
std::string add_digits(const std::string& a, const std::string& b) {
  std::string sum(a.size() + 1, '0');
  int carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const int s = (a[i] - '0') + (b[i] - '0') + carry;
    sum[i + 1] = static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  sum[0] = static_cast<char>('0' + carry);
  return sum;
}

std::string subtract_digits(const std::string& a, const std::string& b) {
  std::string difference(a.size(), '0');
  int borrow = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    int d = (a[i] - '0') - (b[i] - '0') - borrow;
    borrow = d < 0 ? 1 : 0;
    difference[i] = static_cast<char>('0' + d + 10 * borrow);
  }
  return difference;
}

std::string pad_left(std::string digits, std::size_t size) {
  if (digits.size() < size) digits.insert(0, size - digits.size(), '0');
  return digits;
}

Decimal sdec_add(const Decimal& a, const Decimal& b) {
  const std::size_t places = std::max(a.fraction.size(), b.fraction.size());
  std::string x = scaled_digits(a, places);
  std::string y = scaled_digits(b, places);
  const std::size_t size = std::max(x.size(), y.size());
  x = pad_left(std::move(x), size);
  y = pad_left(std::move(y), size);
  if (a.negative == b.negative) return from_scaled(add_digits(x, y), places, a.negative);
  const int order = compare_magnitudes(a, b);
  if (order == 0) return {};
  return order > 0 ? from_scaled(subtract_digits(x, y), places, a.negative)
                   : from_scaled(subtract_digits(y, x), places, b.negative);
}

Decimal sdec_multiply(const Decimal& a, const Decimal& b) {
  const std::string x = a.whole + a.fraction;
  const std::string y = b.whole + b.fraction;
  if (x.empty() || y.empty()) return {};
  // Column sums from the least significant column, each with the carry giving one digit.
  std::string product(x.size() + y.size(), '0');
  unsigned long long carry = 0;
  for (std::size_t column = 0; column < product.size(); ++column) {
    unsigned long long sum = carry;
    for (std::size_t i = 0; i <= column && i < x.size(); ++i) {
      const std::size_t j = column - i;
      if (j < y.size()) sum += static_cast<unsigned>(x[x.size() - 1 - i] - '0') * (y[y.size() - 1 - j] - '0');
    }
    product[product.size() - 1 - column] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  return from_scaled(std::move(product), a.fraction.size() + b.fraction.size(), a.negative != b.negative);
}

bool not_less(const std::string& a, const std::string& b) {
  const std::size_t ia = std::min(a.find_first_not_of('0'), a.size());
  const std::size_t ib = std::min(b.find_first_not_of('0'), b.size());
  const STR x = STR(a).substr(ia);
  const STR y = STR(b).substr(ib);
  if (x.size() != y.size()) return x.size() > y.size();
  return x >= y;
}

std::string subtract_unequal(const std::string& a, const std::string& b) {
  return subtract_digits(a, pad_left(b, a.size()));
}

// The quotient truncated to `places` fraction digits: long division of the dividend's digits,
// scaled to the divisor's and the wanted decimals, one quotient digit at a time.
Decimal sdec_divide(const Decimal& a, const Decimal& b, std::size_t places) {
  const std::size_t scale = std::max(a.fraction.size(), b.fraction.size());
  std::string dividend = scaled_digits(a, scale);
  dividend.append(places, '0');
  std::string divisor = scaled_digits(b, scale);
  divisor.erase(0, std::min(divisor.find_first_not_of('0'), divisor.size()));
  std::string quotient;
  std::string remainder;
  for (const char digit : dividend) {
    remainder += digit;
    int q = 0;
    while (not_less(remainder, divisor)) {
      remainder = subtract_unequal(remainder, divisor);
      ++q;
    }
    remainder.erase(0, std::min(remainder.find_first_not_of('0'), remainder.size()));
    quotient += static_cast<char>('0' + q);
  }
  return from_scaled(std::move(quotient), places, a.negative != b.negative);
}

int sdec_compare(const Decimal& a, const Decimal& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int order = compare_magnitudes(a, b);
  return a.negative ? -order : order;
}

void cut_fraction(Decimal& d) {
  const auto kept = static_cast<std::size_t>(std::max(0, settings().precision));
  if (d.fraction.size() > kept) d.fraction.resize(kept);
  trim_zeros(d);
}

// The operands of a string-math function: both are read (and warned about) before the null
// value is looked at.
struct TextOperands {
  LoadedText a;
  LoadedText b;
  bool null;
};

TextOperands read_texts() {
  const VAR& left = next_operand();
  LoadedText a = string_coercion(left);
  const VAR& right = next_operand();
  LoadedText b = string_coercion(right);
  return {std::move(a), std::move(b), left.type() == VarType::null || right.type() == VarType::null};
}

template <class Compute>
void text_result(Compute compute) {
  TextOperands ops = read_texts();
  VAR& out = next_operand();
  if (ops.null) return store_null_result(out);
  const bool cut = opcode_variant();
  store_text_result(out, canonical(compute(scan_operand(ops.a, cut), scan_operand(ops.b, cut))));
}

}  // namespace

void op_sadd() {
  text_result([](const Decimal& a, const Decimal& b) { return sdec_add(a, b); });
}

void op_ssub() {
  text_result([](const Decimal& a, Decimal b) {
    b.negative = !b.negative && !b.is_zero();
    return sdec_add(a, b);
  });
}

void op_smul() {
  text_result([](const Decimal& a, const Decimal& b) {
    Decimal product = sdec_multiply(a, b);
    if (opcode_variant() && (!a.fraction.empty() || !b.fraction.empty())) cut_fraction(product);
    return product;
  });
}

void op_sdiv() {
  TextOperands ops = read_texts();
  const std::int32_t places = integer_not_null(next_operand());
  VAR& out = next_operand();
  if (ops.null) return store_null_result(out);
  const bool cut = opcode_variant();
  const Decimal a = scan_operand(ops.a, cut);
  const Decimal b = scan_operand(ops.b, cut);
  if (b.is_zero()) {
    warning(msg::division_by_zero);
    return store_text_result(out, STR("0"));
  }
  Decimal quotient = sdec_divide(a, b, static_cast<std::size_t>(places < 0 ? 14 : places));
  if (cut) cut_fraction(quotient);
  store_text_result(out, canonical(quotient));
}

void op_scmp() {
  TextOperands ops = read_texts();
  VAR& out = next_operand();
  if (ops.null) return store_null_result(out);
  store_integer_result(out, sdec_compare(scan_operand(ops.a, false), scan_operand(ops.b, false)));
}

}  // namespace kestrune
