#include <limits>

#include "base/decimal.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "base/number.h"
#include "base/settings.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

bool exact_mode() { return settings().exact_digits > 15; }

/// A plain number operand: an integer, a double, and in exact mode its long decimal text.
struct Scalar {
  bool is_integer = true;
  std::int32_t integer = 0;
  double real = 0;
  std::string exact;

  double value() const { return is_integer ? integer : real; }
  std::string text() const { return exact.empty() ? std::string(zeitoa(integer).view()) : exact; }
  bool exact_partner() const { return is_integer || !exact.empty(); }
};

/// Reads a text that is wholly a number into `s`.
bool scalar_of_text(STR text, Scalar& s) {
  const ParsedNumber p = STRparse_number(text);
  if (p.stop) return false;
  s.is_integer = p.is_integer;
  s.integer = p.integer;
  s.real = p.real;
  s.exact = p.long_number;
  return true;
}

/// Reads a VAR as a plain number into `s`; false when it is text that is not wholly a number.
bool scalar_of(const VAR& v, Scalar& s) {
  switch (v.type()) {
    case VarType::integer: s.integer = v.integer(); return true;
    case VarType::unassigned: return true;
    case VarType::number:
      s.is_integer = false;
      s.real = v.number();
      if (exact_mode())
        if (const auto fixed = dtoa_fixed(v.number(), settings().precision, true, true))
          s.exact = fixed->view();
      return true;
    default: break;
  }
  // A string is parsed where it lies; another kind's text is made for it.
  if (v.is_string()) return scalar_of_text(v.string(), s);
  const LoadedText text = str_load(v);
  return scalar_of_text(text.view(), s);
}

VAR of_text(std::string text) {
  VAR v;
  v.store_string(std::move(text));
  return v;
}

VAR add_or_subtract(const Scalar& x, const Scalar& y, bool add) {
  if (x.is_integer && y.is_integer) {
    const std::int64_t r = add ? std::int64_t{x.integer} + y.integer : std::int64_t{x.integer} - y.integer;
    if (r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())
      return VAR::of_integer(static_cast<std::int32_t>(r));
    return VAR::of_number(static_cast<double>(r));
  }
  if (exact_mode() &&
      ((x.exact.size() > 14 && y.exact_partner()) || (y.exact.size() > 14 && x.exact_partner())))
    return of_text(str_arith(x.text(), y.text(), add ? DecimalOp::add : DecimalOp::subtract));
  return VAR::of_number(add ? x.value() + y.value() : x.value() - y.value());
}

VAR multiply(const Scalar& x, const Scalar& y) {
  if (x.is_integer && y.is_integer) {
    if (x.integer >= 0 && x.integer <= 32767 && y.integer >= 0 && y.integer <= 32767)
      return VAR::of_integer(x.integer * y.integer);
    if (exact_mode()) return of_text(str_arith(x.text(), y.text(), DecimalOp::multiply));
    return VAR::of_number(x.value() * y.value());
  }
  if (exact_mode() && ((!x.exact.empty() && y.exact_partner()) || (!y.exact.empty() && x.exact_partner())))
    return of_text(str_arith(x.text(), y.text(), DecimalOp::multiply));
  return VAR::of_number(x.value() * y.value());
}

VAR divide(const Scalar& x, const Scalar& y) {
  if (y.value() == 0) {
    warning(msg::division_by_zero);
    return VAR::of_integer(0);
  }
  return VAR::of_number(x.value() / y.value());
}

VAR scalar_arith(const Scalar& x, const Scalar& y, ArithOp op) {
  switch (op) {
    case ArithOp::add: return add_or_subtract(x, y, true);
    case ArithOp::subtract: return add_or_subtract(x, y, false);
    case ArithOp::multiply: return multiply(x, y);
    default: return divide(x, y);
  }
}

}  // namespace

VAR value_arith(const VAR& x, const VAR& y, ArithOp op) {
  if (op == ArithOp::float_divide) op = ArithOp::divide;
  if (x.type() == VarType::null || y.type() == VarType::null) return VAR::of_null();
  Scalar sx;
  Scalar sy;
  if (scalar_of(x, sx) && scalar_of(y, sy)) return scalar_arith(sx, sy, op);
  // An array: both operands as texts, element by element.
  const LoadedText tx = str_load(x);
  const LoadedText ty = str_load(y);
  return of_text(vec_arith({tx.view(), tx.reuse()}, {ty.view(), ty.reuse()}, op, settings().precision));
}

}  // namespace kestrune
