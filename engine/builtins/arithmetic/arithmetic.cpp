// The arithmetic operators and the numeric functions that round, truncate, convert and take
// remainders. Two integers are computed in 32 bits without allocating; a result that overflows
// becomes a float; long numbers are carried as exact decimal texts when exact arithmetic is on.

#include <bit>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/values/decimal.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

using Form = NumberOperand::Form;

double value_of(const NumberOperand& n) { return n.form == Form::integer ? n.integer : n.floating; }

bool is_integer(const NumberOperand& n) { return n.form == Form::integer; }

// The decimal text an operand takes part in exact arithmetic with: an integer's digits or the
// exact text; a float without exact text has none.
std::optional<std::string> decimal_text(const NumberOperand& n) {
  if (n.form == Form::integer) return std::string(zeitoa(n.integer).view());
  if (n.form == Form::exact) return n.exact;
  return std::nullopt;
}

bool long_exact(const NumberOperand& n) { return n.form == Form::exact && n.exact.size() > 14; }
bool has_decimal_text(const NumberOperand& n) { return n.form == Form::integer || n.form == Form::exact; }

// Exact arithmetic applies when one operand is a long exact text and the other has a text too.
bool takes_exact_path(const NumberOperand& a, const NumberOperand& b) {
  return (long_exact(a) && has_decimal_text(b)) || (long_exact(b) && has_decimal_text(a));
}

std::string exact_result(const NumberOperand& a, const NumberOperand& b, DecimalOp op) {
  return str_arith(*decimal_text(a), *decimal_text(b), op);
}

// The two number operands of a binary operator; nothing, with the null value stored, when
// either is null (the right one is then not read when the left is null).
struct Operands {
  NumberOperand a;
  NumberOperand b;
  VAR* out;
};

std::optional<Operands> read_numbers() {
  NumberOperand a = number_coercion(next_operand());
  if (a.is_null()) {
    skip_operands(1);
    store_null_result(next_operand());
    return std::nullopt;
  }
  NumberOperand b = number_coercion(next_operand());
  VAR& out = next_operand();
  if (b.is_null()) {
    store_null_result(out);
    return std::nullopt;
  }
  return Operands{std::move(a), std::move(b), &out};
}

struct Floats {
  double a;
  double b;
  VAR* out;
};

std::optional<Floats> read_floats() {
  const VAR& left = next_operand();
  if (null_ends_handler(left, 1)) return std::nullopt;
  const double a = float_coercion(left);
  const VAR& right = next_operand();
  VAR& out = next_operand();
  if (right.type() == VarType::null) {
    store_null_result(out);
    return std::nullopt;
  }
  return Floats{a, float_coercion(right), &out};
}

// Whether a fraction f lies just below 1: in the plain form when 1 - f is below the comparison
// tolerance, in the PRECISION form (the opcode's variant) when it is below 10^-PRECISION.
bool nearly_whole(double fraction) {
  const double t = 1 - fraction;
  if (opcode_variant()) return std::pow(10.0, -settings().precision) > t;
  const auto high_word = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(t) >> 32);
  return (high_word & 0x7FF00000u) < settings().toosmall;
}

bool has_fraction(double x) { return x != std::trunc(x); }

// The dividend that REM and MODP give back for a zero divisor: a float, or, for a long number
// carried as exact text, that text, which a double would round.
void store_number_as_float(VAR& out, const NumberOperand& n) {
  if (exact_arithmetic() && long_exact(n)) return store_text_result(out, STR(n.exact));
  store_float_result(out, value_of(n));
}

void store_whole(VAR& out, double value) {
  if (value >= -999999999 && value <= 999999999) {
    store_integer_result(out, static_cast<std::int32_t>(value));
  } else {
    store_float_result(out, value);
  }
}

// Two integer operands, the common case, are taken straight from the variable table: no
// coercion, no operand record. The output is the third operand word.
struct IntegerPair {
  std::int32_t a;
  std::int32_t b;
};

inline std::optional<IntegerPair> integer_operands() {
  const VAR& left = *Vartab[pc[0]];
  const VAR& right = *Vartab[pc[1]];
  if (left.type() != VarType::integer || right.type() != VarType::integer) return std::nullopt;
  return IntegerPair{left.integer(), right.integer()};
}

inline VAR& integer_output() {
  VAR& out = *Vartab[pc[2]];
  pc += 3;
  return out;
}

void add_or_subtract(bool subtract) {
  if (const std::optional<IntegerPair> ints = integer_operands()) {
    std::int32_t result;
    const bool overflow = subtract ? __builtin_sub_overflow(ints->a, ints->b, &result)
                                   : __builtin_add_overflow(ints->a, ints->b, &result);
    VAR& out = integer_output();
    if (!overflow) return store_integer_result(out, result);
    const double a = ints->a, b = ints->b;
    return store_float_result(out, subtract ? a - b : a + b);
  }
  std::optional<Operands> ops = read_numbers();
  if (!ops) return;
  const NumberOperand& a = ops->a;
  const NumberOperand& b = ops->b;
  if (is_integer(a) && is_integer(b)) {
    std::int32_t result;
    const bool overflow = subtract ? __builtin_sub_overflow(a.integer, b.integer, &result)
                                   : __builtin_add_overflow(a.integer, b.integer, &result);
    if (!overflow) return store_integer_result(*ops->out, result);
  } else if (exact_arithmetic() && takes_exact_path(a, b)) {
    return store_text_result(*ops->out, exact_result(a, b, subtract ? DecimalOp::subtract : DecimalOp::add));
  }
  store_float_result(*ops->out, subtract ? value_of(a) - value_of(b) : value_of(a) + value_of(b));
}

bool small_natural(std::int32_t n) { return n >= 0 && n <= 32767; }

// The sign-changing functions: the integer -2147483648 has no 32-bit negation and becomes the
// float 2147483648, as an overflowing sum does.
void negate_or_abs(bool absolute) {
  NumberOperand x = number_coercion(next_operand());
  VAR& out = next_operand();
  switch (x.form) {
    case Form::null: return store_null_result(out);
    case Form::integer:
      if (x.integer == INT_MIN) return store_float_result(out, 2147483648.0);
      if (absolute) return store_integer_result(out, x.integer < 0 ? -x.integer : x.integer);
      return store_integer_result(out, -x.integer);
    case Form::exact:
      if (exact_arithmetic() && x.exact.size() > 14) {
        STR text = x.exact;
        if (text.front() == '-') return store_text_result(out, text.substr(1));
        if (absolute) return store_text_result(out, text);
        if (text.front() == '+') text.remove_prefix(1);
        return store_text_result(out, "-" + std::string(text));
      }
      break;
    case Form::floating: break;
  }
  store_float_result(out, absolute ? std::fabs(x.floating) : -x.floating);
}

// The remainder of two whole numbers is exact; otherwise the quotient's fraction is tested, so
// that 0.3 MOD 0.1 is 0 and not a tiny leftover of rounding.
// A zero divisor is decided before the exact path, so that REM gives its dividend, and MOD its
// warning and 0, whatever the length of the numbers.
void remainder(bool is_rem) {
  std::optional<Operands> ops = read_numbers();
  if (!ops) return;
  VAR& out = *ops->out;
  if (value_of(ops->b) == 0) {
    if (is_rem) return store_number_as_float(out, ops->a);
    warning(msg::division_by_zero);
    return store_integer_result(out, 0);
  }
  if (exact_arithmetic() && takes_exact_path(ops->a, ops->b)) {
    return store_text_result(out, exact_result(ops->a, ops->b, DecimalOp::remainder));
  }
  const double a = value_of(ops->a);
  const double b = value_of(ops->b);
  if (!has_fraction(a) && !has_fraction(b)) return store_float_result(out, std::fmod(a, b) + 0.0);
  const double q = a / b;
  const double whole = std::trunc(q);
  if (nearly_whole(q - whole)) return store_integer_result(out, 0);
  store_float_result(out, a - whole * b);
}

bool negative_text(STR text) { return !text.empty() && text.front() == '-'; }

// MODP takes the divisor's sign on both paths. A remainder that rounding left just below a
// whole number is rounded to it, and one that reaches the divisor is 0.
void positive_remainder() {
  std::optional<Operands> ops = read_numbers();
  if (!ops) return;
  VAR& out = *ops->out;
  if (value_of(ops->a) == 0 || value_of(ops->b) == 0) return store_number_as_float(out, ops->a);
  if (exact_arithmetic() && takes_exact_path(ops->a, ops->b)) {
    const std::string divisor = *decimal_text(ops->b);
    std::string r = exact_result(ops->a, ops->b, DecimalOp::remainder);
    if (r != "0" && negative_text(r) != negative_text(divisor)) r = str_arith(r, divisor, DecimalOp::add);
    return store_text_result(out, std::move(r));
  }
  const double a = value_of(ops->a);
  const double b = value_of(ops->b);
  double v;
  if (!has_fraction(a) && !has_fraction(b)) {
    v = std::fmod(a, b);
    if (v != 0 && (v < 0) != (b < 0)) v += b;
  } else if ((a < 0) != (b < 0) && std::fabs(a) < std::fabs(b)) {
    v = a + b;
  } else {
    v = a - std::floor(a / b) * b;
  }
  if (has_fraction(v)) {
    const double magnitude = std::fabs(v);
    if (!nearly_whole(magnitude - std::trunc(magnitude))) return store_float_result(out, v);
    v = std::round(v);
    return store_whole(out, std::fabs(v) >= std::fabs(b) ? 0 : v + 0.0);
  }
  store_float_result(out, std::fabs(v) >= std::fabs(b) ? 0 : v + 0.0);
}

}  // namespace

void op_add() { add_or_subtract(false); }
void op_sub() { add_or_subtract(true); }

void op_mul() {
  if (const std::optional<IntegerPair> ints = integer_operands();
      ints && small_natural(ints->a) && small_natural(ints->b)) {
    return store_integer_result(integer_output(), ints->a * ints->b);
  }
  std::optional<Operands> ops = read_numbers();
  if (!ops) return;
  const NumberOperand& a = ops->a;
  const NumberOperand& b = ops->b;
  VAR& out = *ops->out;
  if (is_integer(a) && is_integer(b)) {
    if (small_natural(a.integer) && small_natural(b.integer))
      return store_integer_result(out, a.integer * b.integer);
    if (exact_arithmetic()) return store_text_result(out, exact_result(a, b, DecimalOp::multiply));
  } else if (exact_arithmetic() && (a.form == Form::exact || b.form == Form::exact) && has_decimal_text(a) &&
             has_decimal_text(b)) {
    return store_text_result(out, exact_result(a, b, DecimalOp::multiply));
  }
  store_float_result(out, value_of(a) * value_of(b));
}

void op_div() {
  std::optional<Floats> ops = read_floats();
  if (!ops) return;
  if (ops->b == 0) {
    warning(msg::division_by_zero);
    return store_integer_result(*ops->out, 0);
  }
  store_float_result(*ops->out, ops->a / ops->b);
}

void op_negate() { negate_or_abs(false); }
void op_abs() { negate_or_abs(true); }

void op_int() {
  const VAR& operand = next_operand();
  VAR& out = next_operand();
  switch (operand.type()) {
    case VarType::null: return store_null_result(out);
    case VarType::integer: return store_integer_result(out, operand.integer());
    case VarType::string: {
      const ParsedNumber parsed = stfori(operand.string());
      if (!operand.string().empty() && parsed.is_integer && !parsed.stop) {
        return store_integer_result(out, parsed.integer);
      }
      break;
    }
    default: break;
  }
  double x = float_coercion(operand);
  if (x == 0) return store_integer_result(out, 0);
  // Move x away from zero by an allowance for the error of its last digit, so that
  // 2.9999999999999996 counts as 3.
  double allowance;
  if (opcode_variant()) {
    allowance = 5 * std::pow(10.0, -1 - settings().precision);
  } else {
    allowance = 5e-16;
    double scaled = std::fabs(x);
    for (int digits = 0; scaled >= 1 && digits < 15; ++digits) {
      allowance *= 10;
      scaled /= 10;
    }
  }
  x = std::trunc(x > 0 ? x + allowance : x - allowance);
  store_whole(out, x + 0.0);
}

void op_fix() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const double x = float_coercion(operand);
  store_text_result(next_operand(), dtoa(x, settings().precision, true, true));
}

void op_fix2() {
  const VAR& x = next_operand();
  const bool x_null = x.type() == VarType::null;
  const double value = x_null ? 0 : float_coercion(x);
  const std::int32_t places = integer_not_null(next_operand());
  const std::int32_t mode = integer_not_null(next_operand());
  VAR& out = next_operand();
  if (x_null) return store_null_result(out);
  store_text_result(out, dtoa(value, places > 0 ? places : settings().precision, mode == 0, true));
}

void op_real() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const double x = float_coercion(operand);
  store_float_result(next_operand(), x);
}

void op_fflt() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%.13G", float_coercion(operand));
  store_text_result(next_operand(), STR(text, static_cast<std::size_t>(length)));
}

// REM is MOD with the dividend, not a warning, for a zero divisor.
void op_mod() { remainder(opcode_number() == 420); }
void op_rem() { op_mod(); }

void op_modp() { positive_remainder(); }

void op_quotient() {
  std::optional<Floats> ops = read_floats();
  if (!ops) return;
  const double a = ops->a;
  const double b = ops->b;
  if (b == 0) {
    warning(msg::division_by_zero);
    return store_integer_result(*ops->out, 0);
  }
  const double q = a / b;
  double whole = std::trunc(q);
  if (nearly_whole(q - whole) && a - whole * b > b) whole += 1;
  store_float_result(*ops->out, whole + 0.0);
}

void op_power() {
  std::optional<Floats> ops = read_floats();
  if (!ops) return;
  const double a = ops->a;
  const double b = ops->b;
  errno = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  const double result = std::pow(a, b);
  const bool range = errno == ERANGE || std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO) || std::isinf(result) ||
                     (result == 0 && a != 0 && std::fetestexcept(FE_UNDERFLOW));
  const bool domain = errno == EDOM || std::isnan(result);
  VAR& out = *ops->out;
  if (range) {
    warning(msg::maths_range_error);
    return store_float_result(out, 0);
  }
  if (domain) {
    if (a == 0 && b == 0) return store_float_result(out, 1);
    if (a < 0) {
      warning(msg::power_negative_base);
      return store_float_result(out, std::pow(-a, b));
    }
    warning(msg::power_domain_error);
    return store_float_result(out, 0);
  }
  if (a != 0 && result == 0) {
    warning(msg::maths_result_vanished);
    return store_float_result(out, 0);
  }
  store_float_result(out, result);
}

}  // namespace kestrune
