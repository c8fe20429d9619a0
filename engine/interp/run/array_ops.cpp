// Dimensioned arrays: DIM, element access and the MAT forms. Elements are numbered from 1 by row
// and column (a one-dimensional array has one column); element 0 holds what MAT READ and
// MATPARSE put beyond the last element.
#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "interp/machine/array_holders.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/registers.h"

namespace kestrune {
namespace {

ArrayHoldCheck hold_check = nullptr;

VarArray& array_of(VAR& value) {
  if (value.type() != VarType::array || value.array() == nullptr) fatal(msg::not_an_array);
  return *value.array();
}

// The element at row, column; column 0 of a one-dimensional array is its only column.
VAR& element_at(VarArray& array, std::int32_t row, std::int32_t column) {
  const int columns = std::max(array.columns, 1);
  if (row == 0 && column == 0) return array.elements[0];
  if (column == 0 && array.columns == 0) column = 1;
  if (row < 1 || row > array.rows || column < 1 || column > columns)
    fatal(msg::subscript_out_of_range, row, column, array.rows, array.columns);
  return array.elements[static_cast<std::size_t>(row - 1) * columns + column];
}

}  // namespace

void set_array_hold_check(ArrayHoldCheck check) { hold_check = check; }

// DIM X(rows, columns): a new array of unassigned elements. Dimensioning an array again keeps
// its elements in order as far as they fit, and element 0.
void op_dim() {
  const std::int32_t rows = integer_coercion(next_operand());
  const std::int32_t columns = integer_coercion(next_operand());
  VAR& target = next_operand();
  if (rows < 1 || columns < 0 || static_cast<std::int64_t>(rows) * std::max(columns, 1) > 0x7FFFFFF)
    fatal(msg::bad_dimensions, rows, columns);
  std::vector<VAR> kept;
  if (hold_check && target.type() == VarType::array && target.array() != nullptr)
    hold_check(target.array()->elements);
  if (target.type() == VarType::array && target.array() != nullptr) {
    // The elements move: none may be held by its address.
    const std::vector<VAR>& elements = target.array()->elements;
    if (variables_bound && !elements.empty() && variables_bound(&elements.front(), &elements.back()))
      fatal(msg::sql_variable_bound);
    kept = std::move(target.array()->elements);
  }
  target.store_array(rows, columns == 0 ? 0 : columns);
  VarArray& array = *target.array();
  // A one-dimensional array has rows elements and element 0.
  if (columns == 0) array.elements.resize(static_cast<std::size_t>(rows) + 1);
  for (VAR& element : array.elements) element.mark_array_element();
  const std::size_t keep = std::min(kept.size(), array.elements.size());
  for (std::size_t i = 0; i < keep; ++i) array.elements[i] = std::move(kept[i]);
}

// X = A(row, column)
void op_element_load() {
  VAR& array_var = next_operand();
  const std::int32_t row = integer_coercion(next_operand());
  const std::int32_t column = integer_coercion(next_operand());
  VAR& target = next_operand();
  const VAR& element = element_at(array_of(array_var), row, column);
  if (element.type() == VarType::unassigned) {
    var_unassigned_warning(element, true);
    target.store_string(STR());
    return;
  }
  if (&element != &target) target = element;
}

// A(row, column) = X
void op_element_store() {
  const std::int32_t row = integer_coercion(next_operand());
  const std::int32_t column = integer_coercion(next_operand());
  const VAR& value = next_operand();
  VAR& array_var = next_operand();
  VAR& element = element_at(array_of(array_var), row, column);
  if (&element != &value) element = value;
}

// A matrix operand for the statements that take MAT A: every element but element 0.
void op_mat_ref() {
  VAR& array_var = next_operand();
  VAR& target = next_operand();
  VarArray& array = array_of(array_var);
  target.store_matrix_ref({array.rows, array.columns, array.elements.data() + 1});
}

// MAT A = X: every element but element 0 takes the value.
void op_mat_assign() {
  const VAR& value = next_operand();
  VarArray& array = array_of(next_operand());
  for (std::size_t i = 1; i < array.elements.size(); ++i) array.elements[i] = value;
}

// MAT A = MAT B: element by element in order, as far as both reach; the rest of A stays.
void op_mat_copy() {
  VAR& source_var = next_operand();
  VarArray& target = array_of(next_operand());
  VarArray& source = array_of(source_var);
  if (&source == &target) return;
  const std::size_t count = std::min(source.elements.size(), target.elements.size());
  for (std::size_t i = 1; i < count; ++i) target.elements[i] = source.elements[i];
}

}  // namespace kestrune
