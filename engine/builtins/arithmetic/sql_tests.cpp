// The SQL tests that compiled CHECK conditions use. An SQL null stands in a record as the null
// byte alone; `sql_value` turns it into the null value, so that the comparisons and logical
// operators give unknown for it as for any null.

#include "base/process/settings.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "base/values/var.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

bool is_sql_null(const VAR& value) {
  if (value.type() == VarType::null) return true;
  if (!value.is_string()) return false;
  const STR text = value.string();
  return text.size() == 1 && static_cast<unsigned char>(text[0]) == settings().null_byte;
}

}  // namespace

void op_sql_value() {
  const VAR& value = next_operand();
  VAR& out = next_operand();
  if (is_sql_null(value)) return store_null_result(out);
  const LoadedText text = string_coercion(value);
  store_text_result(out, text);
}

void op_sql_is_null() {
  const VAR& value = next_operand();
  VAR& out = next_operand();
  store_integer_result(out, is_sql_null(value) ? 1 : 0);
}

void op_sql_like() {
  const VAR& text = next_operand();
  const VAR& pattern = next_operand();
  const VAR& escape = next_operand();
  VAR& out = next_operand();
  if (is_sql_null(text) || is_sql_null(pattern) || is_sql_null(escape)) return store_null_result(out);
  const LoadedText t = string_coercion(text);
  const LoadedText p = string_coercion(pattern);
  const LoadedText e = string_coercion(escape);
  store_integer_result(out, match_pattern(t, sqlpmconv(p, e)) ? 1 : 0);
}

}  // namespace kestrune

namespace kestrune {

// The answer of a whole condition as the integrity checks read it: "1" true, "0" false, and
// the null byte for unknown.
void op_sql_truth() {
  const Truth truth = truth_coercion(next_operand());
  VAR& out = next_operand();
  if (truth == Truth::unknown)
    return store_text_result(out, STR(std::string(1, static_cast<char>(settings().null_byte))));
  store_integer_result(out, truth == Truth::true_value ? 1 : 0);
}

}  // namespace kestrune
