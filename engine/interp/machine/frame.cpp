// The coercions and stores that every handler shares. Each coercion decides by the operand's
// type first, so the integer path parses nothing and allocates nothing.
#include "interp/machine/frame.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "interp/machine/level.h"

namespace kestrune {
namespace {

bool exact_mode() { return settings().exact_digits > 15; }

// The subroutine's name, the text its reference stands for.
std::string subroutine_text(const VAR& value) {
  if (value.handle() == nullptr) return {};
  return value.handle()->text().value_or(std::string());
}

[[noreturn]] void wrong_kind(const VAR& value) {
  fatal(msg::value_has_no_text, static_cast<int>(value.type()));
}

// Truncation toward zero to 64 bits, keeping the low 32: a value past the 64-bit range is 0.
std::int32_t truncate_to_integer(double value) {
  if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
  const auto wide = static_cast<std::int64_t>(value);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// The exact text of a float, in exact mode: only a positive value of 15 or 16 integer digits
// has one. A whole value keeps all its digits, which the double holds exactly at that size:
// rounding it to 15 significant digits would make 1234567890123456 + 1 come out as
// 1234567890123461.
std::optional<std::string> float_exact_text(double value) {
  if (!(value > 0)) return std::nullopt;
  const std::optional<NumberText> text = dtoa_fixed(value, settings().precision, true, true);
  if (!text) return std::nullopt;
  if (value == std::trunc(value)) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value)).ptr;
    return std::string(digits, end);
  }
  return std::string(text->view());
}

NumberOperand number_of_text(STR text) {
  NumberOperand result;
  if (text.empty()) return result;
  const ParsedNumber parsed = STRparse_number(text);
  if (parsed.stop) {
    warning(msg::non_numeric_operand);
    return result;
  }
  if (parsed.is_integer) {
    result.integer = parsed.integer;
    return result;
  }
  result.floating = parsed.real;
  if (exact_mode() && !parsed.long_number.empty()) {
    result.form = NumberOperand::Form::exact;
    result.exact.assign(parsed.long_number);
  } else {
    result.form = NumberOperand::Form::floating;
  }
  return result;
}

double float_of_text(STR text) {
  if (text.empty()) return 0;
  const ParsedNumber parsed = stfori(text);
  if (parsed.stop) {
    warning(msg::non_numeric_operand);
    return 0;
  }
  return parsed.is_integer ? parsed.integer : parsed.real;
}

std::int32_t integer_of_text(STR text) {
  if (text.empty()) return 0;
  const ParsedNumber parsed = stfori(text);
  if (parsed.stop) {
    warning(msg::non_numeric_operand);
    return 0;
  }
  return parsed.is_integer ? parsed.integer : truncate_to_integer(parsed.real);
}

Truth truth_of(bool value) { return value ? Truth::true_value : Truth::false_value; }

Truth truth_of_text(STR text) {
  if (text.empty()) return Truth::false_value;
  const ParsedNumber parsed = stfori(text);
  if (parsed.stop) return Truth::true_value;  // text that is not a number is true, silently
  return truth_of(parsed.is_integer ? parsed.integer != 0 : parsed.real != 0);
}

// A subroutine's name is parsed as a number and truncated; a name that is not one is true.
Truth truth_of_name(STR name) {
  std::optional<std::size_t> stop;
  const double value = stf(name, &stop);
  if (stop) {
    warning(msg::non_numeric_operand);
    return Truth::true_value;
  }
  return truth_of(truncate_to_integer(value) != 0);
}

}  // namespace

VAR& next_writable_operand() {
  const std::uint16_t word = *pc++;
  Level& level = *Domain;
  if (word >= level.first_constant() &&
      level.vartab[word] == &level.program->constants[word - level.first_constant()])
    level.vartab[word] = &level.private_copies.emplace_back(*level.vartab[word]);
  return *level.vartab[word];
}

NumberOperand number_coercion(const VAR& value) {
  NumberOperand result;
  switch (value.type()) {
    case VarType::integer: result.integer = value.integer(); return result;
    case VarType::number:
      result.floating = value.number();
      result.form = NumberOperand::Form::floating;
      if (exact_mode()) {
        if (std::optional<std::string> exact = float_exact_text(value.number())) {
          result.form = NumberOperand::Form::exact;
          result.exact = std::move(*exact);
        }
      }
      return result;
    case VarType::string: return number_of_text(value.string());
    case VarType::unassigned: var_unassigned_warning(value, false); return result;
    case VarType::subroutine: return number_of_text(subroutine_text(value));
    case VarType::null: result.form = NumberOperand::Form::null; return result;
    default: wrong_kind(value);
  }
}

double float_coercion(const VAR& value) {
  switch (value.type()) {
    case VarType::integer: return value.integer();
    case VarType::number: return value.number();
    case VarType::string: return float_of_text(value.string());
    case VarType::unassigned: var_unassigned_warning(value, false); return 0;
    case VarType::subroutine: return float_of_text(subroutine_text(value));
    case VarType::null: return 0;
    default: wrong_kind(value);
  }
}

std::int32_t integer_coercion(const VAR& value) {
  switch (value.type()) {
    case VarType::integer: return value.integer();
    case VarType::number: return truncate_to_integer(value.number());
    case VarType::string: return integer_of_text(value.string());
    case VarType::unassigned: var_unassigned_warning(value, false); return 0;
    case VarType::subroutine: return integer_of_text(subroutine_text(value));
    case VarType::null: return 0;
    default: wrong_kind(value);
  }
}

Truth truth_coercion(const VAR& value) {
  switch (value.type()) {
    case VarType::integer: return truth_of(value.integer() != 0);
    case VarType::number: return truth_of(value.number() != 0.0);
    case VarType::string: return truth_of_text(value.string());
    case VarType::unassigned: var_unassigned_warning(value, false); return Truth::false_value;
    case VarType::subroutine: return truth_of_name(subroutine_text(value));
    case VarType::null: return Truth::unknown;
    default: wrong_kind(value);
  }
}

LoadedText string_coercion(const VAR& value) {
  switch (value.type()) {
    case VarType::string: return LoadedText::of_view(value.string(), value.reuse());
    case VarType::integer: return LoadedText::of_made(std::string(zeitoa(value.integer()).view()));
    case VarType::number: return LoadedText::of_made(dtoa(value.number(), settings().precision, true, true));
    case VarType::unassigned: var_unassigned_warning(value, true); return LoadedText::of_made({});
    case VarType::subroutine: return LoadedText::of_made(subroutine_text(value));
    case VarType::null: return LoadedText::of_made({});
    default: wrong_kind(value);
  }
}

// The string store of a result: VAR's own store copies a view of its old string before
// replacing it, and otherwise reuses the output's buffer.
void store_text_result(VAR& out, STR text) { out.store_string(text); }

void store_text_result(VAR& out, std::string&& text) { out.store_string(std::move(text)); }

void store_null_result(VAR& out) { out.store_null(); }

void store_number_result(VAR& out, const NumberOperand& value) {
  switch (value.form) {
    case NumberOperand::Form::integer: store_integer_result(out, value.integer); return;
    case NumberOperand::Form::floating: store_float_result(out, value.floating); return;
    case NumberOperand::Form::exact: store_text_result(out, STR(value.exact)); return;
    case NumberOperand::Form::null: store_null_result(out); return;
  }
}

}  // namespace kestrune
