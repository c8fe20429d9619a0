#include "base/numbers/number.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/process/settings.h"
#include "base/process/text_locale.h"

namespace kestrune {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Doubles are exact powers of ten up to 10^22, so scaling goes in steps of at most that.
constexpr int exact_power_limit = 22;
constexpr std::array<double, exact_power_limit + 1> powers_of_ten = [] {
  std::array<double, exact_power_limit + 1> p{};
  double v = 1;
  for (double& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

double scale_by_ten(double value, int exponent) {
  while (exponent > exact_power_limit) {
    value *= powers_of_ten[exact_power_limit];
    exponent -= exact_power_limit;
  }
  while (exponent < -exact_power_limit) {
    value /= powers_of_ten[exact_power_limit];
    exponent += exact_power_limit;
  }
  return exponent >= 0 ? value * powers_of_ten[exponent] : value / powers_of_ten[-exponent];
}

// The significant digits that fit a double's worth of precision are accumulated; further
// integer digits only raise the exponent and further fraction digits are dropped.
constexpr int accumulated_digits = 18;

// One pass over a number text, in the language's grammar.
class NumberScan {
 public:
  explicit NumberScan(STR text) : text_(text) {}

  ParsedNumber run(bool want_long);

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++at_;
  }
  bool take_point();
  void take_digit(char c, bool fraction);
  void read_mantissa();
  void read_exponent();
  bool out_of_range() const;
  void fill_value(ParsedNumber& result) const;
  void fill_long_number(ParsedNumber& result) const;

  STR text_;
  std::size_t at_ = 0;
  std::size_t number_start_ = 0;
  std::size_t digits_end_ = 0;
  bool negative_ = false;
  bool any_digit_ = false;
  bool had_point_ = false;
  bool fraction_digit_ = false;
  bool had_exponent_ = false;
  std::uint64_t mantissa_ = 0;
  int mantissa_digits_ = 0;       // digits in `mantissa_`
  std::int64_t significant_ = 0;  // significant digits seen, counted ones included
  std::int64_t scale_ = 0;        // power of ten that the mantissa's digits stand at
  int exponent_ = 0;              // the written exponent
};

bool NumberScan::take_point() {
  const STR point = decimal_point();
  if (text_.substr(at_, point.size()) != point) return false;
  at_ += point.size();
  had_point_ = true;
  return true;
}

void NumberScan::take_digit(char c, bool fraction) {
  any_digit_ = true;
  if (fraction) fraction_digit_ = true;
  if (mantissa_ == 0 && c == '0' && significant_ == 0) {
    if (fraction) --scale_;  // a leading zero of the fraction
    return;
  }
  if (mantissa_digits_ < accumulated_digits) {
    mantissa_ = mantissa_ * 10 + static_cast<unsigned>(c - '0');
    ++mantissa_digits_;
    ++significant_;
    if (fraction) --scale_;
  } else if (!fraction) {
    ++significant_;
    ++scale_;
  }
}

void NumberScan::read_mantissa() {
  while (!at_end() && is_digit(peek())) take_digit(text_[at_++], false);
  digits_end_ = at_;
  if (take_point()) {
    while (!at_end() && is_digit(peek())) take_digit(text_[at_++], true);
  }
}

void NumberScan::read_exponent() {
  if (at_end() || (peek() != 'e' && peek() != 'E')) return;
  const std::size_t e_at = at_++;
  bool negative = false;
  if (!at_end() && (peek() == '+' || peek() == '-')) negative = text_[at_++] == '-';
  bool any = false;
  while (!at_end() && peek() == '0') {
    any = true;
    ++at_;
  }
  int value = 0;
  for (int taken = 0; taken < 3 && !at_end() && is_digit(peek()); ++taken) {
    any = true;
    value = value * 10 + (text_[at_++] - '0');
  }
  if (!any) {
    at_ = e_at;  // "1e", "1e+" and "1ex" stop at the e
    return;
  }
  had_exponent_ = true;
  exponent_ = negative ? -value : value;
}

// The text must stay within the normal range of a double: its order of magnitude (the power of
// ten of its first significant digit) lies in -306..307.
bool NumberScan::out_of_range() const {
  const std::int64_t order = mantissa_ == 0 ? exponent_ : mantissa_digits_ - 1 + scale_ + exponent_;
  return order > 307 || order < -306;
}

void NumberScan::fill_value(ParsedNumber& result) const {
  if (significant_ <= 9 && !fraction_digit_ && scale_ + exponent_ == 0) {
    result.is_integer = true;
    const auto magnitude = static_cast<std::int32_t>(mantissa_);
    result.integer = negative_ ? -magnitude : magnitude;
    return;
  }
  // Within the range checked, the power of ten is a few hundred at most.
  const double magnitude = scale_by_ten(static_cast<double>(mantissa_), static_cast<int>(scale_ + exponent_));
  result.real = negative_ ? -magnitude : magnitude;
}

void NumberScan::fill_long_number(ParsedNumber& result) const {
  if (settings().exact_digits <= 15 || significant_ <= 9 || significant_ > settings().exact_digits) return;
  if (had_point_ || had_exponent_) return;
  if (digits_end_ < text_.size() && static_cast<unsigned char>(text_[digits_end_]) < 0xF7) return;
  result.long_number = text_.substr(number_start_, digits_end_ - number_start_);
}

ParsedNumber NumberScan::run(bool want_long) {
  ParsedNumber result;
  if (text_.empty()) {
    result.is_integer = true;
    result.stop = 0;
    return result;
  }
  skip_blanks();
  number_start_ = at_;
  if (!at_end() && (peek() == '+' || peek() == '-')) negative_ = text_[at_++] == '-';
  read_mantissa();
  if (!any_digit_) {
    result.is_integer = true;
    result.stop = at_end() ? text_.size() - 1 : at_;
    return result;
  }
  read_exponent();
  if (out_of_range()) {
    result.is_integer = true;
    result.stop = at_ - 1;
    return result;
  }
  fill_value(result);
  if (want_long) fill_long_number(result);
  skip_blanks();
  if (!at_end()) result.stop = at_;
  return result;
}

template <class Unsigned>
Unsigned read_digits(STR text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  Unsigned value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    value = value * 10 + static_cast<Unsigned>(text[at] - '0');
  return negative ? static_cast<Unsigned>(0 - value) : value;
}

template <class Unsigned>
NumberText integer_text(Unsigned magnitude, bool negative) {
  NumberText text;
  do {
    text.push_front(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) text.push_front('-');
  return text;
}

// The fifteen significant digits that a double is shown with, and the power of ten they stand
// at: `exponent` is the number of integer digits, negative when the fraction begins with zeros.
struct ShownDigits {
  static constexpr int count = 15;
  std::array<char, count> digit{};
  int exponent = 0;
  bool zero = true;

  // Rounds half up at digit `keep` (0-based): digits from `keep` on become zeros.
  void round_at(int keep);
};

void ShownDigits::round_at(int keep) {
  const bool up = digit[keep] >= '5';
  for (int i = keep; i < count; ++i) digit[i] = '0';
  if (!up) return;
  int i = keep - 1;
  for (; i >= 0 && digit[i] == '9'; --i) digit[i] = '0';
  if (i >= 0) {
    ++digit[i];
    return;
  }
  // The carry ran out of the top: one more integer digit.
  digit.fill('0');
  digit[0] = '1';
  ++exponent;
  zero = false;
}

// The digits of |value| as its correctly rounded text with 17 decimals, rounded half up to 15
// significant digits. Integral values below 2^63 take a fast path with the same result.
ShownDigits shown_digits(double magnitude) {
  char text[400];
  std::size_t length = 0;
  std::size_t integer_digits = 0;
  if (magnitude < 0x1p63 && magnitude == std::floor(magnitude)) {
    const auto r = std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(magnitude));
    length = integer_digits = static_cast<std::size_t>(r.ptr - text);
  } else {
    const auto r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, 17);
    const char* point =
        static_cast<const char*>(std::memchr(text, '.', static_cast<std::size_t>(r.ptr - text)));
    integer_digits = static_cast<std::size_t>(point - text);
    std::memmove(text + integer_digits, point + 1, static_cast<std::size_t>(r.ptr - point - 1));
    length = static_cast<std::size_t>(r.ptr - text - 1);
  }
  ShownDigits shown;
  shown.digit.fill('0');
  std::size_t first = 0;
  while (first < length && text[first] == '0') ++first;
  if (first == length) return shown;
  shown.zero = false;
  shown.exponent = static_cast<int>(integer_digits) - static_cast<int>(first);
  // One digit more than is shown, for the rounding.
  char digits[ShownDigits::count + 1];
  for (int i = 0; i <= ShownDigits::count; ++i) {
    const std::size_t at = first + static_cast<std::size_t>(i);
    digits[i] = at < length ? text[at] : '0';
  }
  std::memcpy(shown.digit.data(), digits, ShownDigits::count);
  if (digits[ShownDigits::count] >= '5') {
    // Round the fifteen up by rounding a sixteenth digit away.
    int i = ShownDigits::count - 1;
    for (; i >= 0 && shown.digit[i] == '9'; --i) shown.digit[i] = '0';
    if (i >= 0) {
      ++shown.digit[i];
    } else {
      shown.digit[0] = '1';
      ++shown.exponent;
    }
  }
  return shown;
}

void append_zeros(std::string& out, int count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), '0');
}

// The commonest number texts, plain digits with an optional fraction, read without the general
// scan and to the same value: up to nine digits make an integer, and digits around the decimal
// point, at most as many as the scan accumulates, a double. Anything else is scanned.
bool read_plain_number(STR text, ParsedNumber& result) {
  const std::size_t n = text.size();
  if (n == 0 || n > accumulated_digits + 1) return false;
  std::uint64_t mantissa = 0;
  std::size_t at = 0;
  for (; at < n && is_digit(text[at]); ++at) mantissa = mantissa * 10 + static_cast<unsigned>(text[at] - '0');
  if (at == n) {
    if (n > 9) return false;
    result.is_integer = true;
    result.integer = static_cast<std::int32_t>(mantissa);
    return true;
  }
  if (at == 0) return false;
  const std::size_t integer_digits = at;
  const STR point = decimal_point();
  if (text.substr(at, point.size()) != point) return false;
  at += point.size();
  const std::size_t fraction_start = at;
  for (; at < n && is_digit(text[at]); ++at) mantissa = mantissa * 10 + static_cast<unsigned>(text[at] - '0');
  const std::size_t fraction_digits = at - fraction_start;
  if (at != n || fraction_digits == 0 || integer_digits + fraction_digits > accumulated_digits) return false;
  result.is_integer = false;
  result.real = scale_by_ten(static_cast<double>(mantissa), -static_cast<int>(fraction_digits));
  return true;
}

}  // namespace

ParsedNumber stfori(STR text) {
  ParsedNumber result;
  if (read_plain_number(text, result)) return result;
  return NumberScan(text).run(false);
}

ParsedNumber STRparse_number(STR text) {
  ParsedNumber result;
  if (read_plain_number(text, result)) return result;
  return NumberScan(text).run(true);
}

ParsedNumber STRparse_number2(STR text) {
  ParsedNumber parsed = STRparse_number(text);
  if (parsed.is_integer) parsed.real = parsed.integer;
  return parsed;
}

double stf(STR text, std::optional<std::size_t>* stop) {
  const ParsedNumber parsed = stfori(text);
  if (stop) *stop = parsed.stop;
  return parsed.is_integer ? parsed.integer : parsed.real;
}

bool numform(STR text) {
  std::size_t at = 0;
  const std::size_t n = text.size();
  while (at < n && is_blank(text[at])) ++at;
  if (at < n && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t zeros_start = at;
  while (at < n && text[at] == '0') ++at;
  const std::size_t integer_start = at;
  while (at < n && is_digit(text[at])) ++at;
  const auto significant = static_cast<std::int64_t>(at - integer_start);
  bool any_digit = at > zeros_start;
  const STR point = decimal_point();
  if (text.substr(at, point.size()) == point) {
    at += point.size();
    while (at < n && is_digit(text[at])) {
      any_digit = true;
      ++at;
    }
  }
  if (!any_digit) return false;
  std::int64_t exponent = 0;
  if (at < n && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < n && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int digits = 0;
    for (; digits < 3 && at < n && is_digit(text[at]); ++digits)
      exponent = exponent * 10 + (text[at++] - '0');
    if (digits == 0) return false;
    if (negative) exponent = -exponent;
  }
  while (at < n && is_blank(text[at])) ++at;
  if (at != n) return false;
  if (exponent >= 0) return (significant >= 1 ? exponent + significant - 1 : exponent) < 308;
  return exponent + significant + (significant == 0 ? 1 : 0) >= -305;
}

IntForm intform(STR text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t digits = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return {at > digits && at == text.size(), at};
}

std::int32_t STRtoi(STR text) { return static_cast<std::int32_t>(read_digits<std::uint32_t>(text)); }
std::int32_t STRtoint_prefix(STR text) { return STRtoi(text); }
std::int64_t STRtoll(STR text) { return static_cast<std::int64_t>(read_digits<std::uint64_t>(text)); }
std::int64_t STRtol64(STR text) { return STRtoll(text); }
std::int64_t STRtonumber(STR text, bool wide) { return wide ? STRtoll(text) : STRtoi(text); }

std::int64_t atonumber(const char* text) {
  if (!text) return 0;
  // The C library's space class, without its locale: blank, \t, \n, \v, \f, \r.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return STRtoll(STR(text));
}

NumberText zeitoa(std::int32_t value) {
  const bool negative = value < 0;
  const auto magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return integer_text(magnitude, negative);
}

NumberText zeltoa(std::int32_t value) { return zeitoa(value); }

NumberText numbertoa(std::int64_t value) {
  const bool negative = value < 0;
  const auto magnitude =
      negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return integer_text(magnitude, negative);
}

void dtoa(double value, int precision, bool round, bool trim, std::string& out) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // A whole number of at most fifteen digits shows as its integer digits, with no fraction
  // left once trimmed.
  if (trim && std::fabs(value) < 1e15 && value == std::floor(value)) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value));
    out.append(text, r.ptr);
    return;
  }
  if (precision < 0) precision = 15;
  constexpr int count = ShownDigits::count;
  ShownDigits shown = shown_digits(std::fabs(value));
  // The digit after the last decimal kept rounds; when that is the sixteenth significant digit,
  // the rounding to fifteen digits has already done it.
  const int keep = precision + shown.exponent;
  if (round && !shown.zero && keep >= 0 && keep < count) shown.round_at(keep);

  const std::size_t start = out.size();
  const int e = shown.zero ? 0 : shown.exponent;
  const STR digits(shown.digit.data(), count);
  if (e > count) {
    out.append(digits);
    append_zeros(out, e - count);
  } else {
    if (e > 0)
      out.append(digits.substr(0, static_cast<std::size_t>(e)));
    else
      out += '0';
    // The fraction: the zeros that lead it, then the digits not yet shown, cut to the precision.
    const STR point = decimal_point();
    const std::size_t point_at = out.size();
    out += point;
    const int leading_zeros = std::min(precision, e < 0 ? -e : 0);
    append_zeros(out, leading_zeros);
    out.append(digits.substr(static_cast<std::size_t>(std::max(e, 0)),
                             static_cast<std::size_t>(precision - leading_zeros)));
    const std::size_t fraction_at = point_at + point.size();
    if (trim) {
      std::size_t end = out.size();
      while (end > fraction_at && out[end - 1] == '0') --end;
      out.resize(end);
    }
    if (out.size() == fraction_at) out.resize(point_at);  // no decimals shown: no point
  }
  const bool shows_zero = STR(out).substr(start).find_first_of("123456789") == STR::npos;
  if (value < 0 && !shows_zero) out.insert(start, 1, '-');
}

std::string dtoa(double value, int precision, bool round, bool trim) {
  std::string out;
  dtoa(value, precision, round, trim, out);
  return out;
}

std::optional<NumberText> dtoa_fixed(double value, int precision, bool round, bool trim) {
  (void)trim;  // the text has no fraction to trim
  if (!std::isfinite(value)) return std::nullopt;
  if (precision < 0) precision = 15;
  const ShownDigits shown = shown_digits(std::fabs(value));
  if (shown.zero || shown.exponent < ShownDigits::count) return std::nullopt;
  if (round && precision + shown.exponent < ShownDigits::count) return std::nullopt;
  const int sign = value < 0 ? 1 : 0;
  if (shown.exponent + sign > 16) return std::nullopt;
  NumberText text;
  for (int i = shown.exponent - 1; i >= 0; --i)
    text.push_front(i < ShownDigits::count ? shown.digit[i] : '0');
  if (sign) text.push_front('-');
  return text;
}

std::size_t bigger(std::string& buffer, std::size_t& capacity, std::size_t need) {
  if (capacity >= buffer.size() + need) return capacity;
  capacity = std::bit_ceil(need + capacity + 1);
  buffer.reserve(capacity);
  return capacity;
}

}  // namespace kestrune
