// Reading values as text and numbers, and comparing them.

#include <bit>
#include <cstdint>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "base/values/decimal.h"
#include "base/values/var.h"

namespace kestrune {
namespace {

const VariableNames* variable_names = nullptr;
LocaleCompare* locale_compare = nullptr;

std::string subroutine_name(const VAR& value) {
  const std::optional<std::string> name = value.handle() ? value.handle()->text() : std::nullopt;
  return name ? *name : std::string();
}

// A text read as a number: 0 with warning 40024 when it is not one. The empty text gives 0
// without a word in the PI/Open flavour.
double number_of_text(STR text) {
  if (text.empty() && VFlavor == flavour::piopen) return 0;
  std::optional<std::size_t> stop;
  const double value = stf(text, &stop);
  if (stop) {
    warning(msg::not_numeric);
    return 0;
  }
  return value;
}

}  // namespace

void set_variable_names(const VariableNames* names) { variable_names = names; }

void set_locale_compare(LocaleCompare* compare) { locale_compare = compare; }

LoadedText str_load(const VAR& value) {
  switch (value.type()) {
    case VarType::string: return LoadedText::of_view(value.string(), value.reuse());
    case VarType::number: return LoadedText::of_made(dtoa(value.number(), settings().precision));
    case VarType::integer: return LoadedText::of_made(std::string(zeitoa(value.integer()).view()));
    case VarType::subroutine: return LoadedText::of_made(subroutine_name(value));
    case VarType::unassigned: warning(msg::not_numeric); return LoadedText::of_made({});
    default: fatal(msg::value_has_no_text, static_cast<int>(value.type()));
  }
}

double num_load(const VAR& value) {
  switch (value.type()) {
    case VarType::number: return value.number();
    case VarType::integer: return value.integer();
    case VarType::string: return number_of_text(value.string());
    case VarType::subroutine: return number_of_text(subroutine_name(value));
    case VarType::unassigned: warning(msg::unassigned_in_number); return 0;
    default: fatal(msg::value_has_no_text, static_cast<int>(value.type()));
  }
}

void var_unassigned_warning(const VAR& value, bool string_context) {
  const std::optional<std::string> name = variable_names ? variable_names->name_of(value) : std::nullopt;
  if (name)
    warning(string_context ? msg::unassigned_named_text : msg::unassigned_named_number, *name);
  else
    warning(string_context ? msg::not_numeric : msg::unassigned_in_number);
}

namespace {

// One side of a comparison: a number (an integer or a double) or a text.
struct Side {
  bool numeric = false;
  bool is_integer = false;
  std::int32_t integer = 0;
  double real = 0;
  bool typed_number = false;  // the value itself was a number, not a numeric text
  LoadedText text = LoadedText::of_made({});
};

Side side_of(const VAR& value) {
  Side side;
  if (value.type() == VarType::number || value.type() == VarType::integer) {
    side.numeric = side.typed_number = true;
    side.is_integer = value.type() == VarType::integer;
    side.integer = value.integer();
    side.real = side.is_integer ? value.integer() : value.number();
    return side;
  }
  side.text = str_load(value);
  if (side.text.view().empty()) return side;
  const ParsedNumber parsed = stfori(side.text.view());
  if (parsed.stop) return side;
  side.numeric = true;
  side.is_integer = parsed.is_integer;
  side.integer = parsed.integer;
  side.real = parsed.is_integer ? parsed.integer : parsed.real;
  return side;
}

// The text a number side takes for an exact or a printed comparison.
std::string number_text(const Side& side) {
  if (side.is_integer) return std::string(zeitoa(side.integer).view());
  return dtoa(side.real, settings().precision);
}

std::string text_of(const Side& side) {
  return side.typed_number ? number_text(side) : std::string(side.text.view());
}

bool is_long_text(const Side& side) { return strnum_is_long(side.text.view()) == 0; }

// Extended precision: long integer texts compare as decimal strings.
bool compares_exactly(const Side& left, const Side& right) {
  if (settings().exact_digits <= 15) return false;
  const bool left_text = !left.typed_number, right_text = !right.typed_number;
  if (left_text && right_text) {
    return is_long_text(left) && is_long_text(right) &&
           (left.text.view().size() > 14 || right.text.view().size() > 14);
  }
  const Side& text = left_text ? left : right;
  return text.text.view().size() > 14 && is_long_text(text);
}

bool relation_holds(Relation relation, int sign) {
  switch (relation) {
    case Relation::equal: return sign == 0;
    case Relation::not_equal: return sign != 0;
    case Relation::less_or_equal: return sign <= 0;
    case Relation::less: return sign < 0;
    case Relation::greater_or_equal: return sign >= 0;
    case Relation::greater: return sign > 0;
  }
  return false;
}

// The sign of left - right, a difference below the `toosmall` threshold counting as none.
int numeric_sign(const Side& left, const Side& right, bool at_printed_precision) {
  if (left.is_integer && right.is_integer)
    return (left.integer > right.integer) - (left.integer < right.integer);
  double d = left.real - right.real;
  if (at_printed_precision) {
    if (number_text(left) == number_text(right)) d = 0;
  } else {
    const auto high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
    if ((high & 0x7FF00000u) < settings().toosmall) d = 0;
  }
  return (d > 0) - (d < 0);
}

// The locale is offered the texts that the sides were read from, so that each operand is read
// (and an unassigned one warned about) once.
std::optional<int> ask_locale(const Side& left, const Side& right, Relation relation) {
  if (locale_compare == nullptr) return std::nullopt;
  const LocaleCompare::Answer answer =
      locale_compare->compare(text_of(left), text_of(right), relation, settings().precision);
  if (answer.status == -1) return std::nullopt;
  if (answer.status == 0) return answer.holds ? 1 : 0;
  warning(msg::locale_compare_failed, answer.status);
  return -1;
}

}  // namespace

int value_compare(const VAR& left, const VAR& right, Relation relation, bool at_printed_precision) {
  if (left.type() == VarType::null || right.type() == VarType::null) return 0;
  const Side l = side_of(left), r = side_of(right);
  if (const std::optional<int> answer = ask_locale(l, r, relation)) return *answer;
  if (!l.numeric || !r.numeric) {
    const std::string lt = text_of(l), rt = text_of(r);
    const bool bytes_only = relation == Relation::equal || relation == Relation::not_equal;
    return relation_holds(relation, bytes_only ? STRdiff(lt, rt) : STRcmp(lt, rt)) ? 1 : 0;
  }
  if (compares_exactly(l, r)) return relation_holds(relation, strnum_cmp(text_of(l), text_of(r))) ? 1 : 0;
  return relation_holds(relation, numeric_sign(l, r, at_printed_precision)) ? 1 : 0;
}

}  // namespace kestrune
