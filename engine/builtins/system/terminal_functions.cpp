// The terminal description as a program sees it. Operand words:
//   terminfo   printable -> the description as a dynamic array (printable: booleans as Y or N,
//              control characters in caret form)
//   tparm      (the parameter string, up to nine parameters) -> the expanded string

#include <vector>

#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

// A parameter as the evaluator takes it: its text, which %s writes as it stands and which
// counts by its integer part where a number is wanted; the null value is refused where the
// string uses it.
TparmValue tparm_value(const VAR& value) {
  TparmValue out;
  if (value.type() == VarType::null)
    out.null = true;
  else
    out.value = std::string(string_coercion(value).view());
  return out;
}

}  // namespace

void op_terminfo() {
  const bool printable = truth_coercion(next_operand()) == Truth::true_value;
  store_text_result(next_operand(), terminfo_dynarray(printable));
}

void op_tparm() {
  const int count = operand_list_count();
  const LoadedText string(string_coercion(next_operand()));
  std::vector<TparmValue> parameters;
  for (int i = 1; i < count; ++i) parameters.push_back(tparm_value(next_operand()));
  store_text_result(next_operand(), tparm_eval(string.view(), parameters));
}

}  // namespace kestrune
