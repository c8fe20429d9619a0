#include <algorithm>
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/text/collate.h"
#include "base/text/string_functions.h"
#include "nls/session/hooks.h"
#include "nls/text.h"
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using namespace vec_detail;

/// The end of an operand: coarser than any delimiter.
constexpr int end_level = 8;

/// One operand of the pairing walk: its current element and the delimiter that ends it.
class Cursor {
 public:
  explicit Cursor(STR text) : text_(text) { read(); }

  STR element() const { return element_; }
  int level() const { return level_; }
  char delimiter() const { return delimiter_; }

  void move_on() {
    position_ = next_;
    read();
  }
  /// The element an operand that stays behind pairs with.
  void stay(bool reuse) {
    if (!reuse) element_ = STR();
  }

 private:
  void read() {
    const std::size_t end = element_end(text_, position_);
    element_ = text_.substr(position_, end - position_);
    if (end == text_.size()) {
      level_ = end_level;
      delimiter_ = 0;
      next_ = end;
    } else {
      delimiter_ = text_[end];
      level_ = static_cast<unsigned char>(delimiter_) & 7;
      next_ = end + 1;
    }
  }

  STR text_;
  std::size_t position_ = 0;
  std::size_t next_ = 0;
  STR element_;
  int level_ = end_level;
  char delimiter_ = 0;
};

char truth_byte(Truth t) {
  return t == Truth::true_value ? '1' : t == Truth::false_value ? '0' : sql_null_text()[0];
}

Truth logical_and(STR a, STR b) {
  const Truth x = truth_of(a);
  if (x == Truth::false_value) return x;
  const Truth y = truth_of(b);
  if (y == Truth::false_value) return y;
  return x == Truth::unknown || y == Truth::unknown ? Truth::unknown : Truth::true_value;
}

Truth logical_or(STR a, STR b) {
  const Truth x = truth_of(a);
  if (x == Truth::true_value) return x;
  const Truth y = truth_of(b);
  if (y == Truth::true_value) return y;
  return x == Truth::unknown || y == Truth::unknown ? Truth::unknown : Truth::false_value;
}

bool relation_holds(Vec2Op op, int r) {
  switch (op) {
    case Vec2Op::equal: return r == 0;
    case Vec2Op::not_equal: return r != 0;
    case Vec2Op::less_equal: return r <= 0;
    case Vec2Op::less: return r < 0;
    case Vec2Op::greater_equal: return r >= 0;
    default: return r > 0;
  }
}

/// The comparison of two elements, through the locale's compare hook when it has one.
char compared(STR a, STR b, Vec2Op op, int mode) {
  if (is_null_element(a) || is_null_element(b)) return sql_null_text()[0];
  if (hook_gates_live() && hook_present(HookSlot::compare)) {
    set_hook_gate(hook_gate::compare, 2);
    int code = 0;
    const int answer = NLShook_compare(a, b, static_cast<int>(op) - 4, settings().precision, code);
    set_hook_gate(hook_gate::compare, 0);
    if (code == 0) return answer != 0 ? '1' : '0';
    if (code != -1) {
      warning(msg::locale_compare_failed, code);
      return relation_holds(op, answer) ? '1' : '0';
    }
  }
  return relation_holds(op, compare(a, b, mode)) ? '1' : '0';
}

long text_length(STR text) { return static_cast<long>(nls_on() ? NLSSTRlen(text) : text.size()); }

void append_substring_of(STR a, STR b, STR c, bool sql, std::string& out) {
  long start = STRtoi(b);
  long length = 0;
  if (!sql || !c.empty()) {
    length = STRtoi(c);
  } else {
    length = text_length(a) + 1 + (start < 0 ? -start : 0);
  }
  if (sql && start <= 0) length += start - 1;
  append_substring(a, std::max(start, 1L), std::max(length, 0L), out);
}

void append_trimmed(STR a, STR b, Vec2Op op, std::string& scratch, std::string& out) {
  if (b.empty()) {
    out += a;
    return;
  }
  // The input stays as it is: the trim works on a copy of the element.
  scratch.assign(a);
  const STR type = op == Vec2Op::trim ? "B" : op == Vec2Op::trim_front ? "L" : "T";
  ptrim(scratch, b, type);
  out += scratch;
}

class Pairing {
 public:
  Pairing(STR z, Vec2Op op, int mode) : z_(z), op_(op), mode_(mode) {}

  void append(STR a, STR b, STR c, std::string& out) {
    switch (op_) {
      case Vec2Op::equal:
      case Vec2Op::not_equal:
      case Vec2Op::less_equal:
      case Vec2Op::less:
      case Vec2Op::greater_equal:
      case Vec2Op::greater: out += compared(a, b, op_, mode_); return;
      case Vec2Op::concat:
        if (is_null_element(a) || is_null_element(b)) return append_null(out);
        out += a;
        out += b;
        return;
      case Vec2Op::splice:
        if (is_null_element(a) || is_null_element(b) || is_null_element(z_)) return append_null(out);
        out += a;
        out += z_;
        out += b;
        return;
      case Vec2Op::trim:
      case Vec2Op::trim_front:
      case Vec2Op::trim_back:
        if (is_null_element(a)) return append_null(out);
        return append_trimmed(a, b, op_, scratch_, out);
      case Vec2Op::substring:
        if (is_null_element(a)) return append_null(out);
        return append_substring_of(a, b, c, false, out);
      case Vec2Op::sql_substring:
        if (is_null_element(a) || is_null_element(b) || is_null_element(c)) return append_null(out);
        return append_substring_of(a, b, c, true, out);
      case Vec2Op::logical_or: out += truth_byte(logical_or(a, b)); return;
      case Vec2Op::logical_and: out += truth_byte(logical_and(a, b)); return;
    }
  }

 private:
  STR z_;
  Vec2Op op_;
  int mode_;
  std::string scratch_;
};

bool pairs_three(Vec2Op op) { return op == Vec2Op::substring || op == Vec2Op::sql_substring; }

std::size_t first_size(VecOperand x, VecOperand y, Vec2Op op) {
  if (op == Vec2Op::concat || op == Vec2Op::splice) return x.text.size() + y.text.size();
  if (pairs_three(op)) return x.text.size();
  return 512;
}

}  // namespace

void vec2(VecOperand x, STR z, VecOperand y, Vec2Op op, int mode, std::string& out) {
  out.reserve(out.size() + first_size(x, y, op));
  const bool three = pairs_three(op);
  if (three) y.reuse = true;
  Pairing pairing(three ? STR() : z, op, mode);
  Cursor cx(x.text), cy(y.text), cz(three ? z : STR());
  for (;;) {
    const int m = std::min({cx.level(), cy.level(), three ? cz.level() : end_level});
    pairing.append(cx.element(), cy.element(), cz.element(), out);
    if (m == end_level) return;
    // The delimiter read is written back as it stood, whichever operand it ends.
    out += cx.level() == m ? cx.delimiter() : cy.level() == m ? cy.delimiter() : cz.delimiter();
    const bool x_moves = cx.level() == m;
    const bool y_moves = cy.level() == m;
    const bool z_moves = three && cz.level() == m;
    if (x_moves) cx.move_on();
    if (y_moves) cy.move_on();
    if (z_moves) cz.move_on();
    if (x_moves && !y_moves) cy.stay(y.reuse);
    if ((y_moves || z_moves) && !x_moves) cx.stay(x.reuse);
  }
}

std::string vec2(VecOperand x, STR z, VecOperand y, Vec2Op op, int mode) {
  std::string out;
  vec2(x, z, y, op, mode, out);
  return out;
}

}  // namespace kestrune
