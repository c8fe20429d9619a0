// The element-wise functions of the language. Each handler reads its operands, applies the
// null rule of its function to an operand that is the null value as a whole, and hands the walk
// to the engines of engine/vec; the engine's buffer becomes the output's string.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "base/values/decimal.h"
#include "device/channel_maps.h"
#include "device/print_channel.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "nls/map.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

[[noreturn]] void null_operand() { fatal(msg::value_has_no_text, static_cast<int>(VarType::null)); }

/// An operand read as text, with what its null rule and the pairing engines need.
struct TextOperand {
  LoadedText text;
  bool null = false;
  bool reuse = false;

  STR view() const { return text.view(); }
  VecOperand paired() const { return {text.view(), reuse}; }
};

TextOperand read_text() {
  const VAR& v = next_operand();
  return {string_coercion(v), v.type() == VarType::null, v.reuse()};
}

/// A text operand for which the null value is fatal.
LoadedText read_required_text() {
  const VAR& v = next_operand();
  if (v.type() == VarType::null) null_operand();
  return string_coercion(v);
}

/// An integer operand for which the null value is fatal.
std::int32_t read_required_integer() {
  const VAR& v = next_operand();
  if (v.type() == VarType::null) null_operand();
  return integer_coercion(v);
}

/// What a handler stores for an array operand that is the null value.
enum class NullGives { null, zero, fatal };

void store_for_null(VAR& out, NullGives rule) {
  switch (rule) {
    case NullGives::null: return store_null_result(out);
    case NullGives::zero: return store_integer_result(out, 0);
    case NullGives::fatal: null_operand();
  }
}

void store_engine_result(VAR& out, std::string&& result) { store_text_result(out, std::move(result)); }

void one_array(Vec1Op op, NullGives rule) {
  const TextOperand array = read_text();
  VAR& out = next_operand();
  if (array.null) return store_for_null(out, rule);
  store_engine_result(out, vec1(array.view(), STR(), 0, 0, 0, op));
}

/// An array and a text argument that may not be null.
void array_and_argument(Vec1Op op) {
  const TextOperand array = read_text();
  const LoadedText argument = read_required_text();
  VAR& out = next_operand();
  if (array.null) return store_null_result(out);
  store_engine_result(out, vec1(array.view(), argument.view(), 0, 0, 0, op));
}

void pair(Vec2Op op, int mode) {
  const TextOperand x = read_text();
  const TextOperand y = read_text();
  VAR& out = next_operand();
  if (x.null || y.null) return store_null_result(out);
  store_engine_result(out, vec2(x.paired(), STR(), y.paired(), op, mode));
}

void comparison(Vec2Op op) { pair(op, opcode_variant() ? 8 : 0); }

void store_var(VAR& out, const VAR& result) {
  switch (result.type()) {
    case VarType::integer: return store_integer_result(out, result.integer());
    case VarType::number: return store_float_result(out, result.number());
    case VarType::null: return store_null_result(out);
    default: return store_text_result(out, result.string());
  }
}

void arithmetic(ArithOp op) {
  const VAR& x = next_operand();
  const VAR& y = next_operand();
  VAR& out = next_operand();
  if (x.type() == VarType::null || y.type() == VarType::null) return store_null_result(out);
  const VAR result = value_arith(x, y, op);
  store_var(out, result);
}

void conversion(Vec1Op op) {
  const TextOperand array = read_text();
  const LoadedText code = read_required_text();
  VAR& out = next_operand();
  if (array.null) {
    status_value = 1;
    return store_null_result(out);
  }
  std::string result = vec1(array.view(), code.view(), 0, 0, 0, op);
  status_value = vec_status;
  store_engine_result(out, std::move(result));
}

/// Display widths through an NLS map, for formats that pad by columns.
class MapMeasure final : public TextMeasure {
 public:
  explicit MapMeasure(const nls_map* map) : map_(map) {}
  std::size_t character_length(STR text, std::size_t at) const override {
    const std::size_t n = static_cast<std::size_t>(char_length(static_cast<unsigned char>(text[at])));
    return std::min(n, text.size() - at);
  }
  int display_width(STR character) const override { return static_cast<int>(NLSDISlen(character, map_)); }

 private:
  const nls_map* map_;
};

/// Keeps `format_display_map` set for one format walk.
class DisplayMapScope {
 public:
  explicit DisplayMapScope(const TextMeasure* measure) { format_display_map = measure; }
  ~DisplayMapScope() { format_display_map = nullptr; }
  DisplayMapScope(const DisplayMapScope&) = delete;
  DisplayMapScope& operator=(const DisplayMapScope&) = delete;
};

STR map_name_or_printer(const TextOperand& name) {
  if (name.null || name.view().empty()) return "LPTR";
  return name.view();
}

bool is_exact_mode() { return settings().exact_digits > 15; }

/// ABS and negation of a plain number, or of every element of an array.
void sign_change(bool absolute) {
  const VAR& v = next_operand();
  VAR& out = next_operand();
  switch (v.type()) {
    case VarType::null: return store_null_result(out);
    case VarType::unassigned: fatal(msg::value_has_no_text, static_cast<int>(VarType::unassigned));
    case VarType::number: return store_float_result(out, absolute ? std::fabs(v.number()) : -v.number());
    case VarType::integer: {
      // The negation of the lowest integer does not fit in one: it becomes a float.
      const std::int64_t i = v.integer();
      const std::int64_t r = absolute ? (i < 0 ? -i : i) : -i;
      if (r > std::numeric_limits<std::int32_t>::max())
        return store_float_result(out, static_cast<double>(r));
      return store_integer_result(out, static_cast<std::int32_t>(r));
    }
    default: break;
  }
  const LoadedText text = string_coercion(v);
  const STR t = text.view();
  if (t.empty()) return store_integer_result(out, 0);
  const ParsedNumber n = STRparse_number(t);
  if (n.stop)
    return store_engine_result(out, vec1(t, STR(), 0, 0, 0, absolute ? Vec1Op::absolute : Vec1Op::negate));
  if (n.is_integer) {
    const std::int64_t i = n.integer;
    const std::int64_t r = absolute ? (i < 0 ? -i : i) : -i;
    if (r > std::numeric_limits<std::int32_t>::max()) return store_float_result(out, static_cast<double>(r));
    return store_integer_result(out, static_cast<std::int32_t>(r));
  }
  if (is_exact_mode() && n.long_number.size() > 14)
    return store_text_result(
        out, absolute ? std::string(strnum_abs(n.long_number)) : strnum_negate(n.long_number));
  store_float_result(out, absolute ? std::fabs(n.real) : -n.real);
}

}  // namespace

void op_vec_add() { arithmetic(ArithOp::add); }
void op_vec_sub() { arithmetic(ArithOp::subtract); }
void op_vec_mul() { arithmetic(ArithOp::multiply); }
void op_vec_div() { arithmetic(ArithOp::divide); }

void op_vec_mod() {
  const TextOperand x = read_text();
  const TextOperand y = read_text();
  VAR& out = next_operand();
  if (x.null || y.null) return store_null_result(out);
  store_engine_result(out, vec_arith(x.paired(), y.paired(), ArithOp::remainder, settings().precision));
}

void op_vec_eq() { comparison(Vec2Op::equal); }
void op_vec_ne() { comparison(Vec2Op::not_equal); }
void op_vec_le() { comparison(Vec2Op::less_equal); }
void op_vec_lt() { comparison(Vec2Op::less); }
void op_vec_ge() { comparison(Vec2Op::greater_equal); }
void op_vec_gt() { comparison(Vec2Op::greater); }
void op_vec_and() { pair(Vec2Op::logical_and, 0); }
void op_vec_or() { pair(Vec2Op::logical_or, 0); }
void op_vec_cat() { pair(Vec2Op::concat, 0); }

void op_vec_splice() {
  const TextOperand x = read_text();
  const TextOperand middle = read_text();
  const TextOperand y = read_text();
  VAR& out = next_operand();
  if (x.null || middle.null || y.null) return store_null_result(out);
  store_engine_result(out, vec2(x.paired(), middle.view(), y.paired(), Vec2Op::splice, 0));
}

void op_vec_if() {
  const TextOperand condition = read_text();
  const TextOperand then_array = read_text();
  const TextOperand else_array = read_text();
  VAR& out = next_operand();
  if (condition.null || then_array.null || else_array.null) return store_null_result(out);
  store_engine_result(out, vec_build(condition.view(), then_array.paired(), else_array.paired()));
}

void op_vec_count() { array_and_argument(Vec1Op::count); }

void op_vec_field() {
  const TextOperand array = read_text();
  const LoadedText delimiter = read_required_text();
  const std::int32_t occurrence = read_required_integer();
  const std::int32_t count = read_required_integer();
  VAR& out = next_operand();
  if (array.null) return store_null_result(out);
  store_engine_result(out, vec1(array.view(), delimiter.view(), 0, occurrence, count, Vec1Op::field));
}

void op_vec_fmt() { array_and_argument(Vec1Op::format); }

void op_vec_fmtdp() {
  const TextOperand array = read_text();
  const LoadedText mask = read_required_text();
  const TextOperand map_name = read_text();
  VAR& out = next_operand();
  if (array.null) return store_null_result(out);
  MapPair pair;
  const bool found =
      NLSon != 0 && NLSfindmap(nls_map_alias(map_name_or_printer(map_name), Printer), pair) == 0;
  const MapMeasure measure(pair.output);
  const DisplayMapScope scope(found ? &measure : nullptr);
  store_engine_result(out, vec1(array.view(), mask.view(), 0, 0, 0, Vec1Op::format));
}

void op_vec_iconv() { conversion(Vec1Op::iconv); }
void op_vec_oconv() { conversion(Vec1Op::oconv); }

void op_vec_index() {
  const TextOperand array = read_text();
  const TextOperand part = read_text();
  const std::int32_t occurrence = read_required_integer();
  VAR& out = next_operand();
  if (array.null || part.null) return store_integer_result(out, 0);
  store_engine_result(out, vec1(array.view(), part.view(), 0, occurrence, 0, Vec1Op::index));
}

void op_vec_len() {
  const TextOperand array = read_text();
  VAR& out = next_operand();
  const Vec1Op op = opcode_variant() ? Vec1Op::length_or_null : Vec1Op::length;
  if (array.null && op == Vec1Op::length) return store_integer_result(out, 0);
  store_engine_result(out, vec1(array.null ? sql_null_text() : array.view(), STR(), 0, 0, 0, op));
}

void op_vec_lendp() {
  const TextOperand array = read_text();
  const TextOperand map_name = read_text();
  VAR& out = next_operand();
  if (array.null) return store_integer_result(out, 0);
  store_engine_result(
      out, vec1(array.view(), map_name_or_printer(map_name), Printer, 0, 0, Vec1Op::display_length));
}

void op_vec_not() { one_array(Vec1Op::logical_not, NullGives::null); }
void op_vec_num() { one_array(Vec1Op::num, NullGives::zero); }
void op_vec_seq() { one_array(Vec1Op::seq, NullGives::null); }
void op_vec_char() { one_array(Vec1Op::character, NullGives::null); }
void op_vec_unichar() { one_array(Vec1Op::unichar, NullGives::null); }
void op_vec_uniseq() { one_array(Vec1Op::uniseq, NullGives::null); }
void op_vec_space() { one_array(Vec1Op::space, NullGives::fatal); }
void op_vec_trimf() { one_array(Vec1Op::trim_front, NullGives::null); }
void op_vec_trimb() { one_array(Vec1Op::trim_back, NullGives::null); }

void op_vec_str() {
  const VAR& array_var = next_operand();
  if (array_var.type() == VarType::null) null_operand();
  const LoadedText array = string_coercion(array_var);
  const std::int32_t count = read_required_integer();
  VAR& out = next_operand();
  store_engine_result(out, vec1(array.view(), STR(), count, 0, 0, Vec1Op::repeat));
}

void op_vec_sbstr() {
  if (opcode_variant()) {
    // The SQL form: start and length may be arrays too, and keep their last elements.
    const TextOperand array = read_text();
    const TextOperand start = read_text();
    const TextOperand length = read_text();
    VAR& out = next_operand();
    if (array.null || start.null || length.null) return store_null_result(out);
    return store_engine_result(
        out, vec2({array.view(), false}, length.view(), {start.view(), false}, Vec2Op::sql_substring, 0));
  }
  const TextOperand array = read_text();
  const std::int32_t start = read_required_integer();
  const std::int32_t length = read_required_integer();
  VAR& out = next_operand();
  if (array.null) return store_null_result(out);
  store_engine_result(out, vec1(array.view(), STR(), start, length, 0, Vec1Op::substring));
}

void op_vec_trim() {
  const TextOperand array = read_text();
  if (!opcode_variant()) {
    VAR& out = next_operand();
    if (array.null) return store_null_result(out);
    return store_engine_result(out, vec1(array.view(), STR(), 0, 0, 0, Vec1Op::trim));
  }
  if (array.null) {
    skip_operands(2);
    return store_null_result(next_operand());
  }
  const TextOperand characters = read_text();
  const TextOperand mode = read_text();
  VAR& out = next_operand();
  if (characters.null || mode.null) return store_null_result(out);
  const char kind =
      mode.view().empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(mode.view()[0])));
  const Vec2Op op = kind == 'B' ? Vec2Op::trim : kind == 'L' ? Vec2Op::trim_front : Vec2Op::trim_back;
  if (kind != 'B' && kind != 'L' && kind != 'T') return store_text_result(out, array.view());
  store_engine_result(out, vec2({array.view(), false}, STR(), {characters.view(), true}, op, 0));
}

void op_vec_abs() { sign_change(true); }
void op_vec_neg() { sign_change(false); }

void op_vec_cast() {
  const TextOperand value = read_text();
  const std::int32_t source = read_required_integer();
  const std::int32_t target = read_required_integer();
  const TextOperand code = read_text();
  VAR& out = next_operand();
  if (value.null || code.null) return store_null_result(out);
  const int source_kind = source == 9 ? cast_from_date : source == 10 ? cast_from_time : source;
  store_engine_result(out, vec1(value.view(), code.view(), target, 0, source_kind, Vec1Op::cast));
}

}  // namespace kestrune
