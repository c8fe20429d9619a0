#include <limits>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/values/decimal.h"
#include "vec/number_rules.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

/// A plain number operand; `storage` holds the long decimal text that `number.exact` views, so
/// it stays where it is made.
struct Scalar {
  ArithNumber number;
  std::string storage;

  Scalar() = default;
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;
};

/// Reads a VAR as a plain number; false when it is text that is not wholly a number.
bool read_scalar(const VAR& v, Scalar& s) {
  switch (v.type()) {
    case VarType::integer: s.number.integer = v.integer(); return true;
    case VarType::unassigned: return true;
    case VarType::number:
      s.number.is_integer = false;
      s.number.real = v.number();
      if (exact_mode()) {
        if (const auto fixed = dtoa_fixed(v.number(), settings().precision, true, true)) {
          s.storage = std::string(fixed->view());
          s.number.exact = s.storage;
        }
      }
      return true;
    default: break;
  }
  // A string is parsed where it lies; other kinds are loaded as text first.
  const LoadedText loaded = v.is_string() ? LoadedText::of_view(v.string(), false) : str_load(v);
  const ParsedNumber p = STRparse_number(loaded.view());
  if (p.stop) return false;
  s.number.is_integer = p.is_integer;
  s.number.integer = p.integer;
  s.number.real = p.real;
  if (!p.long_number.empty()) {
    s.storage = std::string(p.long_number);
    s.number.exact = s.storage;
  }
  return true;
}

VAR of_result(ArithResult r) {
  switch (r.kind) {
    case ArithResult::Kind::integer: return VAR::of_integer(r.integer);
    case ArithResult::Kind::real: return VAR::of_number(r.real);
    case ArithResult::Kind::text: break;
  }
  VAR v;
  v.store_string(std::move(r.text));
  return v;
}

VAR divide(const ArithNumber& x, const ArithNumber& y) {
  if (y.value() == 0) {
    warning(msg::division_by_zero);
    return VAR::of_integer(0);
  }
  return VAR::of_number(x.value() / y.value());
}

VAR scalar_arith(const ArithNumber& x, const ArithNumber& y, ArithOp op) {
  switch (op) {
    case ArithOp::add: return of_result(add_or_subtract(x, y, true));
    case ArithOp::subtract: return of_result(add_or_subtract(x, y, false));
    case ArithOp::multiply: return of_result(multiply(x, y));
    default: return divide(x, y);
  }
}

}  // namespace

VAR value_arith(const VAR& x, const VAR& y, ArithOp op) {
  if (op == ArithOp::float_divide) op = ArithOp::divide;
  if (x.type() == VarType::null || y.type() == VarType::null) return VAR::of_null();
  Scalar sx, sy;
  if (read_scalar(x, sx) && read_scalar(y, sy)) return scalar_arith(sx.number, sy.number, op);
  // An array: both operands as texts, element by element.
  const LoadedText tx = str_load(x);
  const LoadedText ty = str_load(y);
  VAR v;
  v.store_string(vec_arith({tx.view(), tx.reuse()}, {ty.view(), ty.reuse()}, op, settings().precision));
  return v;
}

}  // namespace kestrune
