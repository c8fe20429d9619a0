#include "vec/number_rules.h"

#include <limits>

#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/values/decimal.h"

namespace kestrune::vec_detail {
namespace {

ArithResult of_integer(std::int32_t v) {
  ArithResult r;
  r.integer = v;
  return r;
}

ArithResult of_real(double v) {
  ArithResult r;
  r.kind = ArithResult::Kind::real;
  r.real = v;
  return r;
}

ArithResult of_text(std::string text) {
  ArithResult r;
  r.kind = ArithResult::Kind::text;
  r.text = std::move(text);
  return r;
}

/// The operand's text for decimal-string arithmetic: its exact text, or an integer's decimal.
std::string decimal_text(const ArithNumber& n) {
  if (!n.exact.empty()) return std::string(n.exact);
  return std::string(zeitoa(n.integer).view());
}

ArithResult exact(const ArithNumber& x, const ArithNumber& y, DecimalOp op) {
  return of_text(str_arith(decimal_text(x), decimal_text(y), op));
}

bool small_natural(std::int32_t n) { return n >= 0 && n <= 32767; }

}  // namespace

bool exact_mode() { return settings().exact_digits > 15; }

ArithResult add_or_subtract(const ArithNumber& x, const ArithNumber& y, bool add) {
  if (x.is_integer && y.is_integer) {
    const std::int64_t r = add ? std::int64_t{x.integer} + y.integer : std::int64_t{x.integer} - y.integer;
    if (r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())
      return of_integer(static_cast<std::int32_t>(r));
    return of_real(static_cast<double>(r));
  }
  if (exact_mode() &&
      ((x.exact.size() > 14 && y.exact_partner()) || (y.exact.size() > 14 && x.exact_partner())))
    return exact(x, y, add ? DecimalOp::add : DecimalOp::subtract);
  return of_real(add ? x.value() + y.value() : x.value() - y.value());
}

ArithResult multiply(const ArithNumber& x, const ArithNumber& y) {
  if (x.is_integer && y.is_integer) {
    if (small_natural(x.integer) && small_natural(y.integer)) return of_integer(x.integer * y.integer);
    if (exact_mode()) return exact(x, y, DecimalOp::multiply);
    return of_real(x.value() * y.value());
  }
  if (exact_mode() && ((!x.exact.empty() && y.exact_partner()) || (!y.exact.empty() && x.exact_partner())))
    return exact(x, y, DecimalOp::multiply);
  return of_real(x.value() * y.value());
}

}  // namespace kestrune::vec_detail
