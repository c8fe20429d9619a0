#include "base/values/decimal.h"

#include <cmath>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/collate.h"
#include "base/text/strings.h"

namespace kestrune {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A magnitude in limbs of nine decimal digits, least significant first, with no zero limb on
// top; zero has no limbs.
using Magnitude = std::vector<std::uint32_t>;
constexpr std::uint64_t limb_base = 1'000'000'000;
constexpr std::size_t limb_digits = 9;

struct Operand {
  bool negative = false;
  STR digits;  // without leading zeros; empty for zero
};

Operand read_operand(STR text) {
  Operand operand;
  if (!text.empty() && text.front() == '-') {
    operand.negative = true;
    text.remove_prefix(1);
  }
  while (text.size() > 1 && (text.front() == '0' || text.front() == '+')) text.remove_prefix(1);
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  text = text.substr(0, n);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  operand.digits = text;
  if (text.empty()) operand.negative = false;
  return operand;
}

Magnitude magnitude_of(STR digits) {
  Magnitude m;
  m.reserve(digits.size() / limb_digits + 1);
  for (std::size_t end = digits.size(); end > 0;) {
    const std::size_t start = end > limb_digits ? end - limb_digits : 0;
    std::uint32_t limb = 0;
    for (std::size_t i = start; i < end; ++i) limb = limb * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    m.push_back(limb);
    end = start;
  }
  return m;
}

void trim(Magnitude& m) {
  while (!m.empty() && m.back() == 0) m.pop_back();
}

std::string text_of(const Magnitude& m, bool negative) {
  if (m.empty()) return "0";
  std::string text;
  text.reserve(m.size() * limb_digits + 1);
  if (negative) text += '-';
  text += numbertoa(m.back()).view();
  for (std::size_t i = m.size() - 1; i-- > 0;) {
    const NumberText limb = numbertoa(m[i]);
    text.append(limb_digits - limb.size(), '0');
    text += limb.view();
  }
  return text;
}

int compare(const Magnitude& a, const Magnitude& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Magnitude add(const Magnitude& a, const Magnitude& b) {
  const Magnitude& longer = a.size() >= b.size() ? a : b;
  const Magnitude& shorter = a.size() >= b.size() ? b : a;
  Magnitude sum(longer.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    const std::uint64_t s = longer[i] + (i < shorter.size() ? shorter[i] : 0) + carry;
    sum[i] = static_cast<std::uint32_t>(s % limb_base);
    carry = s / limb_base;
  }
  sum[longer.size()] = static_cast<std::uint32_t>(carry);
  trim(sum);
  return sum;
}

// a - b, for a >= b.
Magnitude subtract(const Magnitude& a, const Magnitude& b) {
  Magnitude difference(a);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < difference.size(); ++i) {
    std::int64_t d = static_cast<std::int64_t>(difference[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    if (d < 0) d += static_cast<std::int64_t>(limb_base);
    difference[i] = static_cast<std::uint32_t>(d);
  }
  trim(difference);
  return difference;
}

Magnitude multiply(const Magnitude& a, const Magnitude& b) {
  if (a.empty() || b.empty()) return {};
  Magnitude product(a.size() + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint64_t cell = product[i + j] + static_cast<std::uint64_t>(a[i]) * b[j] + carry;
      product[i + j] = static_cast<std::uint32_t>(cell % limb_base);
      carry = cell / limb_base;
    }
    product[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  trim(product);
  return product;
}

Magnitude multiply_small(const Magnitude& a, std::uint32_t factor) {
  Magnitude product(a.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t cell = static_cast<std::uint64_t>(a[i]) * factor + carry;
    product[i] = static_cast<std::uint32_t>(cell % limb_base);
    carry = cell / limb_base;
  }
  product[a.size()] = static_cast<std::uint32_t>(carry);
  trim(product);
  return product;
}

Magnitude divide_small(const Magnitude& a, std::uint32_t divisor, std::uint32_t& remainder) {
  Magnitude quotient(a.size());
  std::uint64_t rest = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const std::uint64_t cell = rest * limb_base + a[i];
    quotient[i] = static_cast<std::uint32_t>(cell / divisor);
    rest = cell % divisor;
  }
  remainder = static_cast<std::uint32_t>(rest);
  trim(quotient);
  return quotient;
}

struct Division {
  Magnitude quotient;
  Magnitude remainder;
};

// Long division in limbs: each quotient limb is estimated from the top two limbs of the
// remaining dividend and the top limb of the divisor, normalised so that the estimate is at most
// two too large, and corrected by the next limb and, rarely, by adding the divisor back.
Division divide_long(const Magnitude& dividend, const Magnitude& divisor) {
  const std::uint32_t scale = static_cast<std::uint32_t>(limb_base / (divisor.back() + 1ull));
  Magnitude u = multiply_small(dividend, scale);
  const Magnitude v = multiply_small(divisor, scale);
  const std::size_t n = v.size();
  u.resize(dividend.size() + 1, 0);
  const std::size_t m = u.size() - n;
  Magnitude quotient(m, 0);
  const std::uint64_t top = v[n - 1];
  const std::uint64_t next = v[n - 2];
  for (std::size_t j = m; j-- > 0;) {
    const std::uint64_t numerator = u[j + n] * limb_base + u[j + n - 1];
    std::uint64_t estimate = numerator / top;
    std::uint64_t rest = numerator % top;
    while (estimate >= limb_base || estimate * next > rest * limb_base + u[j + n - 2]) {
      --estimate;
      rest += top;
      if (rest >= limb_base) break;
    }
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = estimate * v[i] + carry;
      carry = product / limb_base;
      std::int64_t d =
          static_cast<std::int64_t>(u[i + j]) - static_cast<std::int64_t>(product % limb_base) - borrow;
      borrow = d < 0;
      if (d < 0) d += static_cast<std::int64_t>(limb_base);
      u[i + j] = static_cast<std::uint32_t>(d);
    }
    std::int64_t d = static_cast<std::int64_t>(u[j + n]) - static_cast<std::int64_t>(carry) - borrow;
    if (d < 0) {
      // The estimate was one too large: add the divisor back.
      --estimate;
      std::uint64_t back = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t s = static_cast<std::uint64_t>(u[i + j]) + v[i] + back;
        u[i + j] = static_cast<std::uint32_t>(s % limb_base);
        back = s / limb_base;
      }
      d += static_cast<std::int64_t>(back);
    }
    u[j + n] = static_cast<std::uint32_t>(d);
    quotient[j] = static_cast<std::uint32_t>(estimate);
  }
  trim(quotient);
  u.resize(n);
  trim(u);
  std::uint32_t unused;
  return {quotient, divide_small(u, scale, unused)};
}

// For a non-zero divisor.
Division divide(const Magnitude& dividend, const Magnitude& divisor) {
  if (compare(dividend, divisor) < 0) return {{}, dividend};
  if (divisor.size() == 1) {
    std::uint32_t rest;
    Magnitude quotient = divide_small(dividend, divisor[0], rest);
    Magnitude remainder;
    if (rest != 0) remainder.push_back(rest);
    return {quotient, remainder};
  }
  return divide_long(dividend, divisor);
}

struct Signed {
  Magnitude magnitude;
  bool negative = false;
};

Signed signed_add(const Magnitude& a, bool a_negative, const Magnitude& b, bool b_negative) {
  if (a_negative == b_negative) return {add(a, b), a_negative};
  const int order = compare(a, b);
  if (order == 0) return {};
  if (order > 0) return {subtract(a, b), a_negative};
  return {subtract(b, a), b_negative};
}

std::string signed_text(const Signed& s) { return text_of(s.magnitude, s.negative); }

}  // namespace

std::string str_arith(STR left, STR right, DecimalOp op) {
  const Operand x = read_operand(left);
  const Operand y = read_operand(right);
  const Magnitude a = magnitude_of(x.digits);
  const Magnitude b = magnitude_of(y.digits);
  switch (op) {
    case DecimalOp::add: return signed_text(signed_add(a, x.negative, b, y.negative));
    case DecimalOp::subtract: return signed_text(signed_add(a, x.negative, b, !y.negative));
    case DecimalOp::multiply: return text_of(multiply(a, b), x.negative != y.negative);
    case DecimalOp::divide:
    case DecimalOp::remainder: break;
  }
  if (b.empty()) {
    warning(msg::division_by_zero);
    return "0";
  }
  Division d = divide(a, b);
  if (op == DecimalOp::remainder) return text_of(d.remainder, x.negative);
  if (compare(add(d.remainder, d.remainder), b) >= 0) d.quotient = add(d.quotient, Magnitude{1});
  return text_of(d.quotient, x.negative != y.negative);
}

int strnum_cmp(STR left, STR right) {
  const Operand x = read_operand(left);
  const Operand y = read_operand(right);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int order = 0;
  if (x.digits.size() != y.digits.size())
    order = x.digits.size() < y.digits.size() ? -1 : 1;
  else if (const int c = x.digits.compare(y.digits); c != 0)
    order = c < 0 ? -1 : 1;
  return x.negative ? -order : order;
}

STR strnum_abs(STR text) { return text.starts_with('-') ? text.substr(1) : text; }

std::string strnum_negate(STR text) {
  STR body = text;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (!body.empty() && body.find_first_not_of('0') == STR::npos) return "0";
  if (text.starts_with('-')) return std::string(text.substr(1));
  std::string negated = "-";
  negated += text.starts_with('+') ? text.substr(1) : text;
  return negated;
}

int strnum_is_long(STR text) {
  if (settings().exact_digits <= 15) return 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != STR::npos) return 1;
  const std::size_t first = text.find_first_not_of('0');
  const std::size_t digits = first == STR::npos ? 0 : text.size() - first;
  return digits <= static_cast<std::size_t>(settings().exact_digits) ? 0 : 1;
}

namespace {

// Calls `visit` with each element of a list; elements end at any byte of 0xF7 or above. An empty
// list has no elements.
template <class Visit>
void for_each_element(STR list, Visit&& visit) {
  if (list.empty()) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || static_cast<unsigned char>(list[i]) >= 0xF7) {
      visit(list.substr(start, i - start));
      start = i + 1;
    }
  }
}

bool is_null_element(STR element) { return element.size() == 1 && element == sql_null_text(); }

// An element as the numeric aggregates read it: nothing when it is to be skipped.
std::optional<ParsedNumber> numeric_element(STR element, bool warn, const Message& complaint) {
  if (is_null_element(element)) return std::nullopt;
  ParsedNumber parsed = STRparse_number(element);
  if (!element.empty() && !parsed.stop) return parsed;
  if (warn) {
    warning(complaint, element);
    return std::nullopt;
  }
  ParsedNumber zero;
  zero.is_integer = true;
  return zero;
}

double value_of(const ParsedNumber& p) { return p.is_integer ? p.integer : p.real; }

}  // namespace

ListMinimum list_sum_int(STR list, bool warn) {
  ListMinimum result;
  result.none = !list.empty() || warn;
  bool taken = false;
  for_each_element(list, [&](STR element) {
    const std::optional<ParsedNumber> p = numeric_element(element, warn, msg::minimum_not_numeric);
    if (!p) return;
    const double current = result.is_integer ? result.integer : result.real;
    if (!taken || value_of(*p) < current) {
      result.is_integer = p->is_integer;
      result.integer = p->is_integer ? p->integer : 0;
      result.real = p->is_integer ? 0 : p->real;
    }
    taken = true;
    result.none = false;
  });
  return result;
}

ListMaximum list_sum_real(STR list, bool warn) {
  ListMaximum result;
  result.none = !list.empty() || warn;
  bool taken = false;
  for_each_element(list, [&](STR element) {
    const std::optional<ParsedNumber> p = numeric_element(element, warn, msg::maximum_not_numeric);
    if (!p) return;
    if (!taken || value_of(*p) > result.value) result.value = value_of(*p);
    taken = true;
    result.none = false;
  });
  return result;
}

namespace {

ListExtreme collating_extreme(STR list, int wanted_sign) {
  ListExtreme result;
  result.none = !list.empty();
  bool taken = false;
  for_each_element(list, [&](STR element) {
    if (is_null_element(element)) return;
    if (!taken || comp(element, result.value, Justify::left) == wanted_sign) result.value.assign(element);
    taken = true;
    result.none = false;
  });
  return result;
}

}  // namespace

ListExtreme list_min(STR list) { return collating_extreme(list, -1); }
ListExtreme list_max(STR list) { return collating_extreme(list, 1); }

namespace {

// Integers at least this large in magnitude, given as long numbers, leave the exact range of
// the double sum.
constexpr double exact_threshold = 499'999'999'999'999.0;
// A double sum this large is continued as decimal text in extended precision.
constexpr double double_sum_limit = 999'997'852'516'352.0;
constexpr std::int64_t integer_sum_limit = 1'073'741'823;

bool extended_precision() { return settings().exact_digits > 15; }

// The exact integer text of a double, when it is a whole number that a 64-bit integer holds.
std::optional<std::string> whole_text(double value) {
  if (value != std::floor(value) || std::fabs(value) >= 0x1p63) return std::nullopt;
  return std::string(numbertoa(static_cast<std::int64_t>(value)).view());
}

// A number in one of the three forms that an aggregate passes through.
class Accumulator {
 public:
  enum class Form { integer, real, decimal };

  Form form() const { return form_; }
  const std::string& text() const { return text_; }
  double value() const {
    if (form_ == Form::integer) return static_cast<double>(integer_);
    if (form_ == Form::real) return real_;
    return stf(text_);
  }
  // The exact text of the number, when it has one.
  std::optional<std::string> exact_text() const {
    if (form_ == Form::decimal) return text_;
    if (form_ == Form::integer) return std::string(numbertoa(integer_).view());
    return whole_text(real_);
  }

  void set_integer(std::int64_t v) { form_ = Form::integer, integer_ = v; }
  void set_real(double v) { form_ = Form::real, real_ = v; }
  void set_text(std::string v) { form_ = Form::decimal, text_ = std::move(v); }

  // The element as a number of its own: decimal text when it is to stay exact.
  static Accumulator of(const ParsedNumber& p, bool exact) {
    Accumulator a;
    if (exact)
      a.set_text(std::string(p.long_number));
    else if (p.is_integer)
      a.set_integer(p.integer);
    else
      a.set_real(p.real);
    return a;
  }

  void add(const Accumulator& element, bool escalate);

 private:
  Form form_ = Form::integer;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

void Accumulator::add(const Accumulator& element, bool escalate) {
  if (form_ == Form::decimal || element.form_ == Form::decimal) {
    const std::optional<std::string> mine = exact_text();
    const std::optional<std::string> theirs = element.exact_text();
    if (mine && theirs) {
      set_text(str_arith(*mine, *theirs, DecimalOp::add));
      return;
    }
    set_real(value() + element.value());  // a fraction ends the exact sum
    return;
  }
  if (form_ == Form::integer && element.form_ == Form::integer && std::llabs(integer_) < integer_sum_limit &&
      std::llabs(element.integer_) < integer_sum_limit) {
    integer_ += element.integer_;
    return;
  }
  set_real(value() + element.value());
  if (escalate && extended_precision() && std::fabs(real_) >= double_sum_limit) {
    if (std::optional<std::string> whole = whole_text(real_)) set_text(std::move(*whole));
  }
}

// Numeric order across the forms: decimal texts by `strnum_cmp` where both sides are whole.
int order(const Accumulator& a, const Accumulator& b) {
  if (a.form() == Accumulator::Form::decimal || b.form() == Accumulator::Form::decimal) {
    const std::optional<std::string> x = a.exact_text();
    const std::optional<std::string> y = b.exact_text();
    if (x && y) return strnum_cmp(*x, *y);
  }
  const double x = a.value();
  const double y = b.value();
  return x < y ? -1 : x > y ? 1 : 0;
}

const Message& complaint_for(int code) {
  if (code == set_function::minimum) return msg::minimum_not_numeric;
  if (code == set_function::maximum) return msg::maximum_not_numeric;
  if (code == set_function::average || code == set_function::average_alias) return msg::average_not_numeric;
  return msg::sum_not_numeric;
}

}  // namespace

SetResult num_parse(STR list, int code, bool no_escalation, bool warn) {
  SetResult result;
  result.none = !(code == 0 && list.empty());
  const bool extreme = code == set_function::minimum || code == set_function::maximum;
  const int wanted = code == set_function::minimum ? -1 : 1;
  Accumulator acc;
  bool taken = false;
  for_each_element(list, [&](STR element) {
    const std::optional<ParsedNumber> p = numeric_element(element, warn, complaint_for(code));
    if (!p) return;
    ++result.count;
    result.none = false;
    const bool exact = !no_escalation && !p->long_number.empty() && std::fabs(p->real) >= exact_threshold;
    const Accumulator number = Accumulator::of(*p, exact);
    if (code == set_function::count) {
      // counting only
    } else if (extreme) {
      if (!taken || order(number, acc) == wanted) acc = number;
    } else {
      acc.add(number, !no_escalation);
    }
    taken = true;
  });
  if (code == set_function::count) {
    result.value = result.count;
  } else if (acc.form() == Accumulator::Form::decimal) {
    result.exact = acc.text();
  } else {
    result.value = acc.value();
  }
  return result;
}

namespace {
InputConversion the_input_conversion = nullptr;
}  // namespace

void set_input_conversion(InputConversion conversion) { the_input_conversion = conversion; }

std::optional<std::string> do_iconv(STR text) {
  if (!the_input_conversion) return std::nullopt;
  int status = 0;
  return the_input_conversion(text, "MD0", status);
}

}  // namespace kestrune
