// Upper case, marks lowered or raised one level, trimming, quoting and SOUNDEX. Each works on a
// copy of its operand and stores the copy; a null text gives the null value.

#include <string>

#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "builtins/operand_rules.h"
#include "conv/text/text_classes.h"
#include "interp/machine/frame.h"

namespace kestrune {
namespace {

// Reads the one text operand and stores `change` applied to a copy of it.
// The copy is made in the output's own buffer unless the output is the operand itself.
template <class Change>
void changed_copy(Change change) {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const LoadedText text = string_coercion(operand);
  VAR& out = next_operand();
  if (&out == &operand) {
    std::string copy = std::string(text.view());
    change(copy);
    return store_text_result(out, std::move(copy));
  }
  std::string& buffer = output_buffer(out);
  buffer.assign(text.view());
  change(buffer);
}

}  // namespace

void op_upcase() {
  changed_copy([](std::string& text) {
    if (text.empty()) return;
    const HookGate gate(hook_gate::case_change);
    ltu(text);
  });
}

void op_lower() {
  changed_copy([](std::string& text) { opcode_variant() ? STRlower_marks(text) : lower(text); });
}

void op_raise() {
  changed_copy([](std::string& text) { opcode_variant() ? ZEraise_marks(text) : ZEraise(text); });
}

void op_trim() {
  changed_copy([](std::string& text) {
    const HookGate gate(hook_gate::trim);
    trim(text);
  });
}

void op_trimb() {
  changed_copy([](std::string& text) {
    const HookGate gate(hook_gate::trim);
    trimb(text);
  });
}

void op_trimf() {
  changed_copy([](std::string& text) {
    const HookGate gate(hook_gate::trim);
    trimf(text);
  });
}

void op_ptrim() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 2)) return;
  std::string text = string_coercion(operand).take();
  const LoadedText character = text_not_null(next_operand());
  const VAR& mode_operand = next_operand();
  const LoadedText mode = string_coercion(mode_operand);
  VAR& out = next_operand();
  {
    const HookGate gate(hook_gate::trim);
    ptrim(text, character, mode_operand.type() == VarType::null ? STR() : mode.view());
  }
  store_text_result(out, std::move(text));
}

void op_quote() {
  changed_copy([](std::string& text) {
    const char quote = opcode_variant() ? '\'' : '"';
    text.insert(text.begin(), quote);
    text.push_back(quote);
  });
}

void op_soundex() {
  changed_copy([](std::string& text) {
    const HookGate gate(hook_gate::soundex);
    text = soundex(text);
  });
}

}  // namespace kestrune
