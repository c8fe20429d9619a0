// The statements of the screen field editor. Operand words:
//   atinput, atinputdp, inputret  column, row, value, maximum, format, flags, packed keys,
//                                 prompt -> text, exit code, trapped
//   editinput   column, row, value, maximum, format, scroll maximum, flags, packed keys,
//               prompt, start position -> text, exit code (256 x cursor + code), trapped
//   getkey      flags -> key, code
//   in_disp     column, row, value, format, left pad, right pad
//   keyedit, keytrap, keyexit   key code, argument (0 removes the binding)
//   in_null     the character that alone stands for an empty input (0: none)
//   trap_chars  characters that alone end an input as traps
//   packfnkeys  editor function codes separated by field marks -> the packed keys
// The packed keys are a table made by the function-key packing, its 16-byte set of functions
// while INPUT reads through the line editor, or empty for none; the flags
// are those of the editor (engine/device/terminal/field_editor.h); the prompt is a character code, 0 for
// none.

#include <algorithm>
#include <optional>

#include "device/input.h"
#include "device/keys.h"
#include "device/terminal/field_editor.h"
#include "interp/machine/frame.h"
#include "statements/outcome.h"

namespace kestrune {

namespace {

// The operands of the positioned INPUT forms and of EDITINPUT, which adds the scroll maximum
// and the starting position.
void field_input(FieldStatement statement) {
  const bool editinput = statement == FieldStatement::editinput;
  FieldRequest rq;
  rq.statement = statement;
  rq.column = integer_coercion(next_operand());
  rq.row = integer_coercion(next_operand());
  const LoadedText value(string_coercion(next_operand()));
  rq.maximum = integer_coercion(next_operand());
  const LoadedText format(string_coercion(next_operand()));
  if (editinput) rq.scroll_maximum = integer_coercion(next_operand());
  rq.flags = static_cast<unsigned>(integer_coercion(next_operand()));
  const LoadedText packed(string_coercion(next_operand()));
  rq.prompt = static_cast<unsigned>(integer_coercion(next_operand()));
  const int start = editinput ? integer_coercion(next_operand()) : 0;
  std::optional<KeyTable> keys;
  ExitSet exits;
  const bool exit_set = packed.view().size() == exits.bits.size();
  if (exit_set)
    std::copy(packed.view().begin(), packed.view().end(), exits.bits.begin());
  else if (!packed.view().empty())
    keys = unpack_key_table(packed.view());
  rq.exits = exit_set ? &exits : nullptr;
  rq.value = value.view();
  rq.format = format.view();
  rq.packed = keys ? &*keys : nullptr;
  VAR& text = next_operand();
  VAR& code = next_operand();
  VAR& trapped = next_operand();
  const FieldResult r = input_line_edit(rq, start);
  store_text_result(text, r.text);
  store_integer_result(code, r.exit_code);
  store_integer_result(trapped, r.trapped ? 1 : 0);
}

}  // namespace

void op_atinput() { field_input(FieldStatement::atinput); }
void op_atinputdp() { field_input(FieldStatement::atinputdp); }
void op_inputret() { field_input(FieldStatement::inputret); }
void op_editinput() { field_input(FieldStatement::editinput); }

void op_getkey() {
  FieldRequest rq;
  rq.statement = FieldStatement::getkey;
  rq.flags = static_cast<unsigned>(integer_coercion(next_operand())) | field_flag::key_mode;
  VAR& key = next_operand();
  VAR& code = next_operand();
  const FieldResult r = input_line_edit(rq, 0);
  store_text_result(key, r.text);
  store_integer_result(code, r.exit_code);
}

void op_in_disp() {
  const int column = integer_coercion(next_operand());
  const int row = integer_coercion(next_operand());
  const LoadedText value(string_coercion(next_operand()));
  const LoadedText format(string_coercion(next_operand()));
  const int left = integer_coercion(next_operand());
  const int right = integer_coercion(next_operand());
  input_display(column, row, value.view(), format.view(), left, right);
}

namespace {
void bind(KeyKind kind) {
  const int key = integer_coercion(next_operand());
  const int argument = integer_coercion(next_operand());
  keybind_set(key, static_cast<int>(kind), argument);
}
}  // namespace

void op_keyedit() { bind(KeyKind::edit); }
void op_keytrap() { bind(KeyKind::trap); }
void op_keyexit() { bind(KeyKind::exit); }
void op_in_null() { key_in_null(integer_coercion(next_operand())); }
void op_trap_chars() {
  const LoadedText text(string_coercion(next_operand()));
  key_trap_chars(text.view());
}

// While INPUT reads through the line editor, the functions listed end its edits; otherwise
// their keys become exit keys of the field editor.
void op_packfnkeys() {
  const LoadedText codes(string_coercion(next_operand()));
  VAR& packed = next_operand();
  const bool line_editor = input_statement_settings.second == 3;
  store_text_result(packed, line_editor ? pack_exit_functions(codes.view()) : packfnkeys(codes.view()));
}

}  // namespace kestrune
