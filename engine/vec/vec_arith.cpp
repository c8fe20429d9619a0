#include <algorithm>
#include <cmath>
#include <limits>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/values/decimal.h"
#include "vec/elements.h"
#include "vec/number_rules.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

/// Ends the walk of an operand like its end.
constexpr char operand_end = '\xFF';

/// A number as the engine holds it for one operand: the null element is no number.
struct Number : ArithNumber {
  bool null = false;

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
    std::optional<char> ended_by;
    if (end == text_.size()) {
      delimiter_ = operand_end;
      next_ = end;
    } else {
      delimiter_ = text_[end];
      ended_by = delimiter_;
      next_ = end + 1;
    }
    number_ = parse_element(element, ended_by);
  }

  Number parse_element(STR element, std::optional<char> ended_by) const {
    if (element.empty()) return Number::of_integer(0);
    if (is_null_operand(element, ended_by)) {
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
  if (!n.exact.empty()) return std::string(n.exact);
  return std::string(zeitoa(n.integer).view());
}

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

  void append_result(const ArithResult& r, std::string& out) const {
    switch (r.kind) {
      case ArithResult::Kind::integer: return append_decimal(r.integer, out);
      case ArithResult::Kind::real: return append_real(r.real, out);
      case ArithResult::Kind::text: out += r.text; return;
    }
  }

  // The null element is never an integer, so deciding it first gives what the rules' order
  // (two integers, then nulls) gives.
  void add_or_subtract(const Number& x, const Number& y, std::string& out) const {
    if (x.null || y.null) return append_null(out);
    append_result(vec_detail::add_or_subtract(x, y, op_ == ArithOp::add), out);
  }

  void multiply(const Number& x, const Number& y, std::string& out) const {
    if (x.null || y.null) return append_null(out);
    append_result(vec_detail::multiply(x, y), out);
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
    if (exact_mode() &&
        ((!x.exact.empty() && y.exact_partner()) || (!y.exact.empty() && x.exact_partner()))) {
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
