// Query columns: leaves, operator nodes, their types, and their bindings.

#include "query/model/column.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/text_locale.h"
#include "conv/codes/conversion.h"
#include "file/descriptor.h"
#include "platform/session/unix_calls.h"
#include "query/model/block.h"
#include "query/model/column_default.h"

namespace kestrune {

namespace {

ColumnIndexFinder index_finder = nullptr;

constexpr std::uint32_t markers_prepared = 0x100000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as a literal may be written: sign, digits, a decimal point, digits, an exponent.
struct NumberShape {
  bool number = false, exponent = false, point = false;
  int decimals = 0;
};

// Whether `c` is the decimal point of a number literal: a full stop, or the locale's point when
// a locale's numeric convention is in force. SQL splits words at commas, so a literal written
// with a full stop must stay a number under a locale whose point is a comma.
bool is_decimal_point(char c) {
  if (c == '.') return true;
  if (const TextLocale* locale = text_locale()) {
    const std::optional<STR> point = locale->decimal_point();
    return point && point->size() == 1 && point->front() == c;
  }
  return false;
}

// The length of a text in characters: UTF-8 characters under national language support.
std::int32_t characters(STR t) {
  if (!nls_on()) return static_cast<std::int32_t>(t.size());
  std::int32_t count = 0;
  for (std::size_t at = 0; at < t.size(); at += character_length(t, at)) ++count;
  return count;
}

NumberShape shape_of(STR t) {
  NumberShape s;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  int digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && is_decimal_point(t[i])) {
    s.point = true;
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits, ++s.decimals;
  }
  if (digits == 0) return s;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    s.exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    int e = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++e;
    if (e == 0) return s;
  }
  s.number = i == t.size();
  return s;
}

STR trimmed(STR t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

bool converts(STR text, STR code, std::string& out) { return iconv(text, code, out) == ConvStatus::ok; }

template <class T>
void copy_type(T& to, const value_type& from) {
  to.data_class = from.data_class;
  to.is_number = from.is_number;
  to.is_float = from.is_float;
}

void copy_sql_sizes(query_column& c, const value_type& t) {
  if (is_character_type(t.sql_type) || is_bit_type(t.sql_type)) {
    c.sql_type = t.sql_type;
    c.sql_length = t.sql_length;
  }
  if (c.data_class == ValueClass::number || c.data_class == ValueClass::integer) {
    c.sql_length = t.sql_length;
    c.sql_scale = t.sql_scale;
  }
}

value_type text_type(std::int32_t length) {
  value_type t;
  t.classified = true;
  t.sql_type = sql_type_code::varchar;
  t.sql_length = length;
  return t;
}

// A conversion value (of a multivalued conversion) that begins with A or F is a correlative.
bool has_correlative_conversion(STR conversion) {
  std::size_t at = 0;
  while (at <= conversion.size()) {
    const std::size_t end = conversion.find(mark::value, at);
    const STR value = conversion.substr(at, end == STR::npos ? STR::npos : end - at);
    if (value.starts_with('A') || value.starts_with('F')) return true;
    if (end == STR::npos) break;
    at = end + 1;
  }
  return false;
}

// A numeric literal operand (possibly under UMINUS) of SUBSTRING.
std::optional<long> literal_number(const query_column* c) {
  bool negate = false;
  if (c && c->is_operator(query_token::uminus)) {
    negate = true;
    c = c->left ? c->left.get() : c->right.get();
  }
  if (!c || !c->is_leaf() || (c->kind != column_kind::literal && c->kind != column_kind::text_literal))
    return std::nullopt;
  long n = 0;
  const STR t = trimmed(c->text);
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return negate ? -n : n;
}

query_column* chain_last(query_column* c) {
  while (c && c->right && !c->is_leaf()) c = c->right.get();
  return c;
}

bool is_marker(const query_column* c) { return c && c->is_leaf() && c->kind == column_kind::marker; }

void type_marker(query_column* c, ValueClass cls) {
  if (!is_marker(c)) return;
  if (!c->parameter) c->parameter = std::make_shared<MarkerParam>();
  c->parameter->data_class = cls;
  c->parameter->typed = true;
  c->data_class = cls;
  c->is_number = is_number_class(cls);
}

std::string md_code(int scale);

bool is_dated(ValueClass cls) { return cls == ValueClass::date || cls == ValueClass::time; }

STR operator_word(std::int32_t op) {
  constexpr STR words = "multiplydivideaddsubtract";
  switch (op) {
    case query_token::star: return words.substr(0, 8);
    case query_token::divide: return words.substr(8, 6);
    case query_token::plus: return words.substr(14, 3);
    default: return words.substr(17, 8);
  }
}

std::string md_code(int scale) { return "MD" + std::to_string(std::clamp(scale, 0, 9)); }

}  // namespace

void marker_type_bind(query_column* column, ValueClass cls, bool is_float, int scale, bool reset) {
  if (!column) return;
  if (!column->is_leaf()) {
    marker_type_bind(column->left.get(), cls, is_float, scale, reset);
    // After a date operand: MINUS a date gives days, anything else added to a date is days.
    ValueClass after = cls;
    if (column->left && is_dated(column->left->data_class) && !is_marker(column->left.get()))
      after = column->is_operator(query_token::minus) && is_dated(cls) ? column->left->data_class
                                                                       : ValueClass::integer;
    marker_type_bind(column->right.get(), after, after == cls && is_float, scale, reset);
    return;
  }
  if (!is_marker(column) || (!reset && column->parameter && column->parameter->typed)) return;
  const ValueClass given = cls == ValueClass::number && is_float ? ValueClass::floating_marker : cls;
  type_marker(column, given);
  column->is_float = is_float;
  column->needs_conversion = !is_dated(cls);
  column->sql_scale = static_cast<std::int16_t>(scale);
  if (cls == ValueClass::number && !is_float && scale > 0) column->conversion = md_code(scale);
}

void marker_list_type(query_column* list, ValueClass cls, bool is_float, int scale) {
  for (query_column* item = list; item; item = item->right.get())
    marker_type_bind(item, cls, is_float, scale, false);
}

query_column::~query_column() {
  // Operand and list links can be long chains; release them from a work list, not recursively.
  std::vector<ColumnPtr> pending;
  auto take = [&](query_column& c) {
    for (ColumnPtr* link : {&c.left, &c.right, &c.arg_a, &c.arg_b})
      if (*link) pending.push_back(std::move(*link));
  };
  take(*this);
  while (!pending.empty()) {
    ColumnPtr c = std::move(pending.back());
    pending.pop_back();
    if (c.use_count() == 1) take(*c);
  }
}

void set_column_index_finder(ColumnIndexFinder finder) { index_finder = finder; }

bool column_binding_matches(const column_binding& b, const dict_item_desc& d) {
  switch (b.ref_kind) {
    case ref_kind::constant:
      return b.desc.justification == d.justification && b.desc.data_class != ValueClass::date &&
             b.desc.data_class != ValueClass::time && b.desc.constant == d.constant;
    case ref_kind::catalog:
      if (b.desc.field_number != d.field_number) return false;
      if (d.field_number == -1 || !b.desc.correlative.empty())
        return b.desc.catalog_name == d.catalog_name && b.desc.catalog_conversion == d.catalog_conversion;
      return true;
    case ref_kind::field:
      if (b.desc.field_number != d.field_number || b.desc.justification != d.justification) return false;
      // The conversion gives the value its class: items of one field that convert it apart
      // are distinct columns.
      if (b.desc.conversion != d.conversion) return false;
      if (b.assoc_key_position == 0 && b.value_mode != (d.value_mode == 'M' ? 'M' : 'S')) return false;
      if (d.field_number == -1 ? b.desc.record != d.record : b.desc.correlative != d.correlative)
        return false;
      return b.desc.association == d.association;
    default: return true;
  }
}

column_binding* qcol_scope(query_block& block, table_ref* table, dict_item_desc desc, bool& created) {
  const char kind = desc.ref_kind;
  const bool table_list = (kind == ref_kind::catalog || kind == ref_kind::field) && table;
  auto& list = table_list ? table->columns : block.bindings;
  created = false;
  // Constants are found by their text; a date or time constant is never shared, so it is not
  // kept in the index.
  const bool constant = !table_list && kind == ref_kind::constant;
  const bool indexed = constant && desc.data_class != ValueClass::date && desc.data_class != ValueClass::time;
  if (constant) {
    const auto [first, last] = block.constant_bindings.equal_range(desc.constant);
    for (auto it = first; it != last; ++it)
      if (column_binding_matches(*it->second, desc)) return it->second;
  } else if (kind != ref_kind::expression && kind != ref_kind::marker && kind != ref_kind::constant) {
    for (const auto& b : list)
      if (b->ref_kind == kind && column_binding_matches(*b, desc)) return b.get();
  }
  auto binding = std::make_unique<column_binding>();
  binding->table = table_list ? table : nullptr;
  binding->ref_kind = kind;
  binding->value_mode = desc.value_mode == 'M' ? 'M' : 'S';
  binding->owned = kind == ref_kind::constant;
  binding->desc = std::move(desc);
  if (table_list) {
    // An explicit association's key column reads as one value of the association row.
    if (!table->association_key_positions.empty() && !table->association.empty() &&
        binding->desc.association.ends_with(table->association)) {
      for (std::int16_t position : table->association_key_positions)
        if (position == binding->desc.field_number) {
          binding->assoc_key_position = position;
          binding->value_mode = 'S';
        }
    }
    if (index_finder) index_finder(*table, *binding);
  }
  list.push_back(std::move(binding));
  created = true;
  if (indexed) block.constant_bindings.emplace(list.back()->desc.constant, list.back().get());
  return list.back().get();
}

value_type literal_classify(const QueryStatement& statement, STR text, std::int32_t kind) {
  (void)statement;
  const STR t = trimmed(text);
  const auto length = static_cast<std::int32_t>(t.size());
  if (t.empty()) return text_type(0);
  value_type v;
  v.classified = true;
  if (kind == column_kind::literal) {
    const NumberShape s = shape_of(t);
    if (s.number) {
      if (s.exponent || (s.point && (s.decimals < 1 || s.decimals > 9))) {
        dtype_set_float(v);
        v.sql_type = sql_type_code::float_;
      } else if (s.point) {
        dtype_set_decimal(v);
        v.sql_type = sql_type_code::numeric;
        v.sql_length = length - 1;
        v.sql_scale = static_cast<std::int16_t>(s.decimals);
        v.conversion = md_code(s.decimals);
      } else {
        dtype_set_integer(v);
        v.sql_type = sql_type_code::integer;
        v.sql_length = length;
        v.conversion = "MD0";
      }
      return v;
    }
  }
  std::string converted;
  const auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
  if ((count(' ') == 2 || count('/') == 2 || count('-') == 2) && converts(t, "D", converted)) {
    dtype_set_datetime(v, ValueClass::date);
    v.sql_type = sql_type_code::date;
    return v;
  }
  if (t.find(':') != STR::npos && converts(t, "MT", converted)) {
    dtype_set_datetime(v, ValueClass::time);
    v.sql_type = sql_type_code::time;
    return v;
  }
  return text_type(characters(t));
}

namespace {

/// The result type an expression is building, and whether it is valid yet.
struct ResultType {
  value_type v;
  TypeStatus& status;

  void valid() { status = TypeStatus::valid; }
  void floating() {
    dtype_set_float(v);
    v.sql_type = sql_type_code::float_;
    valid();
  }
  void decimal(int scale, std::int32_t length) {
    dtype_set_decimal(v);
    v.sql_type = sql_type_code::numeric;
    v.sql_scale = static_cast<std::int16_t>(scale);
    v.sql_length = length;
    v.conversion = md_code(scale);
    valid();
  }
  void integer(std::int32_t length) {
    dtype_set_integer(v);
    v.sql_type = sql_type_code::integer;
    v.sql_length = length;
    v.conversion = "MD0";
    valid();
  }
  void datetime(ValueClass c) {
    dtype_set_datetime(v, c);
    v.sql_type = c == ValueClass::date ? sql_type_code::date : sql_type_code::time;
    valid();
  }
  void text(std::int32_t length) {
    v = text_type(length);
    valid();
  }
};

// The largest scale a product keeps as a decimal; beyond it the product is floating.
constexpr int product_scale_limit = 9;
// The length of a count or a difference of dates.
constexpr std::int32_t counting_length = 10;

/// An operator with two operands, or a string function with its first argument `left`.
void binary_result(ResultType& t, query_column* left, std::int32_t op, query_column* right) {
  const bool string_op = query_token::is_string_operator(op);
  const bool plus_minus = op == query_token::plus || op == query_token::minus;
  const ValueClass lc = left->data_class;
  const ValueClass rc = right ? right->data_class : ValueClass::text;
  const bool lf = left->is_float || lc == ValueClass::floating_marker;
  const bool rf = right && (right->is_float || rc == ValueClass::floating_marker);
  const bool r_number = right && is_number_class(rc);
  const std::int32_t summed = left->sql_length + (right ? right->sql_length : 0);
  const std::int32_t larger = std::max(left->sql_length, right ? right->sql_length : 0);
  if (lc == ValueClass::text || lc == ValueClass::bit) {
    // The arguments of TRIM and SUBSTRING are not strings; concatenation takes two.
    if (string_op && (op != query_token::concat || !right || rc == ValueClass::text || rc == ValueClass::bit))
      t.text(left->sql_length);
  } else if (string_op) {
    // a non-text string: incompatible
  } else if (lc == ValueClass::date) {
    if (rc == ValueClass::date && op == query_token::minus)
      t.integer(counting_length);
    else if (rc == ValueClass::integer && plus_minus)
      t.datetime(ValueClass::date);
  } else if (lc == ValueClass::integer && !lf) {
    if (right && rc == ValueClass::number && !rf && op != query_token::divide)
      t.decimal(right->sql_scale, op == query_token::star ? summed : larger);
    else if (r_number && (rf || op == query_token::divide))
      t.floating();
    else if (rc == ValueClass::integer)
      t.integer(op == query_token::star ? summed : larger);
    else if (rc == ValueClass::date && op == query_token::plus)
      t.datetime(ValueClass::date);
    else if (rc == ValueClass::time && plus_minus) {
      t.datetime(ValueClass::time);
      left->data_class = ValueClass::time;
    }
  } else if (is_number_class(lc)) {
    if (r_number) {
      if (lf || rf || op == query_token::divide) {
        t.floating();
      } else if (plus_minus) {
        t.decimal(std::max(left->sql_scale, right->sql_scale), larger);
      } else if (op == query_token::star) {
        const int scale = left->sql_scale + right->sql_scale;
        if (scale <= product_scale_limit)
          t.decimal(scale, summed);
        else
          t.floating();
      }
    }
  } else if (lc == ValueClass::time) {
    if (plus_minus && (rc == ValueClass::time || rc == ValueClass::integer)) {
      t.datetime(ValueClass::time);
      if (rc == ValueClass::integer) right->data_class = ValueClass::time;
    }
  }
  if (t.status == TypeStatus::valid && t.v.is_float) {
    qcol_make_float(left);
    qcol_make_float(right);
  }
  if (t.status == TypeStatus::valid && left->binding && right && right->binding &&
      left->binding->multivalued() && right->binding->multivalued() &&
      left->binding->association() != right->binding->association())
    t.status = TypeStatus::other_association;
}

/// CAST of `operand` to `target`. Dates and times do not become numbers, nor decimals dates.
void cast_result(ResultType& t, const query_column& operand, const SqlTypeRecord& target) {
  const ValueClass oc = operand.data_class;
  const sql_type_code to = target.code;
  const bool to_float =
      to == sql_type_code::float_ || to == sql_type_code::real || to == sql_type_code::double_precision;
  const bool to_decimal = to == sql_type_code::decimal || to == sql_type_code::numeric;
  const bool decimal_operand = oc == ValueClass::number && !operand.is_float;
  if (((oc == ValueClass::date || oc == ValueClass::time) && (to_float || to_decimal)) ||
      (to == sql_type_code::date && (oc == ValueClass::time || decimal_operand)) ||
      (to == sql_type_code::time && (oc == ValueClass::date || decimal_operand)))
    return;
  switch (to) {
    case sql_type_code::integer:
    case sql_type_code::smallint: t.integer(target.length); break;
    case sql_type_code::character:
    case sql_type_code::varchar: t.text(target.length); break;
    case sql_type_code::float_:
    case sql_type_code::real:
    case sql_type_code::double_precision: t.floating(); break;
    case sql_type_code::decimal:
    case sql_type_code::numeric: t.decimal(target.scale, target.length); break;
    case sql_type_code::date: t.datetime(ValueClass::date); break;
    case sql_type_code::time: t.datetime(ValueClass::time); break;
    default:
      t.v.classified = false;
      t.valid();
      break;
  }
}

/// A function or sign of one operand: the text functions want text, the others keep the
/// operand's type.
void unary_result(ResultType& t, const query_column& operand, std::int32_t op) {
  const ValueClass oc = operand.data_class;
  const bool text_operand = oc == ValueClass::text || oc == ValueClass::bit;
  if ((op == query_token::upper || op == query_token::lower || op == query_token::char_length) &&
      !text_operand)
    return;
  if (op == query_token::char_length) {
    t.integer(counting_length);
    return;
  }
  t.valid();
  value_type& v = t.v;
  if (operand.is_float) {
    t.floating();
  } else if (oc == ValueClass::number) {
    t.decimal(operand.sql_scale, operand.sql_length);
    if (!operand.conversion.empty()) v.conversion = operand.conversion;
  } else if (text_operand) {
    v = text_type(operand.sql_length);
  } else {
    v.data_class = oc;
    v.is_number = operand.is_number;
    v.is_float = false;
    if (oc == ValueClass::integer) {
      v.sql_type = sql_type_code::integer;
      v.sql_length = operand.sql_length;
      v.conversion = "MD0";
    } else {
      v.sql_type = oc == ValueClass::date ? sql_type_code::date : sql_type_code::time;
    }
    v.justification = 'R';
  }
}

}  // namespace

value_type expr_result_type(query_column* left, std::int32_t op, query_column* right, TypeStatus& status,
                            const SqlTypeRecord* cast_target) {
  status = TypeStatus::incompatible;
  ResultType t{value_type{}, status};
  t.v.classified = true;
  if (left && (right || query_token::is_string_operator(op))) {
    binary_result(t, left, op, right);
    return t.v;
  }
  query_column* operand = right ? right : left;
  if (!operand) return t.v;
  if (op == query_token::cast && cast_target)
    cast_result(t, *operand, *cast_target);
  else
    unary_result(t, *operand, op);
  return t.v;
}

void qcol_literals_restore(query_column* first) {
  for (query_column* c = first; c; c = c->arg_b.get()) {
    if (c->kind != column_kind::text_literal || c->source_text.empty()) continue;
    c->text = c->source_text;
    if (c->binding && c->binding->ref_kind == ref_kind::constant) c->binding->desc.constant = c->text;
    dtype_set_text(*c);
    c->needs_conversion = true;
    c->sql_length = characters(c->text);
  }
}

void qcol_make_float(query_column* column) {
  while (column && column->node_class == column_class::op && query_token::is_arithmetic(column->kind) &&
         (column->data_class == ValueClass::number || column->data_class == ValueClass::integer) &&
         !column->is_float) {
    column->conversion.clear();
    dtype_set_float(*column);
    column->sql_scale = 0;
    qcol_make_float(column->left.get());
    column = column->right.get();
  }
}

namespace {

// A field column: the item described in the scope of its reference, bound in its home block.
ColumnPtr field_column(QueryStatement& statement, const field_ref* ref, query_block* block, ColumnPtr c) {
  table_ref* scope = ref->scope;
  c->text = ref->name;
  c->field_id_text = ref->name;
  dict_item_desc desc = dict_item_describe({statement, scope}, *ref, nullptr);
  if (desc.key_part == 0 && !desc.correlative.empty())
    desc.key_part = static_cast<std::int16_t>(
        key_part_position(statement, desc.item_type, ref->name, desc.correlative, scope));
  desc.ref_kind = ref_kind::field;
  c->field_number = desc.field_number;
  c->right_justified = desc.justification == 'R';
  c->data_class = desc.data_class;
  c->is_number = desc.is_number;
  c->is_float = desc.is_float;
  c->conversion = desc.conversion;
  c->dict_record = desc.record;
  c->item_heading = desc.heading;
  c->item_format = desc.format;
  c->item_width = desc.width;
  c->sql_type = desc.sql_type;
  c->sql_length = desc.sql_length;
  c->sql_scale = desc.sql_scale;
  c->from_voc = ref->from_voc;
  c->resolved_outer = ref->resolved_outer;
  c->resolved_block = ref->resolved_block;
  const bool correlative = !desc.correlative.empty();
  bool created = false;
  query_block* home = ref->resolved_block ? ref->resolved_block : block;
  if (home) c->binding = qcol_scope(*home, scope, std::move(desc), created);
  c->single_valued = !c->binding || !c->binding->multivalued();
  if (view_values_external(statement.kind(), scope, home, c->data_class)) c->needs_conversion = true;
  if (scope) {
    if (c->field_number != 0 || correlative) {
      scope->needs_record = scope->read_record = true;
    } else {
      c->key_only = true;
      if (!scope->needs_record && has_correlative_conversion(c->conversion)) {
        scope->needs_record = true;
        c->key_only = false;
      }
    }
  }
  if (c->binding && !statement.no_index) c->index_info = c->binding->index;
  return c;
}

// A subquery column takes the class of the subquery's first output column.
ColumnPtr subquery_column(query_block* subquery, ColumnPtr c) {
  c->subquery_block = subquery;
  if (subquery && !subquery->output_columns.empty()) {
    const column_spec& first = *subquery->output_columns.front();
    c->single_valued = first.value_mode != 'M' || (first.column && first.column->set_function != 0);
    if (first.column) {
      c->data_class = first.column->data_class;
      c->is_number = first.column->is_number;
      c->is_float = first.column->is_float;
    } else if (first.binding) {
      c->data_class = first.binding->desc.data_class;
      c->is_number = first.binding->desc.is_number;
      c->is_float = first.binding->desc.is_float;
    }
  }
  return c;
}

// A literal written as a date, time or bit string is kept in its internal form, the text as
// written beside it.
void literal_internal_form(query_column& c) {
  std::string converted;
  bool done = false;
  if (c.data_class == ValueClass::date) {
    const STR t = c.text;
    const bool iso = t.size() == 10 && t[4] == '-' && t[7] == '-';
    done = converts(t, iso ? "D-YMD[4,2,2]" : "D", converted);
  } else if (c.data_class == ValueClass::time) {
    done = converts(c.text, "MTS", converted);
  } else if (c.data_class == ValueClass::bit && !c.text.empty()) {
    const char prefix = static_cast<char>(std::toupper(static_cast<unsigned char>(c.text[0])));
    const std::string digits = c.text.substr(1);
    done = converts(digits, prefix == 'B' ? "BB" : "BX", converted);
    if (done) {
      c.source_text = std::string(1, prefix) + "'" + digits + "'";
      const auto bytes = static_cast<std::int32_t>(converted.size());
      const int last = bytes > 0 ? static_cast<unsigned char>(converted.back()) & 7 : 0;
      c.sql_length = 4 * bytes - 8 + last;
    }
  }
  if (done) {
    if (c.source_text.empty()) c.source_text = c.text;
    c.text = std::move(converted);
  }
  c.needs_conversion = !(done && (c.data_class == ValueClass::date || c.data_class == ValueClass::time));
}

// A constant, marker or runtime value is bound in its block like a column.
void bind_value(QueryStatement& statement, query_block* block, query_column& c) {
  const std::int32_t kind = c.kind;
  dict_item_desc desc;
  desc.ref_kind =
      (kind == column_kind::marker || kind == column_kind::runtime) ? ref_kind::marker : ref_kind::constant;
  desc.constant = desc.ref_kind == ref_kind::constant ? c.text : std::string();
  desc.justification = c.right_justified ? 'R' : 'L';
  desc.data_class = c.data_class;
  desc.is_number = c.is_number;
  desc.is_float = c.is_float;
  table_ref* table = (kind == column_kind::runtime && statement.assoc_row_table) ? statement.assoc_row_table
                                                                                 : block->first_table();
  bool created = false;
  c.binding = qcol_scope(*block, table, std::move(desc), created);
  if (c.binding->table == nullptr) c.binding->table = table;
}

// A literal, record id or runtime value takes the type its text or the grammar's hint gives.
void literal_type(QueryStatement& statement, query_column& c, STR text, std::int32_t kind, char hint) {
  c.single_valued = true;
  value_type t;
  switch (hint) {
    case 'B': dtype_set_bit(t), t.classified = true, t.sql_type = sql_type_code::bit; break;
    case 'D': dtype_set_datetime(t, ValueClass::date), t.sql_type = sql_type_code::date; break;
    case 'T': dtype_set_datetime(t, ValueClass::time), t.sql_type = sql_type_code::time; break;
    case 'I': t = literal_classify(statement, text, column_kind::literal), dtype_set_integer(t); break;
    case 'N': {
      t = literal_classify(statement, text, column_kind::literal);
      if (t.data_class != ValueClass::number) dtype_set_decimal(t);
      break;
    }
    case 'L': t = text_type(characters(text)); break;
    default: t = literal_classify(statement, text, kind); break;
  }
  copy_type(c, t);
  c.right_justified = t.justification == 'R';
  c.conversion = t.conversion;
  copy_sql_sizes(c, t);
}

}  // namespace

bool view_values_external(query_stmt_kind kind, const table_ref* scope, const query_block* home,
                          ValueClass data_class) {
  const bool in_view = scope && scope->open_file && scope->open_file->type == DBTYPE::VIEW;
  if (!in_view || data_class == ValueClass::date || data_class == ValueClass::time) return false;
  // Only the outermost view of a chain gives its values in external form: a view named in the
  // query of another view gives them as they are stored.
  const query_block* top = home;
  while (top && top->parent) top = top->parent;
  if (top && top->view_cursor_for_table && !top->sql_statement) return false;
  const bool reading = kind == query_stmt_kind::sselect || kind == query_stmt_kind::select ||
                       kind == query_stmt_kind::sort || kind == query_stmt_kind::list;
  const bool inserting = kind == query_stmt_kind::insert_values && home && home->target == scope;
  const bool external =
      !(scope->view_definition_flags & 0x10) || !home || !home->sql_statement || !home->view_cursor_for_table;
  return external && (reading || inserting);
}

ColumnPtr qcol_make(QueryStatement& statement, const field_ref* ref, query_block* subquery, STR text,
                    std::int32_t kind, char hint) {
  auto c = std::make_shared<query_column>();
  c->node_class = column_class::leaf;
  c->kind = kind;
  query_block* block = statement.building ? statement.building : statement.top();
  if (kind == column_kind::field && ref) return field_column(statement, ref, block, std::move(c));
  if (kind == column_kind::subquery) return subquery_column(subquery, std::move(c));
  c->text = std::string(text);
  if (kind == column_kind::explicit_id || kind == column_kind::text_literal || kind == column_kind::literal ||
      kind == column_kind::runtime) {
    literal_type(statement, *c, text, kind, hint);
  } else if (kind == column_kind::user) {
    // The user whose rights the statement runs with, which is not always the process's own.
    c->text = sql_user_name();
    dtype_set_text(*c);
    c->right_justified = false;
  }

  if (kind != column_kind::runtime) {
    literal_internal_form(*c);
    if (kind == column_kind::explicit_id) return c;
  }
  if (block) bind_value(statement, block, *c);
  return c;
}

namespace {

// In a prepared statement a marker takes the type of the operation it stands in; two markers
// as the operands of one operation (but for concatenation) give it none, and are refused.
bool type_operand_markers(const query_block* block, query_column* left, std::int32_t op,
                          query_column* right) {
  if (!block || !(block->sql_statement_flags & markers_prepared)) return true;
  query_column* l = chain_last(left);
  if (is_marker(l) && is_marker(right) && op != query_token::concat) {
    warning(msg::query_two_markers);
    return false;
  }
  const bool text_function = op == query_token::upper || op == query_token::lower ||
                             op == query_token::char_length || op == query_token::cast;
  const ValueClass cls =
      (query_token::is_string_operator(op) || text_function) ? ValueClass::text : ValueClass::integer;
  type_marker(l, cls);
  type_marker(right, cls);
  return true;
}

// The width of SUBSTRING of a string `length` wide, from its literal start and count, which
// `arguments` holds as its operands.
std::int32_t substring_width(const query_column* arguments, std::int32_t length) {
  const query_column* start = arguments ? arguments->left.get() : nullptr;
  const std::optional<long> s = literal_number(start);
  const std::optional<long> given =
      arguments && arguments->right ? literal_number(arguments->right.get()) : std::nullopt;
  long width = length;
  if (s) {
    const long n = given.value_or(length);
    width = *s >= 1 ? std::min(n, length - *s + 1) : n + *s - 1;
    width = std::min<long>(width, length);
  }
  return static_cast<std::int32_t>(std::max(width, 1L));
}

// A string function's result is VARCHAR, as wide as its operand, a concatenation's as both.
void string_result_size(query_column& node, query_column* left, std::int32_t op, query_column* right) {
  if (left) qcol_literals_restore(left);
  if (right && op != query_token::substring) qcol_literals_restore(right);
  const query_column* string = left ? left : right;
  const std::int32_t length = string ? string->sql_length : 0;
  node.sql_type = sql_type_code::varchar;
  if (op == query_token::concat)
    node.sql_length =
        std::min<std::int32_t>((left ? left->sql_length : 0) + (right ? right->sql_length : 0), 65535);
  else if (op == query_token::substring)
    node.sql_length = substring_width(right, length);
  else
    node.sql_length = length;
}

// The warning for operands whose types the operation cannot take.
void incompatible_operands(const query_column* left, std::int32_t op, const query_column* right) {
  const query_column* a = left ? left : right;
  const query_column* b = left ? right : nullptr;
  if (query_token::is_arithmetic(op))
    warning(msg::query_operand_classes, operator_word(op),
            value_class_word(a ? a->data_class : ValueClass::text),
            value_class_word(b ? b->data_class : ValueClass::text));
  else if (op == query_token::char_length)
    warning(msg::query_char_length_class);
  else if (op == query_token::cast)
    warning(msg::query_cast_class);
  else
    warning(msg::query_string_function_class);
}

bool is_float_cast(std::int32_t op, const SqlTypeRecord* cast_target) {
  if (op != query_token::cast || !cast_target) return false;
  const sql_type_code code = cast_target->code;
  return code == sql_type_code::decimal || code == sql_type_code::numeric || code == sql_type_code::float_ ||
         code == sql_type_code::real || code == sql_type_code::double_precision;
}

// The length, scale, conversion and SQL type that a non-string operation takes from its result type.
void result_size(query_column& node, const value_type& t, bool exact_decimal) {
  if (exact_decimal) {
    node.sql_scale = t.sql_scale;
    node.sql_length = t.sql_length;
    node.conversion = t.conversion;
  } else if (node.data_class == ValueClass::integer) {
    node.sql_length = t.sql_length;
    node.conversion = t.conversion;
  } else if (node.is_float) {
    node.sql_length = t.sql_length;
  } else if (t.data_class == ValueClass::text) {
    node.sql_length = t.sql_length;
    node.sql_type = t.sql_type;
  }
  if (t.sql_type != sql_type_code::none && node.sql_type == sql_type_code::none) node.sql_type = t.sql_type;
}

// An operation belongs to the association of its left operand, else of its right one.
column_binding* operation_binding(const query_column* left, const query_column* right) {
  if (left && left->binding && !left->binding->association().empty()) return left->binding;
  if (right && right->binding) return right->binding;
  return left ? left->binding : nullptr;
}

}  // namespace

ColumnPtr qcol_substring_arguments(ColumnPtr start, ColumnPtr length) {
  auto arguments = std::make_shared<query_column>();
  arguments->node_class = column_class::op;
  arguments->kind = query_token::plus;
  arguments->data_class = ValueClass::integer;
  arguments->is_number = true;
  arguments->right_justified = true;
  arguments->single_valued = start->single_valued && (!length || length->single_valued);
  arguments->binding = start->binding ? start->binding : length ? length->binding : nullptr;
  arguments->left = std::move(start);
  arguments->right = std::move(length);
  return arguments;
}

ColumnPtr qcol_expr_new(QueryStatement& statement, ColumnPtr left, std::int32_t op, ColumnPtr right,
                        const SqlTypeRecord* cast_target) {
  const query_block* block = statement.building ? statement.building : statement.top();
  if (!type_operand_markers(block, left.get(), op, right.get())) return nullptr;
  const bool string_op = op >= query_token::trim && op <= query_token::lower;
  auto node = std::make_shared<query_column>();
  if (string_op) string_result_size(*node, left.get(), op, right.get());

  TypeStatus status = TypeStatus::valid;
  const value_type t = expr_result_type(left.get(), op, right.get(), status, cast_target);
  if (status == TypeStatus::other_association) {
    warning(msg::query_two_associations, left->binding->association(), right->binding->association());
    return nullptr;
  }
  if (status == TypeStatus::incompatible) {
    incompatible_operands(left.get(), op, right.get());
    return nullptr;
  }

  node->node_class = column_class::op;
  node->kind = op;
  node->right_justified = !query_token::is_string_operator(op) && !string_op;
  if (t.classified) {
    copy_type(*node, t);
    if (t.justification) node->right_justified = t.justification == 'R';
  }
  node->single_valued = (!left || left->single_valued) && (!right || right->single_valued);
  const bool exact_decimal = node->data_class == ValueClass::number && !node->is_float;
  node->needs_conversion = !(node->data_class == ValueClass::date || node->data_class == ValueClass::time ||
                             exact_decimal || is_float_cast(op, cast_target));
  if (!string_op) result_size(*node, t, exact_decimal);
  if (op == query_token::cast && cast_target) sql_type_conversion(*cast_target, *node);
  node->binding = operation_binding(left.get(), right.get());
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

}  // namespace kestrune
