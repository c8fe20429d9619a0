#include "builtins/operand_rules.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "interp/machine/frame.h"
#include "nls/session/hooks.h"
#include "nls/session/session.h"
#include "nls/text.h"

namespace kestrune {

bool exact_arithmetic() { return settings().exact_digits > 15; }

bool null_ends_handler(const VAR& first, int unread) {
  if (first.type() != VarType::null) return false;
  skip_operands(unread);
  store_null_result(next_operand());
  return true;
}

void null_operand_refused() { fatal(msg::value_has_no_text, static_cast<int>(VarType::null)); }

std::int32_t integer_not_null(const VAR& value) {
  if (value.type() == VarType::integer) return value.integer();
  if (value.type() == VarType::null) null_operand_refused();
  return integer_coercion(value);
}

LoadedText text_not_null(const VAR& value) {
  if (value.type() == VarType::null) null_operand_refused();
  return string_coercion(value);
}

std::string& output_buffer(VAR& out) {
  if (!out.is_string()) out.store_string(STR());
  std::string& buffer = out.mutable_string();
  buffer.clear();
  out.remove_position() = 0;
  out.set_reuse(false);
  return buffer;
}

std::size_t character_count(STR text) { return nls_on() ? NLSSTRlen(text) : text.size(); }

std::size_t offset_of_character(STR text, std::size_t n) {
  if (!nls_on()) return std::min(n, text.size());
  return NLSSTRskip(text, static_cast<long>(n)).position;
}

std::size_t offset_back(STR text, std::size_t n) {
  if (!nls_on()) return n >= text.size() ? 0 : text.size() - n;
  return NLSSTRbackskip(text, static_cast<long>(n));
}

}  // namespace kestrune
