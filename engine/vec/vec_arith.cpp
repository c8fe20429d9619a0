#include <algorithm>
#include <cmath>
#include <limits>

#include "base/decimal.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "base/number.h"
#include "base/settings.h"
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

/// Ends the walk of an operand like its end.
constexpr char operand_end = '\xFF';

bool exact_mode() { return settings().exact_digits > 15; }

/// A number as the engine holds it for one operand.
struct Number {
  bool is_integer = true;
  bool null = false;
  std::int32_t integer = 0;
  double real = 0;
  STR exact;  // the decimal text of a long integer, in exact mode

  double value() const { return is_integer ? integer : real; }
  bool has_exact() const { return !exact.empty(); }
  static Number of_integer(std::int32_t v) {
    Number n;
    n.integer = v;
    return n;
  }
};

class Operand {
 public:
  Operand(VecOperand operand, ArithOp op, bool divisor)
      : text_(operand.text), reuse_(operand.reuse), op_(op), divisor_(divisor) {
    parse();
  }

  const Number& number() const { return number_; }
  char delimiter() const { return delimiter_; }

  void move_on() {
    position_ = next_;
    parse();
  }
  /// What the operand counts as while the other one moves past it.
  void stay() {
    if (reuse_) return;
    number_ = Number::of_integer(op_ == ArithOp::divide && divisor_ ? 1 : 0);
  }

 private:
  void parse() {
    const std::size_t end = element_end(text_, position_);
    const STR element = text_.substr(position_, end - position_);
    if (end == text_.size()) {
      delimiter_ = operand_end;
      next_ = end;
    } else {
      delimiter_ = text_[end];
      next_ = end + 1;
    }
    number_ = parse_element(element);
  }

  Number parse_element(STR element) const {
    if (element.empty()) return Number::of_integer(0);
    if (is_null_element(element)) {
      Number n;
      n.null = true;
      n.is_integer = false;
      return n;
    }
    const bool keep_exact = exact_mode() && op_ != ArithOp::divide;
    const ParsedNumber p = keep_exact ? STRparse_number(element) : stfori(element);
    if (p.stop) {
      if (divisor_ && op_ == ArithOp::divide && nonnumeric_divisor_is_one) return Number::of_integer(1);
      warning(msg::non_numeric_operand);
      return Number::of_integer(0);
    }
    Number n;
    n.is_integer = p.is_integer;
    n.integer = p.integer;
    n.real = p.real;
    n.exact = p.long_number;
    return n;
  }

  STR text_;
  bool reuse_;
  ArithOp op_;
  bool divisor_;
  std::size_t position_ = 0;
  std::size_t next_ = 0;
  char delimiter_ = operand_end;
  Number number_;
};

/// The operand's text for decimal-string arithmetic: its exact text, or an integer's decimal.
std::string exact_text(const Number& n) {
  if (n.has_exact()) return std::string(n.exact);
  return std::string(zeitoa(n.integer).view());
}

bool exact_partner(const Number& n) { return n.is_integer || n.has_exact(); }

class PairArithmetic {
 public:
  PairArithmetic(ArithOp op, int precision) : op_(op), precision_(precision) {}

  void append(const Number& x, const Number& y, std::string& out) const {
    switch (op_) {
      case ArithOp::add:
      case ArithOp::subtract: return add_or_subtract(x, y, out);
      case ArithOp::multiply: return multiply(x, y, out);
      case ArithOp::divide:
      case ArithOp::float_divide: return divide(x, y, out);
      case ArithOp::remainder: return remainder(x, y, out);
    }
  }

 private:
  void append_real(double v, std::string& out) const {
    if (precision_ < 0)
      dtoa(v, 0, false, true, out);
    else
      dtoa(v, precision_, true, true, out);
  }

  void add_or_subtract(const Number& x, const Number& y, std::string& out) const {
    const bool add = op_ == ArithOp::add;
    if (x.is_integer && y.is_integer) {
      const std::int64_t r = add ? std::int64_t{x.integer} + y.integer : std::int64_t{x.integer} - y.integer;
      if (r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())
        return append_decimal(r, out);
      return append_real(static_cast<double>(r), out);
    }
    if (x.null || y.null) return append_null(out);
    if (exact_mode() &&
        ((x.exact.size() > 14 && exact_partner(y)) || (y.exact.size() > 14 && exact_partner(x)))) {
      out += str_arith(exact_text(x), exact_text(y), add ? DecimalOp::add : DecimalOp::subtract);
      return;
    }
    append_real(add ? x.value() + y.value() : x.value() - y.value(), out);
  }

  void multiply(const Number& x, const Number& y, std::string& out) const {
    if (x.is_integer && y.is_integer) {
      if (x.integer >= 0 && x.integer <= 32767 && y.integer >= 0 && y.integer <= 32767)
        return append_decimal(std::int64_t{x.integer} * y.integer, out);
      if (exact_mode()) {
        out += str_arith(exact_text(x), exact_text(y), DecimalOp::multiply);
        return;
      }
      return append_real(x.value() * y.value(), out);
    }
    if (x.null || y.null) return append_null(out);
    if (exact_mode() && ((x.has_exact() && exact_partner(y)) || (y.has_exact() && exact_partner(x)))) {
      out += str_arith(exact_text(x), exact_text(y), DecimalOp::multiply);
      return;
    }
    append_real(x.value() * y.value(), out);
  }

  void divide(const Number& x, const Number& y, std::string& out) const {
    if (!y.null && y.value() == 0) {
      warning(msg::division_by_zero);
      out += '0';
      return;
    }
    if (x.null || y.null) return append_null(out);
    append_real(x.value() / y.value(), out);
  }

  void remainder(const Number& x, const Number& y, std::string& out) const {
    if (x.null || y.null) return append_null(out);
    if (exact_mode() && ((x.has_exact() && exact_partner(y)) || (y.has_exact() && exact_partner(x)))) {
      out += str_arith(exact_text(x), exact_text(y), DecimalOp::remainder);
      return;
    }
    if (y.value() == 0) {
      warning(msg::division_by_zero);
      out += '0';
      return;
    }
    const double t = std::trunc(x.value() / y.value());
    append_real(x.value() - t * y.value(), out);
  }

  ArithOp op_;
  int precision_;
};

}  // namespace

void vec_arith(VecOperand x, VecOperand y, ArithOp op, int precision, std::string& out) {
  if (op == ArithOp::float_divide) op = ArithOp::divide;
  out.reserve(out.size() + std::max({x.text.size(), y.text.size(), std::size_t{512}}));
  const PairArithmetic arithmetic(op, precision);
  Operand ox(x, op, false), oy(y, op, true);
  for (;;) {
    arithmetic.append(ox.number(), oy.number(), out);
    const unsigned char dx = static_cast<unsigned char>(ox.delimiter());
    const unsigned char dy = static_cast<unsigned char>(oy.delimiter());
    if (dx == 0xFF && dy == 0xFF) return;
    if (dx == dy) {
      out += ox.delimiter();
      ox.move_on();
      oy.move_on();
    } else if (dx < dy) {
      out += ox.delimiter();
      ox.move_on();
      oy.stay();
    } else {
      out += oy.delimiter();
      oy.move_on();
      ox.stay();
    }
  }
}

std::string vec_arith(VecOperand x, VecOperand y, ArithOp op, int precision) {
  std::string out;
  vec_arith(x, y, op, precision, out);
  return out;
}

}  // namespace kestrune
