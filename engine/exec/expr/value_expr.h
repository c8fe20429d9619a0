#pragma once
// SQL value expressions and set functions for the current row: leaves, arithmetic over decimal
// strings (exact decimals as scaled integers in internal form), the string functions, CAST and
// the running accumulators of SUM, AVG, COUNT, COUNT(*), MIN and MAX, which live in their
// `query_column`. Every operation works element by element over the marks.

#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "query/model/block.h"

namespace kestrune {

/// The phase of an evaluation: one row added, a group's final value, or a group's start.
enum class ExprPhase { accumulate = 0, final = 1, reset = 2 };

/// Where a field leaf's value for the current row comes from. The row engine plugs in its
/// column cache; absent, the value is read from the table's current key and record.
class ExprFieldValues {
 public:
  virtual ~ExprFieldValues() = default;
  virtual std::string value(query_block& block, column_binding& binding) = 0;
  /// The same value as a view, valid until the binding's value for the row is released or the
  /// table's row changes (or, for a source that keeps no values, until the next call).
  virtual STR view(query_block& block, column_binding& binding) {
    last_ = value(block, binding);
    return last_;
  }

 private:
  std::string last_;
};
void set_expr_field_values(ExprFieldValues* values);
/// The value of `binding` for the current row, from the plugged-in source.
std::string expr_binding_value(query_block& block, column_binding& binding);

/// The value of `column` for the current row (or, in the final phase, for the group just
/// closed; in the reset phase its set functions start a group). A null `column` gives the
/// empty value. A set-function column is the operand it is marked on: its value feeds the
/// accumulator and the running result is returned.
std::string eval_value_expr(query_block& block, const query_column* column, ExprPhase phase);
/// As `eval_value_expr`, for a caller that does not read the value: a set function's running
/// result is then made only when it is next asked for.
void step_value_expr(query_block& block, const query_column* column, ExprPhase phase);

/// Applies `phase` to a set-function column with the operand's value `value` (accumulate) and
/// returns its running or final result; a reset, a call that does not count, or a DISTINCT
/// value that brings nothing new gives the empty value.
std::string eval_set_function(query_column& column, STR value, ExprPhase phase);
/// Takes `value` into the accumulator of set-function column `column`, for a caller that does
/// not read the running result: it is made only when it is next asked for.
void step_set_function(query_column& column, STR value);

/// Whether the tree under `column` holds a set function.
bool has_set_function(const query_column* column);

/// The elements of `value` not yet in `seen` (null elements skipped), each after the mark that
/// preceded it; `added` tells whether any was new. `seen` orders by `comp` with `justification`
/// ('R' numeric) for text, by numeric value for numbers.
std::string distinct_tree_insert(bool numeric, STR value, std::shared_ptr<void>& seen, char justification,
                                 bool& added);

/// The significant length of a conversion code: "MD2,$" and "MD2" both give 3.
std::size_t conv_code_prefix_len(STR code);

/// `value` in internal form for arithmetic: dates by "D", times by "MTS", decimals by the
/// significant prefix of `conversion` (normalised when already internal but not plain digits).
std::string expr_operand_internal(STR value, ValueClass data_class, bool needs_conversion, STR conversion);

/// The value of an evaluated I-descriptor's result variable as a new text.
std::string itype_result(const VAR& result);

}  // namespace kestrune
