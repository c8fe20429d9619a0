// ICONV, OCONV and TRANS, which report the conversion's status in STATUS(), and the character
// code functions SEQ, UNICHAR, UNISEQ, BYTETYPE and BYTEVAL, and CENTURY.PIVOT.

#include <cstdint>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/text_locale.h"
#include "builtins/operand_rules.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "interp/machine/frame.h"
#include "nls/text.h"

namespace kestrune {
namespace {

void convert(bool input) {
  const VAR& value = next_operand();
  const VAR& code_operand = next_operand();
  const LoadedText code = text_not_null(code_operand);
  VAR& out = next_operand();
  if (value.type() == VarType::null) {
    status_value = 1;
    return store_null_result(out);
  }
  const LoadedText text = string_coercion(value);
  // The result is built in the output's own buffer, unless the output is an operand. A
  // conversion can run a dictionary expression, and so this handler again: each call has its own
  // result.
  const bool own_buffer = &out != &value && &out != &code_operand;
  std::string made;
  std::string& converted = own_buffer ? output_buffer(out) : made;
  ConvStatus status;
  {
    const HookGate gate(input ? hook_gate::iconv : hook_gate::oconv);
    status = input ? iconv(text, code, converted) : oconv(text, code, converted);
  }
  status_value = static_cast<int>(status);
  const bool failed = status == ConvStatus::bad_data || status == ConvStatus::bad_code;
  if (input && opcode_variant() && failed) return store_text_result(out, text.view());
  if (!own_buffer) store_text_result(out, std::move(made));
}

}  // namespace

void op_iconv() { convert(true); }
void op_oconv() { convert(false); }

void op_trans() {
  const LoadedText file = text_not_null(next_operand());
  const LoadedText ids = text_not_null(next_operand());
  const LoadedText field = text_not_null(next_operand());
  const VAR& code_operand = next_operand();
  const LoadedText code = string_coercion(code_operand);
  VAR& out = next_operand();
  int status = 0;
  std::string result =
      trans(file, ids, field, code_operand.type() == VarType::null ? STR() : code.view(), status);
  status_value = status;
  store_text_result(out, std::move(result));
}

void op_seq() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const LoadedText loaded = string_coercion(operand);
  VAR& out = next_operand();
  const STR text = loaded;
  if (text.empty()) return store_integer_result(out, opcode_variant() ? 255 : 0);
  const auto first = static_cast<unsigned char>(text[0]);
  if (!nls_on() || first < 0x81 || first > 0xF7) return store_integer_result(out, first);
  std::uint32_t code = 0;
  if (NLSutf2uc(text.substr(0, 4), code) == 0) {
    warning(msg::character_not_decodable);
    return store_text_result(out, STR());
  }
  if (code >= 256) {
    warning(msg::character_beyond_byte);
    return store_text_result(out, STR());
  }
  store_integer_result(out, static_cast<std::int32_t>(code));
}

void op_unichar() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const auto code = static_cast<std::uint32_t>(integer_coercion(operand));
  char bytes[4];
  const int length = NLSuc2utf(code, bytes);
  store_text_result(next_operand(), STR(bytes, static_cast<std::size_t>(length)));
}

void op_uniseq() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const LoadedText text = string_coercion(operand);
  VAR& out = next_operand();
  std::uint32_t code = 0;
  if (text.view().empty() || NLSutf2uc(text.view().substr(0, 4), code) == 0)
    return store_text_result(out, STR());
  store_integer_result(out, static_cast<std::int32_t>(code));
}

void op_bytetype() {
  const VAR& operand = next_operand();
  if (null_ends_handler(operand, 0)) return;
  const std::int32_t b = integer_coercion(operand);
  int kind;
  if (b < 0 || b > 255) {
    kind = -1;
  } else if (b <= 127) {
    kind = 1;
  } else if (b <= 191) {
    kind = 0;
  } else if (b <= 223) {
    kind = 2;
  } else if (b <= 239) {
    kind = 3;
  } else if (b <= 247) {
    kind = 4;
  } else {
    kind = 5;
  }
  store_integer_result(next_operand(), kind);
}

void op_byteval() {
  const VAR& text_operand = next_operand();
  const VAR& position_operand = next_operand();
  VAR& out = next_operand();
  if (text_operand.type() == VarType::null || position_operand.type() == VarType::null) {
    return store_null_result(out);
  }
  const LoadedText text = string_coercion(text_operand);
  const std::int32_t n = integer_coercion(position_operand);
  if (n < 1 || static_cast<std::size_t>(n) > text.view().size()) return store_integer_result(out, -1);
  store_integer_result(out, static_cast<unsigned char>(text.view()[static_cast<std::size_t>(n - 1)]));
}

void op_centuryPivot() {
  const VAR& operand = next_operand();
  VAR& out = next_operand();
  status_value = 1;
  int year = -1;
  if (operand.type() != VarType::null) {
    const LoadedText text = string_coercion(operand);
    const STR digits =
        text.view().substr(!text.view().empty() && (text.view()[0] == '+' || text.view()[0] == '-'));
    if (intform(text).is_integer && digits.size() <= 9) {
      year = STRtoi(text);
      status_value = 0;
    }
  }
  const int pivot = set_century_pivot(year);
  if (pivot < 0) status_value = 1;
  store_integer_result(out, pivot);
}

}  // namespace kestrune
