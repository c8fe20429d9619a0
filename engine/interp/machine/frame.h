#pragma once
// The frame every opcode handler shares: reading operands at `pc`, turning an operand into the
// form a handler computes with, and storing a result. The coercions print the warnings of
// unassigned and non-numeric operands and raise fatal 40022 for a kind they do not take
// (anything but unassigned, number, string, subroutine, integer and null).

#include <cstdint>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "interp/machine/registers.h"

namespace kestrune {

/// The operand at `pc`; steps past it.
inline VAR& next_operand() { return *Vartab[*pc++]; }
/// The operand at `pc`, for a handler that changes an input in place (its REMOVE position, its
/// text): a constant is first replaced, for the rest of the level, by a private copy, so that
/// the program's own constants never change. Steps past it.
VAR& next_writable_operand();
/// Steps past `count` operand words unread (a handler that decided early).
inline void skip_operands(int count) { pc += count; }
/// Reads the count word of an operand list; the list's operand words follow.
inline int operand_list_count() { return *pc++; }

/// A number as arithmetic takes it.
struct NumberOperand {
  enum class Form : std::uint8_t { integer, floating, exact, null };
  Form form = Form::integer;
  std::int32_t integer = 0;
  double floating = 0;
  std::string exact;  // exact form only: the decimal text; `floating` holds its value too
  bool is_null() const { return form == Form::null; }
};

/// Three-valued truth: the null value is unknown.
enum class Truth : std::uint8_t { false_value = 0, true_value = 1, unknown = 2 };

/// The five coercions. The number coercion gives the null form for the null value and truth
/// gives unknown; the others give 0 or the empty text for it, so a handler whose null rule
/// applies tests `value.type() == VarType::null` before coercing.
NumberOperand number_coercion(const VAR& value);
double float_coercion(const VAR& value);
std::int32_t integer_coercion(const VAR& value);
Truth truth_coercion(const VAR& value);
/// The text of a value: a view of its own string, or text made for a number.
LoadedText string_coercion(const VAR& value);

/// The four stores. Each releases a different kind of value first; the string store copies the
/// text before releasing, so a result that views an input, or an output that is an input, is
/// stored correctly.
inline void store_integer_result(VAR& out, std::int32_t value) { out.store_integer(value); }
inline void store_float_result(VAR& out, double value) { out.store_number(value); }
void store_text_result(VAR& out, STR text);
void store_text_result(VAR& out, std::string&& text);
void store_null_result(VAR& out);

/// Stores a number operand: integer, float, or (exact form) its text.
void store_number_result(VAR& out, const NumberOperand& value);

}  // namespace kestrune
