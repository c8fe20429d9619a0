// The euro character settings, a variable's kind, the SQL null byte, the NLS check and the
// locale functions. The euro functions report a failure through STATUS() and
// @SYSTEM.RETURN.CODE (both -1), never by a message. Operand words:
//   descrinfo            key, variable -> result
//   get...euro           -> result
//   setconverttermeuro   flag -> result
//   setsystemeuro        code -> result (the code as a decimal number, or X and hexadecimal digits)
//   settermeuro          code -> result
//   nlslcsetlocale       category, locale names -> result
//   nlslcgetlocale       category -> result (GETLOCALE)
//   nlslclocaleinfo      category -> result

#include <cstdio>
#include <optional>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "builtins/operand_rules.h"
#include "conv/numbers/radix.h"
#include "interp/machine/frame.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

// STATUS() and @SYSTEM.RETURN.CODE both become `code`.
void report(int code) {
  status_value = code;
  ATvar[at::system_return_code].store_number(code);
}

// A switch or code operand as a text: the null value gives the empty text; a kind without a
// text is fatal 40022.
LoadedText setting_text(const VAR& value) {
  if (value.type() == VarType::null) return LoadedText::of_view(STR(), false);
  return string_coercion(value);
}

bool null_byte(int byte) { return byte == settings().null_byte; }

// The kinds that DESCRINFO(1, x) names; any other kind has no code (-1).
int kind_code(const VAR& value) {
  switch (value.type()) {
    case VarType::unassigned: return 0;
    case VarType::integer: return 1;
    case VarType::number: return 2;
    case VarType::string: return 3;
    case VarType::file: return 4;
    case VarType::subroutine: return 6;
    case VarType::seqfile: return 7;
    case VarType::gci: return 8;
    case VarType::null: return 9;
    case VarType::SqlHandle: return 10;
    default: return -1;
  }
}

// A dimensioned array, and an unassigned element of one, count as an empty kind plus 5, so that
// no array is ever mistaken for a file (4).
int descriptor_kind(const VAR& value) {
  if (value.type() == VarType::array || value.type() == VarType::matrix_ref) return 5;
  if (value.type() == VarType::unassigned && value.is_array_element()) return 5;
  return kind_code(value);
}

enum class EuroTarget { system, terminal };

// SETSYSTEMEURO and SETTERMEURO: the new code, or nothing when the text holds bad hexadecimal
// digits (message 990062 shown).
std::optional<int> euro_code(STR text) {
  if (text.front() != 'X' && text.front() != 'x') return STRtoi(text) & 0xFF;
  const std::optional<std::string> decimal = xtd(text.substr(1));
  if (!decimal) {
    printmsg(msg::euro_hex_bad, text);
    return std::nullopt;
  }
  return STRtoi(*decimal) & 0xFF;
}

void set_euro(EuroTarget target) {
  status_value = 0;
  const LoadedText text = setting_text(next_operand());
  VAR& out = next_operand();
  const bool allowed = target == EuroTarget::system ? euroOn != 0 : euroOn != 0 && termEuroOn != 0;
  if (!text.view().empty() && allowed) {
    const std::optional<int> code = euro_code(text.view());
    if (!code) {
      // The setting stays; the program sees the refusal as for any other bad code.
      store_integer_result(out, 0);
      status_value = -1;
      return;
    }
    if (!null_byte(*code)) {
      (target == EuroTarget::system ? systemEuro : terminalEuro) = *code;
      store_integer_result(out, *code);
      return;
    }
  }
  report(-1);
  store_integer_result(out, 0);
}

void get_euro(bool set, int code) {
  VAR& out = next_operand();
  report(set ? 0 : -1);
  store_integer_result(out, set ? code : 0);
}

}  // namespace

void op_zeutf() {
  if (!NLSon) fatal(msg::nls_required);
}

void op_descrinfo() {
  const std::int32_t key = integer_coercion(next_operand());
  const VAR& value = next_operand();
  VAR& out = next_operand();
  if (key == 1) {
    store_integer_result(out, descriptor_kind(value));
  } else if (key == 2) {
    store_integer_result(out, value.reuse() ? 1 : -1);
  } else {
    store_integer_result(out, -1);
    std::fputs("Wrong key value in function descinfo:\n", stderr);
  }
}

void op_getconverttermeuro() {
  status_value = 0;
  store_integer_result(next_operand(), termEuroOn != 0 && euroOn != 0 ? 1 : 0);
}

void op_getsystemeuro() { get_euro(termEuroOn != 0 || euroOn != 0, systemEuro); }

void op_gettermeuro() { get_euro(termEuroOn != 0, terminalEuro); }

void op_setconverttermeuro() {
  status_value = 0;
  const VAR& flag = next_operand();
  if (flag.type() == VarType::null && euroOn) null_operand_refused();
  const LoadedText text = setting_text(flag);
  VAR& out = next_operand();
  if (!euroOn) {
    report(-1);
  } else if (text.view().starts_with('1')) {
    termEuroOn = 1;
  } else if (text.view().starts_with('0')) {
    termEuroOn = 0;
  } else {
    report(-1);
  }
  store_integer_result(out, termEuroOn);
}

void op_setsystemeuro() { set_euro(EuroTarget::system); }

void op_settermeuro() { set_euro(EuroTarget::terminal); }

void op_getsqlnull() { store_integer_result(next_operand(), getSQLNUL()); }

void op_nlslcsetlocale() {
  const std::int32_t category = integer_coercion(next_operand());
  const LoadedText names = setting_text(next_operand());
  store_integer_result(next_operand(), NLSLCSetLocale(category, names.view()));
}

namespace {

void locale_text(int (*build)(int, std::string&)) {
  const std::int32_t category = integer_coercion(next_operand());
  VAR& out = next_operand();
  std::string text;
  if (const int code = build(category, text); code != 0) {
    store_integer_result(out, code);
    return;
  }
  store_text_result(out, std::move(text));
}

}  // namespace

void op_nlslcgetlocale() { locale_text(NLSLCcategory_names); }

void op_nlslclocaleinfo() { locale_text(NLSLCLocaleInfo); }

}  // namespace kestrune
