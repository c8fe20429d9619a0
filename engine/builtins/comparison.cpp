// The relational operators, which leave their answer in the condition register as well as in
// their output, and the three-valued logical operators.

#include "base/var.h"
#include "builtins/operand_rules.h"
#include "interp/frame.h"
#include "nls/hooks.h"
#include "nls/session.h"

namespace kestrune {
namespace {

// The compare mode of the NLS flag word, set to "relational operator" for one comparison so
// that the locale's compare hook may answer it.
constexpr int compare_mode_shift = 26;

class RelationalCompareMode {
 public:
  RelationalCompareMode() : on_(NLSon != 0 && NLSlcmode != 0) {
    if (on_) NLSflags = (NLSflags & ~(3u << compare_mode_shift)) | (1u << compare_mode_shift);
  }
  ~RelationalCompareMode() {
    if (on_) NLSflags &= ~(3u << compare_mode_shift);
  }
  RelationalCompareMode(const RelationalCompareMode&) = delete;
  RelationalCompareMode& operator=(const RelationalCompareMode&) = delete;

 private:
  bool on_;
};

void relational(Relation relation) {
  const VAR& left = next_operand();
  if (left.type() == VarType::null) {
    skip_operands(1);
    cond_flag = 0;
    return store_null_result(next_operand());
  }
  const VAR& right = next_operand();
  VAR& out = next_operand();
  if (right.type() == VarType::null) {
    cond_flag = 0;
    return store_null_result(out);
  }
  int answer;
  {
    const RelationalCompareMode mode;
    answer = value_compare(left, right, relation, opcode_variant());
  }
  cond_flag = answer;
  store_integer_result(out, answer);
}

}  // namespace

void op_eq() { relational(Relation::equal); }
void op_ne() { relational(Relation::not_equal); }
void op_le() { relational(Relation::less_or_equal); }
void op_lt() { relational(Relation::less); }
void op_ge() { relational(Relation::greater_or_equal); }
void op_gt() { relational(Relation::greater); }

void op_not() {
  const Truth truth = truth_coercion(next_operand());
  VAR& out = next_operand();
  if (truth == Truth::unknown) return store_null_result(out);
  store_integer_result(out, truth == Truth::false_value ? 1 : 0);
}

void op_and() {
  const Truth left = truth_coercion(next_operand());
  if (left == Truth::false_value) {
    skip_operands(1);
    return store_integer_result(next_operand(), 0);
  }
  const Truth right = truth_coercion(next_operand());
  VAR& out = next_operand();
  if (right == Truth::false_value) return store_integer_result(out, 0);
  if (left == Truth::true_value && right == Truth::true_value) return store_integer_result(out, 1);
  store_null_result(out);
}

void op_or() {
  const Truth left = truth_coercion(next_operand());
  if (left == Truth::true_value) {
    skip_operands(1);
    return store_integer_result(next_operand(), 1);
  }
  const Truth right = truth_coercion(next_operand());
  VAR& out = next_operand();
  if (right == Truth::true_value) return store_integer_result(out, 1);
  if (left == Truth::false_value && right == Truth::false_value) return store_integer_result(out, 0);
  store_null_result(out);
}

}  // namespace kestrune
