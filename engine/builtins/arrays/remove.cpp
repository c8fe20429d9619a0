// REMOVE, REVREMOVE, SETREM and GETREM: walking a dynamic array element by element. The
// position of the walk is the remove pointer of the string variable itself, the byte offset of
// the element that the next REMOVE hands out; length + 1 means that the last one is gone.

#include <cstddef>
#include <string>

#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

bool is_delimiter(char byte) { return is_mark_at_least(byte, static_cast<char>(mark::lowest)); }

// The code of a delimiter: 1 for the segment mark, 2 for the field mark ... 8 for 0xF8.
int delimiter_code(char byte) { return 256 - static_cast<unsigned char>(byte); }

// Makes the variable a string, so that it has a remove pointer: a number becomes its text, an
// unassigned variable (after its warning) the empty string.
void make_string(VAR& var) {
  if (var.is_string()) return;
  std::string text = string_coercion(var).take();
  var.store_string(std::move(text));
}

void store_element(VAR& out, STR element) {
  if (element.size() == 1 && static_cast<unsigned char>(element[0]) == settings().null_byte) {
    return store_null_result(out);
  }
  store_text_result(out, element);
}

// Reads the variable; for the null value stores code 0 and the null element and gives null.
VAR* walked_variable() {
  VAR& var = next_operand();
  if (var.type() != VarType::null) {
    make_string(var);
    return &var;
  }
  store_integer_result(next_operand(), 0);
  store_null_result(next_operand());
  return nullptr;
}

// The element that REVREMOVE hands out ends just before the pointer: at the delimiter in front
// of it, or at the end of the string when the walk is past the last element.
struct Span {
  std::size_t start;
  std::size_t end;
};

Span element_before(STR text, std::size_t pointer) {
  std::size_t end = pointer;
  if (pointer == text.size() + 1 || (pointer > 0 && is_delimiter(text[pointer - 1]))) end = pointer - 1;
  std::size_t start = end;
  while (start > 0 && !is_delimiter(text[start - 1])) --start;
  return {start, end};
}

}  // namespace

void op_remove() {
  VAR* var = walked_variable();
  if (var == nullptr) return;
  const STR text = var->string();
  std::size_t& pointer = var->remove_position();
  const bool at_end = pointer >= text.size();
  int code = 0;
  const STR element =
      dyn_xremove(text, pointer, code, static_cast<char>(opcode_variant() ? 0xFB : mark::lowest));
  if (at_end) pointer = text.size() + 1;
  store_integer_result(next_operand(), code);
  store_element(next_operand(), element);
}

void op_revremove() {
  VAR* var = walked_variable();
  if (var == nullptr) return;
  const STR text = var->string();
  std::size_t& pointer = var->remove_position();
  if (pointer > text.size() + 1) pointer = text.size();
  if (pointer == 0 || (pointer == 1 && is_delimiter(text[0]))) {
    pointer = 0;
    store_integer_result(next_operand(), 0);
    return store_text_result(next_operand(), STR());
  }
  const Span span = element_before(text, pointer);
  pointer = span.start;
  store_integer_result(next_operand(), span.start == 0 ? 0 : delimiter_code(text[span.start - 1]));
  store_element(next_operand(), text.substr(span.start, span.end - span.start));
}

void op_setrem() {
  const std::int32_t position = integer_not_null(next_operand());
  VAR& var = next_operand();
  if (var.type() == VarType::null) null_operand_refused();
  make_string(var);
  const std::size_t length = var.string().size();
  var.remove_position() =
      position < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(position), length);
}

void op_getrem() {
  VAR& var = next_operand();
  VAR& out = next_operand();
  if (var.type() == VarType::null) return store_integer_result(out, 0);
  make_string(var);
  store_integer_result(out, static_cast<std::int32_t>(var.remove_position()));
}

}  // namespace kestrune
