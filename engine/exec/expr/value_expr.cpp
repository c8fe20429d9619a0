#include "exec/expr/value_expr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "base/values/decimal.h"
#include "conv/codes/conversion.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

ExprFieldValues* field_values = nullptr;

// Arithmetic of queries runs with nine decimals, whatever the process's PRECISION.
constexpr int query_precision = 9;
// Beyond this magnitude a double no longer holds every sum exactly.
constexpr double exact_limit = 499999999999999.0;
// The three forms of TRIM: both ends, leading, trailing.
constexpr std::int32_t trim_both = 552, trim_leading = 553, trim_trailing = 554;

bool is_mark(unsigned char c) { return c >= 0xF7; }

bool is_null_text(STR value) { return value == sql_null_text(); }

// Input or output conversion of every element of `value`; null elements stay null.
std::string convert_elements(STR value, STR code, bool input) {
  return vec1(value, code, 0, 0, 0, input ? Vec1Op::iconv : Vec1Op::oconv);
}

// The field of a binding read from its table's current row, when no row engine is plugged in.
std::string row_field(column_binding& binding) {
  const table_ref* table = binding.table;
  if (!table) return binding.desc.constant;
  if (table->null_row) return std::string(sql_null_text());
  const int field = binding.field_number();
  if (binding.desc.key_part > 0) {
    const std::optional<STR> part = delim_extract(table->key, table->key_separator, binding.desc.key_part);
    return part ? std::string(*part) : std::string();
  }
  if (field == 0) return table->key;
  if (field < 0) return {};
  const std::optional<STR> value = dyn_xtract(table->record, field, 0, 0);
  return value ? std::string(*value) : std::string();
}

std::string field_value(query_block& block, column_binding& binding) {
  return field_values ? field_values->value(block, binding) : row_field(binding);
}

// Removes the decimal point of a numeric literal of scale `scale`: "1.50" becomes "150".
std::string literal_scaled(STR text, int scale) {
  std::string out(text);
  const std::size_t point = out.find('.');
  if (point == std::string::npos) {
    out.append(static_cast<std::size_t>(scale), '0');
    return out;
  }
  out.erase(point, 1);
  const std::size_t decimals = out.size() - point;
  if (decimals < static_cast<std::size_t>(scale)) out.append(scale - decimals, '0');
  return out;
}

// The operand brought into the form the operator computes in.
std::string operand_form(std::string value, const query_column& operand, bool float_result) {
  if (!float_result) {
    if (operand.data_class == ValueClass::number && operand.kind == column_kind::literal &&
        operand.is_leaf() && operand.needs_conversion && operand.sql_scale > 0)
      return literal_scaled(value, operand.sql_scale);
    if ((!operand.is_float && operand.data_class == ValueClass::number) ||
        operand.data_class == ValueClass::date || operand.data_class == ValueClass::time)
      return expr_operand_internal(value, operand.data_class, operand.needs_conversion, operand.conversion);
    return value;
  }
  if (operand.data_class == ValueClass::number && !operand.needs_conversion && !operand.conversion.empty() &&
      operand.conversion[0] != 'Q') {
    const STR code = STR(operand.conversion).substr(0, conv_code_prefix_len(operand.conversion));
    return convert_elements(value, code, false);
  }
  return value;
}

int scale_of(const query_column& c) { return c.sql_scale; }

// Multiplies every element by 10 to the power `digits` (at most 9).
std::string rescale(STR value, int digits, bool single) {
  if (digits <= 0) return std::string(value);
  const std::string power = "1" + std::string(static_cast<std::size_t>(std::min(digits, 9)), '0');
  return vec_arith(VecOperand{value, single}, VecOperand{power, true}, ArithOp::multiply, query_precision);
}

std::string operator_value(query_block& block, query_column& c, ExprPhase phase);

std::string plain_value(query_block& block, query_column& c, ExprPhase phase) {
  if (!c.is_leaf()) return operator_value(block, c, phase);
  switch (c.kind) {
    case column_kind::field:
      if (!c.value_ref.empty()) return c.value_ref;
      return c.binding ? field_value(block, *c.binding) : std::string();
    case column_kind::marker: return c.text;
    case column_kind::runtime:
      if (c.data_class == ValueClass::date) return std::string(str_load(ATvar[at::sql_date]).view());
      if (c.data_class == ValueClass::time) return std::string(str_load(ATvar[at::sql_time]).view());
      {
        const table_ref* table = c.binding && c.binding->table ? c.binding->table : block.first_table();
        return table ? std::string(numbertoa(table->value_position).view()) : std::string("0");
      }
    default: return c.text;
  }
}

std::string operator_value(query_block& block, query_column& c, ExprPhase phase) {
  const bool float_result = c.is_float;
  std::string left = c.left ? operand_form(eval_value_expr(block, c.left.get(), phase), *c.left, float_result)
                            : std::string();
  std::string right;
  const bool cast = c.kind == query_token::cast;
  if (c.right && c.kind != query_token::substring)
    right = operand_form(eval_value_expr(block, c.right.get(), phase), *c.right, float_result || cast);
  const bool left_single = !c.left || c.left->single_valued;
  const bool right_single = !c.right || c.right->single_valued;
  if (!float_result && c.data_class == ValueClass::number && c.left && c.right &&
      (c.kind == query_token::plus || c.kind == query_token::minus)) {
    const int difference = scale_of(*c.left) - scale_of(*c.right);
    if (difference > 0) right = rescale(right, difference, right_single);
    if (difference < 0) left = rescale(left, -difference, left_single);
  }
  const VecOperand a{left, left_single}, b{right, right_single};
  switch (c.kind) {
    case query_token::plus: return vec_arith(a, b, ArithOp::add, query_precision);
    case query_token::minus: return vec_arith(a, b, ArithOp::subtract, query_precision);
    case query_token::star: return vec_arith(a, b, ArithOp::multiply, query_precision);
    // Division is always floating: exact division has no engine of its own.
    case query_token::divide: return vec_arith(a, b, ArithOp::divide, query_precision);
    // The grammar gives a negation its operand on the right.
    case query_token::uminus: return vec1(c.left ? left : right, "", 0, 0, 0, Vec1Op::negate);
    case query_token::trim:
    case trim_both:
    case trim_leading:
    case trim_trailing: {
      const Vec2Op op = c.kind == trim_leading    ? Vec2Op::trim_front
                        : c.kind == trim_trailing ? Vec2Op::trim_back
                                                  : Vec2Op::trim;
      return vec2(a, "", VecOperand{right.empty() ? STR(" ") : STR(right), true}, op, 0);
    }
    case query_token::substring: {
      const query_column* arguments = c.right.get();
      const query_column* start = arguments ? arguments->left.get() : nullptr;
      const query_column* length = arguments ? arguments->right.get() : nullptr;
      const std::string from = start ? eval_value_expr(block, start, phase) : std::string("1");
      const std::string count = length ? eval_value_expr(block, length, phase) : std::string();
      return vec2(a, count, VecOperand{from, true}, Vec2Op::sql_substring, 0);
    }
    case query_token::concat: return vec2(a, "", b, Vec2Op::concat, 0);
    // The grammar gives UPPER, LOWER and CHAR_LENGTH their operand on the right, as a negation.
    case query_token::upper: {
      std::string value = c.left ? std::move(left) : std::move(right);
      ltu(value);
      return value;
    }
    case query_token::lower: {
      std::string value = c.left ? std::move(left) : std::move(right);
      change_case(value, CaseDirection::lower);
      return value;
    }
    case query_token::char_length: return vec1(c.left ? left : right, "", 0, 0, 0, Vec1Op::length_or_null);
    case query_token::cast: {
      const bool character = c.sql_type == sql_type_code::character || c.sql_type == sql_type_code::varchar;
      const std::string& code = character && c.right ? c.right->conversion : c.conversion;
      const int source = c.right && c.right->data_class == ValueClass::date ? cast_from_date
                         : c.right && c.right->data_class == ValueClass::time
                             ? cast_from_time
                             : static_cast<int>(c.right ? c.right->data_class : ValueClass::text);
      return vec1(right, code, static_cast<int>(c.sql_type), c.right && c.right->needs_conversion ? 1 : 0,
                  source, Vec1Op::cast);
    }
    default: return {};
  }
}

// Whether `value` holds a byte other than digits, signs and marks: a text to normalise.
bool needs_normalising(STR value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isdigit(c) || c == '+' || c == '-' || is_mark(c))) return true;
  }
  return false;
}

// The DISTINCT memory of a set function: element texts ordered by `comp` or numerically.
struct SeenValues {
  bool numeric = false;
  char justification = 'L';
  std::set<std::string, std::function<bool(const std::string&, const std::string&)>> values;
  SeenValues(bool n, char j)
      : numeric(n), justification(j), values([n, j](const std::string& x, const std::string& y) {
          if (n) return strnum_cmp(x, y) < 0;
          return comp(x, y, j == 'R' ? Justify::right : Justify::left) < 0;
        }) {}
};

std::string text_at_precision(double v) { return dtoa(v, query_precision); }

// The result text of a number in the column's form, which the accumulator records: a scaled
// integer in internal form for an exact stored column, else external.
std::string number_result(query_column& c, std::string text) {
  c.current_acc().internal_form = false;
  if (c.is_float) return text;
  if (!c.needs_conversion) {
    c.current_acc().internal_form = !c.conversion.empty();
    return iconv(text, "MD0").text;
  }
  if (!c.conversion.empty() && c.conversion[0] != 'Q') {
    const STR code = STR(c.conversion).substr(0, conv_code_prefix_len(c.conversion));
    return oconv(text, code).text;
  }
  return text;
}

using Accumulator = query_column::Accumulator;

// Whether `dtoa` shows `sum` exactly, so that the number read back from its text is `sum`
// itself: a whole number of at most fifteen digits.
bool shown_exactly(double sum) { return std::fabs(sum) < 1e15 && sum == std::floor(sum); }

// The number that a running number's text shows. The text has the locale's decimal point,
// which the standard readers would take for the end of the number.
double number_shown(const std::string& text) {
  std::string plain = text;
  const STR point = decimal_point();
  if (point != ".")
    if (const std::size_t at = plain.find(point); at != std::string::npos)
      plain.replace(at, point.size(), ".");
  double value = 0;
  (void)std::from_chars(plain.data(), plain.data() + plain.size(), value);
  return value;
}

// The running number, from the number held or from its text.
double running_number(const Accumulator& acc) {
  if (acc.total_held) return acc.total;
  return acc.number.empty() ? 0.0 : number_shown(acc.number);
}

// The running number's text, made from the number held when that is newer.
const std::string& running_text(Accumulator& acc) {
  if (acc.total_held) {
    acc.number = dtoa(acc.total, 17, true, true);
    acc.total_held = false;
  }
  return acc.number;
}

// The result's text, made from the result held when that is newer.
const std::string& result_text(query_column& c) {
  Accumulator& acc = c.current_acc();
  if (acc.result_pending) {
    acc.result = number_result(c, text_at_precision(acc.pending));
    acc.result_pending = false;
  }
  return acc.result;
}

std::string set_function_value(query_column& c, STR value, ExprPhase phase, bool want);

std::string value_expr(query_block& block, const query_column* column, ExprPhase phase, bool want);

}  // namespace

void set_expr_field_values(ExprFieldValues* values) { field_values = values; }

std::string expr_binding_value(query_block& block, column_binding& binding) {
  return field_value(block, binding);
}

std::size_t conv_code_prefix_len(STR code) {
  if (code.size() < 2) return code.size();
  if (code[0] == 'M' && (code[1] == 'D' || code[1] == 'L' || code[1] == 'R')) {
    if (code.size() > 2 && std::isdigit(static_cast<unsigned char>(code[2]))) {
      if (code.size() > 3 && std::isdigit(static_cast<unsigned char>(code[3]))) return 4;
      return 3;
    }
    return 2;
  }
  if (code[0] == 'Q' && code.size() > 4) return std::isdigit(static_cast<unsigned char>(code[3])) ? 4 : 5;
  return code.size();
}

std::string expr_operand_internal(STR value, ValueClass data_class, bool needs_conversion, STR conversion) {
  switch (data_class) {
    case ValueClass::date: return needs_conversion ? convert_elements(value, "D", true) : std::string(value);
    case ValueClass::time:
      return needs_conversion ? convert_elements(value, "MTS", true) : std::string(value);
    case ValueClass::number: {
      if (conversion.empty() || conversion[0] == 'Q') return std::string(value);
      const STR code = conversion.substr(0, conv_code_prefix_len(conversion));
      if (needs_conversion) return convert_elements(value, code, true);
      if (!needs_normalising(value)) return std::string(value);
      return convert_elements(convert_elements(value, code, false), code, true);
    }
    default: return std::string(value);
  }
}

std::string distinct_tree_insert(bool numeric, STR value, std::shared_ptr<void>& seen, char justification,
                                 bool& added) {
  if (!seen) seen = std::make_shared<SeenValues>(numeric, justification);
  auto& tree = *static_cast<SeenValues*>(seen.get());
  added = false;
  std::string out;
  std::size_t start = 0;
  char before = 0;  // the mark that preceded the element
  while (true) {
    std::size_t end = start;
    while (end < value.size() && !is_mark(static_cast<unsigned char>(value[end]))) ++end;
    const STR element = value.substr(start, end - start);
    if (!is_null_text(element) && tree.values.insert(std::string(element)).second) {
      if (added) out += before;
      out.append(element);
      added = true;
    }
    if (end >= value.size()) break;
    before = value[end];
    start = end + 1;
  }
  return out;
}

namespace {

/// The operand as the set function compares it: texts by the whole conversion, exact numbers
/// by its prefix. The value itself where nothing changes it, else the form made in `made`.
STR normalised_operand(const query_column& c, STR value, bool numeric_compare, std::string& made) {
  if (!numeric_compare) {
    if (c.needs_conversion && !c.conversion.empty() && c.conversion[0] != 'Q')
      return made = convert_elements(value, c.conversion, true);
  } else if (!c.is_float && !c.conversion.empty() && needs_normalising(value)) {
    return made =
               convert_elements(value, STR(c.conversion).substr(0, conv_code_prefix_len(c.conversion)), true);
  }
  return value;
}

// A whole number of one to nine digits, which `num_parse` takes as one integer element: its
// sum is the number itself, counted once, in `parsed`. False for any other operand.
bool plain_integer_sum(STR operand, SetResult& parsed) {
  if (operand.empty() || operand.size() > 9) return false;
  std::int32_t n = 0;
  for (const char ch : operand) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  parsed.value = n;
  parsed.count = 1;
  return true;
}

/// SUM and AVG: in doubles while they suffice, else as exact decimal texts. The running result
/// is returned only when `want`; its text is made when it is next asked for otherwise.
std::string add_to_sum(query_column& c, STR operand, bool numeric_compare, bool distinct, bool want) {
  auto& acc = c.current_acc();
  std::string new_values;
  if (distinct) {
    bool added = false;
    new_values = distinct_tree_insert(numeric_compare, operand, acc.distinct_values,
                                      c.right_justified ? 'R' : 'L', added);
    if (!added) return {};
    operand = new_values;
  }
  const bool number_column = is_number_class(c.data_class);
  SetResult parsed;
  if (!plain_integer_sum(operand, parsed))
    parsed =
        num_parse(operand, c.set_function == query_token::sum ? set_function::sum : set_function::average,
                  false, !number_column);
  if (parsed.count == 0 && parsed.exact.empty()) return acc.empty || !want ? std::string() : result_text(c);
  acc.count += parsed.count;
  acc.empty = false;
  if (parsed.count == 0) return want ? result_text(c) : std::string();
  const bool first = acc.count <= parsed.count;
  const double v = parsed.value;
  const double running = running_number(acc);
  const bool use_double = c.is_float || settings().precision <= 15 ||
                          (parsed.exact.empty() && !acc.exact &&
                           (first || !((running > exact_limit && v > exact_limit) ||
                                       (running < -exact_limit && v < -exact_limit))));
  if (use_double) {
    // The running number is what its text would read back as: the sum itself while that is
    // shown exactly, else the sum rounded as its text shows it.
    const double sum = running + v;
    acc.total_held = shown_exactly(sum);
    if (acc.total_held)
      acc.total = sum;
    else
      acc.number = dtoa(sum, 17, true, true);
    acc.pending =
        c.set_function == query_token::sum ? sum : (acc.count ? sum / static_cast<double>(acc.count) : 0);
    acc.result_pending = true;
    return want ? result_text(c) : std::string();
  }
  const std::string vtext = parsed.exact.empty() ? dtoa(v, 17, true, true) : parsed.exact;
  const std::string& before = running_text(acc);
  std::string total = first ? vtext : str_arith(before.empty() ? "0" : before, vtext, DecimalOp::add);
  acc.number = total;
  acc.exact = true;
  const std::string text = c.set_function == query_token::sum || acc.count == 1
                               ? total
                               : str_arith(total, numbertoa(acc.count).view(), DecimalOp::divide);
  acc.result = number_result(c, text);
  acc.result_pending = false;
  return acc.result;
}

/// COUNT: the values that are not null.
std::string add_to_count(query_column& c, STR operand, bool distinct) {
  auto& acc = c.current_acc();
  std::string new_values;
  if (distinct) {
    bool added = false;
    const bool numbers = acc.count_class != ValueClass::text;
    new_values = distinct_tree_insert(numbers, operand, acc.distinct_values,
                                      numbers && c.right_justified ? 'R' : 'L', added);
    if (!added) return {};
    operand = new_values;
  }
  acc.empty = false;
  acc.count += dcount_sqlnull(operand);
  acc.result = numbertoa(acc.count).view();
  return acc.result;
}

/// MIN and MAX: texts in the collating order, numbers by their value.
std::string add_to_extreme(query_column& c, STR operand) {
  auto& acc = c.current_acc();
  const bool is_max = c.set_function == query_token::max;
  if (c.data_class == ValueClass::text || c.data_class == ValueClass::bit) {
    const ListExtreme e = is_max ? list_max(operand) : list_min(operand);
    if (e.none) return acc.empty ? std::string() : acc.result;
    acc.empty = false;
    const int order = comp(e.value, acc.result, Justify::left);
    if (acc.unset || (is_max ? order > 0 : order < 0)) {
      acc.result = e.value;
      acc.unset = false;
      acc.count += 1;
    }
    return acc.result;
  }
  const SetResult parsed = num_parse(operand, is_max ? set_function::maximum : set_function::minimum, false,
                                     !is_number_class(c.data_class));
  if (parsed.none || (parsed.count == 0 && parsed.exact.empty()))
    return acc.empty ? std::string() : acc.result;
  acc.empty = false;
  const std::string vtext = parsed.exact.empty() ? text_at_precision(parsed.value) : parsed.exact;
  const bool replace =
      acc.unset || (is_max ? strnum_cmp(vtext, acc.number) > 0 : strnum_cmp(vtext, acc.number) < 0);
  if (replace) {
    acc.number = vtext;
    acc.exact = !parsed.exact.empty();
    acc.unset = false;
    acc.count += 1;
    std::string text = vtext;
    if (c.needs_conversion && !c.conversion.empty() && c.conversion[0] != 'Q')
      text = oconv(text, STR(c.conversion).substr(0, conv_code_prefix_len(c.conversion))).text;
    acc.internal_form = !c.needs_conversion && !c.is_float && !c.conversion.empty();
    acc.result = text;
  }
  return acc.result;
}

}  // namespace

std::string eval_set_function(query_column& c, STR value, ExprPhase phase) {
  return set_function_value(c, value, phase, true);
}

void step_set_function(query_column& c, STR value) {
  (void)set_function_value(c, value, ExprPhase::accumulate, false);
}

namespace {

std::string set_function_value(query_column& c, STR value, ExprPhase phase, bool want) {
  auto& acc = c.current_acc();
  const bool counting = c.set_function == query_token::count || c.set_function == query_token::count_star;
  if (phase == ExprPhase::final) {
    if (acc.empty) return counting ? std::string("0") : std::string(sql_null_text());
    return result_text(c);
  }
  if (phase == ExprPhase::reset) {
    const std::int64_t shares = acc.shares;
    acc = {};
    acc.shares = shares;
    return {};
  }
  if (acc.shares != 0) {
    if (++acc.calls < acc.shares + 1) return {};
    acc.calls = 0;
  }
  acc.rows += 1;
  if (c.set_function == query_token::count_star) {
    acc.empty = false;
    acc.result = numbertoa(acc.rows).view();
    return acc.result;
  }
  const bool numeric_compare =
      c.is_number && !(c.set_function == query_token::count && acc.count_class == ValueClass::text);
  std::string made;
  const STR operand = normalised_operand(c, value, numeric_compare, made);
  const bool distinct = c.set_flags & set_function_distinct;
  switch (c.set_function) {
    case query_token::sum:
    case query_token::ave:
    case query_token::average: return add_to_sum(c, operand, numeric_compare, distinct, want);
    case query_token::count: return add_to_count(c, operand, distinct);
    case query_token::min:
    case query_token::max: return add_to_extreme(c, operand);
    default: return {};
  }
}

}  // namespace

bool has_set_function(const query_column* column) {
  if (!column) return false;
  if (column->set_function != 0) return true;
  if (column->is_leaf()) return false;
  return has_set_function(column->left.get()) ||
         (column->kind != query_token::substring && has_set_function(column->right.get()));
}

std::string eval_value_expr(query_block& block, const query_column* column, ExprPhase phase) {
  return value_expr(block, column, phase, true);
}

void step_value_expr(query_block& block, const query_column* column, ExprPhase phase) {
  (void)value_expr(block, column, phase, false);
}

namespace {

std::string value_expr(query_block& block, const query_column* column, ExprPhase phase, bool want) {
  if (!column) return {};
  // The accumulators are the evaluator's own working fields of the column.
  auto& c = const_cast<query_column&>(*column);
  if (c.set_function != 0) {
    if (phase != ExprPhase::accumulate) {
      if (phase == ExprPhase::reset && !c.is_leaf()) (void)eval_value_expr(block, c.left.get(), phase);
      return set_function_value(c, {}, phase, want);
    }
    if (c.set_function == query_token::count_star) return set_function_value(c, {}, phase, want);
    // A stored field is read where the row holds it; anything else is made.
    if (c.is_leaf() && c.kind == column_kind::field && c.value_ref.empty() && c.binding && field_values)
      return set_function_value(c, field_values->view(block, *c.binding), phase, want);
    const std::string operand = plain_value(block, c, phase);
    return set_function_value(c, operand, phase, want);
  }
  const bool grouped = block.grouping & 0x3;
  if (grouped && phase == ExprPhase::final && c.is_leaf() && c.kind == column_kind::field)
    return c.current_acc().result;
  if (grouped && phase == ExprPhase::reset && c.is_leaf()) return {};
  if (grouped && !want && c.is_leaf() && c.kind == column_kind::field && c.value_ref.empty() && c.binding &&
      field_values) {
    // A group keeps the value of a stored field as the row holds it, copied once.
    Accumulator& acc = c.current_acc();
    acc.result.assign(field_values->view(block, *c.binding));
    acc.empty = false;
    return {};
  }
  std::string value = plain_value(block, c, phase);
  if (grouped && phase != ExprPhase::reset) {
    Accumulator& acc = c.current_acc();
    acc.result = value;
    acc.empty = false;
  }
  return value;
}

}  // namespace

std::string itype_result(const VAR& result) {
  if (result.type() == VarType::null) return std::string(sql_null_text());
  return std::string(str_load(result).view());
}

}  // namespace kestrune
