// The relational operators, which leave their answer in the condition register as well as in
// their output, and the three-valued logical operators.

#include "base/values/var.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"
#include "nls/session/hooks.h"

namespace kestrune {
namespace {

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
    // The locale's compare hook may answer a relational operator's comparison.
    const HookGate mode(hook_gate::compare);
    answer = value_compare(left, right, relation, opcode_variant());
  }
  cond_flag = answer;
  store_integer_result(out, answer);
}

// AND and OR, left to right: a left operand with the deciding truth value (false for AND, true
// for OR) decides without the right one being read; a deciding right operand decides even after
// a null left one; two non-deciding operands give the other value, and a null otherwise null.
void three_valued(Truth deciding) {
  const int decided = deciding == Truth::true_value ? 1 : 0;
  const Truth left = truth_coercion(next_operand());
  if (left == deciding) {
    skip_operands(1);
    return store_integer_result(next_operand(), decided);
  }
  const Truth right = truth_coercion(next_operand());
  VAR& out = next_operand();
  if (right == deciding) return store_integer_result(out, decided);
  if (left != Truth::unknown && right != Truth::unknown) return store_integer_result(out, 1 - decided);
  store_null_result(out);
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

void op_and() { three_valued(Truth::false_value); }
void op_or() { three_valued(Truth::true_value); }

}  // namespace kestrune
