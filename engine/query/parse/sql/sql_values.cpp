// SQL value expressions: literals, fields, USER, CURRENT_DATE and CURRENT_TIME, @ASSOC_ROW,
// parameter markers, arithmetic and concatenation, SUBSTRING, TRIM, UPPER, LOWER,
// CHAR_LENGTH, CAST and its data types, the set functions, and the constant lists of IN.

#include <memory>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "query/model/block.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/parser/parser.h"
#include "query/parse/sql_actions.h"
#include "query/parse/statement_checks.h"

namespace kestrune {

ColumnPtr sql_value_column(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* column = std::get_if<ColumnPtr>(&call.values[index]->value)) return *column;
  return nullptr;
}

SubqueryLevel& sql_current_level(QueryParse& parse) {
  const std::size_t depth = static_cast<std::size_t>(parse.state.subquery_depth());
  if (parse.state.levels.size() <= depth) parse.state.levels.resize(depth + 1);
  return parse.state.levels[depth];
}

int sql_distinct_check(QueryParse& parse, bool set_function) {
  SubqueryLevel& level = sql_current_level(parse);
  (set_function ? level.distinct_fn_count : level.select_distinct_count) += 1;
  if (level.select_distinct_count + level.distinct_fn_count > 1) {
    warning(msg::sql_second_distinct);
    return 1;
  }
  if (!set_function) sql_statement_of(parse).building->distinct = true;
  return 0;
}

ColumnPtr sql_param_marker(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  // Markers belong to statements prepared through the SQL call interface, which a sentence
  // typed at the command level never is.
  if (!statement.top()->sql_statement) {
    warning(msg::sql_marker_outside_statement);
    return nullptr;
  }
  ColumnPtr marker = qcol_make(statement, nullptr, nullptr, sql_null_text(), column_kind::marker, 0);
  if (!marker) return nullptr;
  auto param = std::make_shared<MarkerParam>();
  int count = 0;
  for (const auto& block : statement.blocks)
    for (const auto& binding : block->bindings)
      if (binding->ref_kind == ref_kind::marker) ++count;
  param->number = count;
  marker->parameter = std::move(param);
  marker->single_valued = true;  // a parameter gives one value
  return marker;
}

namespace {

ParseValue column_value(ColumnPtr column) { return ParseValue{std::move(column)}; }

/// Makes the operator node; none ends the parse after the model's warning.
int operator_node(QueryParse& parse, const RuleCall& call, ColumnPtr left, std::int32_t op, ColumnPtr right,
                  const SqlTypeRecord* cast = nullptr) {
  ColumnPtr node = qcol_expr_new(sql_statement_of(parse), std::move(left), op, std::move(right), cast);
  if (!node) return 1;
  call.result = column_value(std::move(node));
  return 0;
}

ColumnPtr constant(QueryParse& parse, STR text, std::int32_t kind, char hint = 0) {
  return qcol_make(sql_statement_of(parse), nullptr, nullptr, text, kind, hint);
}

/// An operator node gets an expression binding of its own in the block.
int register_expression(QueryParse& parse, const RuleCall& call) {
  ColumnPtr column = sql_value_column(call, 0);
  if (!column) return 1;
  if (!column->is_leaf()) {
    QueryStatement& statement = sql_statement_of(parse);
    dict_item_desc desc;
    desc.ref_kind = ref_kind::expression;
    desc.justification = 'R';
    desc.value_mode = column->single_valued ? 'S' : 'M';
    if (column->binding) desc.association = std::string(column->binding->association());
    desc.data_class = column->data_class;
    desc.is_number = column->is_number;
    desc.is_float = column->is_float;
    bool created = false;
    column->binding = qcol_scope(*statement.building, nullptr, std::move(desc), created);
  }
  call.result = column_value(std::move(column));
  return 0;
}

/// A field column. The field rule leaves a column, or the resolved field.
int field_column(QueryParse& parse, const RuleCall& call) {
  ColumnPtr column = sql_value_column(call, 0);
  if (!column) {
    const std::shared_ptr<field_ref>& ref = parse.state.current_field;
    if (!ref) return 1;
    column = qcol_make(sql_statement_of(parse), ref.get(), nullptr, {}, column_kind::field, 0);
  }
  if (!column) return 1;
  // Inside HAVING, and for a column of an enclosing query, the column must fit the grouping.
  const int depth = parse.state.subquery_depth();
  const bool in_having = sql_current_level(parse).having_depth > 0;
  query_block& building = *sql_statement_of(parse).building;
  if (in_having || column_of_enclosing_block(building, *column)) {
    const std::size_t enclosing = static_cast<std::size_t>(depth > 0 ? depth - 1 : 0);
    const bool outer_having =
        depth > 0 && enclosing < parse.state.levels.size() && parse.state.levels[enclosing].having_depth > 0;
    QueryStatement& statement = sql_statement_of(parse);
    if (!group_check_column_ref(statement, building, *column, parse.state.setfn_depth > 0, outer_having))
      return 1;
  }
  call.result = column_value(std::move(column));
  return 0;
}

/// Whether an alias may stand where it is: inside WHERE or WHEN it cannot name a set function,
/// nor, in a subquery, a field of another block's table. 1 after the warning.
int alias_expr_check(QueryParse& parse, const query_column& expression) {
  if (parse.state.where_depth == 0 && sql_current_level(parse).when_depth == 0) return 0;
  const query_block& block = *sql_statement_of(parse).building;
  std::vector<const query_column*> pending{&expression};
  while (!pending.empty()) {
    const query_column* c = pending.back();
    pending.pop_back();
    if (c->set_function) return warning(msg::sql_alias_set_function), 1;
    if (c->is_leaf()) {
      if (c->kind == column_kind::field && !block.is_top() && !c->resolved_outer) {
        bool ours = false;
        for (const auto& table : block.tables)
          ours = ours || (c->binding && c->binding->table == table.get());
        if (!ours) return warning(msg::sql_alias_other_table), 1;
      }
      continue;
    }
    if (c->left) pending.push_back(c->left.get());
    if (c->right) pending.push_back(c->right.get());
  }
  return 0;
}

/// An alias names an output column of the top block.
int alias(QueryParse& parse, const RuleCall& call) {
  const query_block& top = *sql_statement_of(parse).top();
  const int position = view_position_of(parse.state.saved_field_record);
  if (position < 1 || static_cast<std::size_t>(position) > top.output_columns.size()) return 1;
  ColumnPtr expression = top.output_columns[static_cast<std::size_t>(position - 1)]->column;
  if (!expression || alias_expr_check(parse, *expression) != 0) return 1;
  call.result = column_value(std::move(expression));
  return 0;
}

/// A literal, and @ASSOC_ROW.
int literal(QueryParse& parse, const RuleCall& call) {
  const std::string& text = parse.state.saved_lexeme.text;
  ColumnPtr column;
  if (const char radix = parse.state.saved_lexeme_radix; radix && parse.state.saved_lexeme_quoted)
    // A bit string's text begins with the letter of its radix.
    column = constant(parse, std::string(1, radix) + text, column_kind::text_literal, 'B');
  else if (parse.state.saved_lexeme_quoted)
    column = constant(parse, text, column_kind::text_literal, 0);
  else
    column = constant(parse, text, column_kind::literal);
  if (!column) return 1;
  parse.lexer.lex_last_token = 263;
  call.result = column_value(std::move(column));
  return 0;
}

int assoc_row(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  table_ref* table = parse.state.current_table ? parse.state.current_table : statement.top()->first_table();
  if (!table || table->association.empty()) {
    warning(msg::sql_assoc_row_unnest);
    return 1;
  }
  const bool view = table->view != nullptr;
  if (!view && !table->association_key_positions.empty()) {
    warning(msg::sql_assoc_row_key);
    return 1;
  }
  ColumnPtr column = constant(parse, parse.state.saved_lexeme.text, column_kind::runtime, 'N');
  if (!column) return 1;
  call.result = column_value(std::move(column));
  return 0;
}

/// SUBSTRING(string FROM start [FOR length]).
int substring(QueryParse& parse, const RuleCall& call) {
  ColumnPtr string = sql_value_column(call, 2);
  ColumnPtr start = sql_value_column(call, 4);
  ColumnPtr length = sql_value_column(call, 5);
  if (!string || !start || !length) return 1;
  auto integer = [](const query_column& c) {
    return c.data_class == ValueClass::integer || (c.is_leaf() && c.kind == column_kind::marker);
  };
  const bool empty_length = length->is_leaf() && length->text.empty() && length->kind == column_kind::literal;
  if (!integer(*start) || (!empty_length && !integer(*length))) {
    warning(msg::sql_substring_integer);
    return 1;
  }
  if (start->kind == column_kind::marker && start->parameter)
    start->parameter->data_class = ValueClass::integer;
  if (empty_length) length.reset();
  if (length && length->kind == column_kind::marker && length->parameter)
    length->parameter->data_class = ValueClass::integer;
  return operator_node(parse, call, std::move(string), query_token::substring,
                       qcol_substring_arguments(std::move(start), std::move(length)));
}

/// The ends a TRIM removes from, as the expression's operator kind.
namespace trim_mode {
inline constexpr int both = 552, leading = 553, trailing = 554;
}

/// The value of `trimfrom`: the trim character with the mode it was written with. The mode
/// travels with the value, so that a TRIM or set function inside the operand cannot change it.
ColumnPtr trim_spec(int mode, ColumnPtr character) {
  auto shown = std::make_shared<query_column>();
  shown->node_class = column_class::op;
  shown->kind = mode;
  shown->right = std::move(character);
  return shown;
}

int trim(QueryParse& parse, const RuleCall& call) {
  ColumnPtr shown = sql_value_column(call, 2);
  ColumnPtr string = sql_value_column(call, 3);
  if (!shown || !string) return 1;
  ColumnPtr character = shown->right;
  const bool one_character =
      character &&
      (character->kind == column_kind::marker ||
       (character->is_leaf() && character->kind != column_kind::field &&
        (character->source_text.empty() ? character->text : character->source_text).size() <= 1));
  if (!one_character) {
    warning(msg::sql_trim_one_character);
    return 1;
  }
  return operator_node(parse, call, std::move(string), shown->kind, std::move(character));
}

/// Whether a parameter marker stands anywhere in the expression `column`.
bool holds_marker(const query_column* column) {
  std::vector<const query_column*> pending{column};
  while (!pending.empty()) {
    const query_column* c = pending.back();
    pending.pop_back();
    if (!c) continue;
    if (c->is_leaf() && c->kind == column_kind::marker) return true;
    pending.push_back(c->left.get());
    pending.push_back(c->right.get());
  }
  return false;
}

/// The column a set function reads.
int set_function(QueryParse& parse, const RuleCall& call, bool distinct) {
  ColumnPtr column = sql_value_column(call, 0);
  if (!column) return 1;
  QueryStatement& statement = sql_statement_of(parse);
  ParseState& state = parse.state;
  const SubqueryLevel& level = sql_current_level(parse);
  // A statement prepared with markers describes its columns before any value is bound, so a
  // set function cannot be taken over a marker there.
  if (!distinct && (statement.top()->sql_statement_flags & 0x100000) && holds_marker(column.get())) {
    warning(msg::query_two_markers);
    return 1;
  }
  if (statement.kind() == query_stmt_kind::update && statement.building == statement.top()) {
    warning(msg::sql_set_function_in_update);
    return 1;
  }
  if (state.where_depth != 0 && state.subquery_depth() < state.where_depth) {
    warning(msg::sql_set_function_in_where);
    return 1;
  }
  if (level.when_depth) {
    warning(msg::sql_set_function_in_when);
    return 1;
  }
  const int code = state.setfn_code;
  // COUNT(*) has no argument of its own to count itself in: any set function open around it
  // takes it in.
  if (state.setfn_depth > (code == query_token::count_star ? 0 : 1)) state.setfn_nested = true;
  column->set_function = code;
  column->set_flags = distinct ? set_function_distinct : 0;
  column->acc = query_column::Accumulator{};
  column->value_ref.clear();
  if (code == query_token::count || code == query_token::count_star) {
    column->acc.count_class = column->data_class;
    column->data_class = ValueClass::integer;
    column->is_number = true;
    column->is_float = false;
  }
  statement.building->set_functions = true;
  // The one row of a statement's set functions is kept whole for its cursor.
  if (statement.building->sql_statement) statement.building->sql_statement_flags |= 0x4000 | 0x8000;
  state.setfn_depth = 0;
  call.result = column_value(std::move(column));
  return 0;
}

/// The argument of a set function `code`, checked for its class: the value after "(", or after
/// "( DISTINCT" when `distinct`.
int set_function_argument(QueryParse& parse, const RuleCall& call, std::int32_t code, bool distinct) {
  ColumnPtr column = sql_value_column(call, distinct ? 4 : 3);
  if (!column) return 1;
  if ((code == query_token::sum || code == query_token::ave) && column->data_class == ValueClass::text) {
    warning(msg::sql_set_function_text);
    return 1;
  }
  if (code == query_token::sum && column->data_class == ValueClass::date) {
    warning(msg::sql_sum_of_date);
    return 1;
  }
  parse.state.setfn_code = static_cast<std::int16_t>(code);
  call.result = column_value(std::move(column));
  return 0;
}

/// The constants of an IN list, without repeats, first element first: a literal or a marker.
int value_list(QueryParse& parse, const RuleCall& call, bool first, bool marker) {
  ColumnPtr item;
  if (marker) {
    item = sql_param_marker(parse);
  } else {
    item = constant(parse, parse.state.saved_lexeme.text,
                    parse.state.saved_lexeme_quoted ? column_kind::text_literal : column_kind::literal);
  }
  if (!item) return 1;
  if (first) {
    call.result = column_value(std::move(item));
    return 0;
  }
  ColumnPtr list = sql_value_column(call, 0);
  if (!list) return 1;
  if (item->kind != column_kind::marker) {
    for (const query_column* c = list.get(); c; c = c->right.get())
      if (c->kind != column_kind::runtime && c->kind != column_kind::marker && c->text == item->text) {
        call.result = column_value(std::move(list));
        return 0;
      }
  }
  item->right = std::move(list->right);
  list->right = std::move(item);
  call.result = column_value(std::move(list));
  return 0;
}

/// A value made by a rule becomes its result; none ends the parse with 1.
int column_result(const RuleCall& call, ColumnPtr column) {
  if (!column) return 1;
  call.result = column_value(std::move(column));
  return 0;
}

// The type of a CAST being read.
SqlTypeRecord& cast_type(QueryParse& parse) { return sql_parse_state(parse).cast_type; }

int cast_type_check(QueryParse& parse) { return sql_type_record_check(cast_type(parse)) ? 0 : 1; }

int set_type(QueryParse& parse, SqlTypeRecord type) {
  cast_type(parse) = type;
  return 0;
}

int binary_operator(QueryParse& parse, const RuleCall& call, std::int32_t op, std::size_t right_at = 2) {
  return operator_node(parse, call, sql_value_column(call, 0), op, sql_value_column(call, right_at));
}

int function_of_one(QueryParse& parse, const RuleCall& call, std::int32_t op) {
  return operator_node(parse, call, nullptr, op, sql_value_column(call, 2));
}

// A sign before a primary: a marker cannot take one in a cursor statement.
int signed_primary(QueryParse& parse, const RuleCall& call, bool minus) {
  ColumnPtr operand = sql_value_column(call, 1);
  if (!operand) return 1;
  if ((sql_statement_of(parse).top()->sql_statement_flags & 0x100000) && operand->is_leaf() &&
      operand->kind == column_kind::marker) {
    warning(msg::query_two_markers);
    return 1;
  }
  if (!minus) {
    call.result = column_value(std::move(operand));
    return 0;
  }
  return operator_node(parse, call, nullptr, query_token::uminus, std::move(operand));
}

// A number, or CURRENT_TIME or CURRENT_DATE read when the statement runs (`hint` T or D).
int word_constant(QueryParse& parse, const RuleCall& call, std::int32_t kind, char hint) {
  ColumnPtr column = constant(parse, parse.state.saved_lexeme.text, kind, hint);
  if (!column) return 1;
  parse.lexer.lex_last_token = 263;
  call.result = column_value(std::move(column));
  return 0;
}

// A TRIM's character with the mode the rule's first value gave.
int trim_character(const RuleCall& call, ColumnPtr character) {
  if (!character) return 1;
  call.result = column_value(trim_spec(call.values[0]->code_or(trim_mode::both), std::move(character)));
  return 0;
}

int trim_end(const RuleCall& call, int mode) {
  call.result = ParseValue::code(mode);
  return 0;
}

}  // namespace

int sql_expression(QueryParse& q, const RuleCall& call) { return register_expression(q, call); }

int sql_null_value(QueryParse& q, const RuleCall& call) {
  return column_result(call, constant(q, sql_null_text(), column_kind::text_literal));
}

int sql_add(QueryParse& q, const RuleCall& call) { return binary_operator(q, call, query_token::plus); }
int sql_subtract(QueryParse& q, const RuleCall& call) { return binary_operator(q, call, query_token::minus); }
// || is two words, so its right operand comes one later.
int sql_concatenate(QueryParse& q, const RuleCall& call) {
  return binary_operator(q, call, query_token::concat, 3);
}
int sql_multiply(QueryParse& q, const RuleCall& call) { return binary_operator(q, call, query_token::star); }
int sql_divide(QueryParse& q, const RuleCall& call) { return binary_operator(q, call, query_token::divide); }
int sql_negate(QueryParse& q, const RuleCall& call) { return signed_primary(q, call, true); }
int sql_unary_plus(QueryParse& q, const RuleCall& call) { return signed_primary(q, call, false); }
int sql_literal(QueryParse& q, const RuleCall& call) { return literal(q, call); }
int sql_number(QueryParse& q, const RuleCall& call) {
  return word_constant(q, call, column_kind::literal, 0);
}
int sql_current_time(QueryParse& q, const RuleCall& call) {
  return word_constant(q, call, column_kind::runtime, 'T');
}
int sql_current_date(QueryParse& q, const RuleCall& call) {
  return word_constant(q, call, column_kind::runtime, 'D');
}
int sql_association_row_value(QueryParse& q, const RuleCall& call) { return assoc_row(q, call); }
int sql_substring(QueryParse& q, const RuleCall& call) { return substring(q, call); }

int sql_trim_blanks(QueryParse& q, const RuleCall& call) {
  ColumnPtr blank = constant(q, " ", column_kind::text_literal);
  return operator_node(q, call, sql_value_column(call, 2), trim_mode::both, std::move(blank));
}

int sql_trim(QueryParse& q, const RuleCall& call) { return trim(q, call); }
int sql_upper(QueryParse& q, const RuleCall& call) { return function_of_one(q, call, query_token::upper); }
int sql_lower(QueryParse& q, const RuleCall& call) { return function_of_one(q, call, query_token::lower); }
int sql_char_length(QueryParse& q, const RuleCall& call) {
  return function_of_one(q, call, query_token::char_length);
}

int sql_user_name(QueryParse& q, const RuleCall& call) {
  return column_result(call, constant(q, q.state.saved_lexeme.text, column_kind::user));
}

int sql_field_value(QueryParse& q, const RuleCall& call) { return field_column(q, call); }
int sql_alias_value(QueryParse& q, const RuleCall& call) { return alias(q, call); }
int sql_marker_value(QueryParse& q, const RuleCall& call) { return column_result(call, sql_param_marker(q)); }

int sql_parenthesised(QueryParse&, const RuleCall& call) {
  call.result = *call.values[1];
  return 0;
}

int sql_set_function_value(QueryParse& q, const RuleCall& call) { return set_function(q, call, false); }
int sql_distinct_set_function_value(QueryParse& q, const RuleCall& call) {
  return set_function(q, call, true);
}

int sql_cast(QueryParse& q, const RuleCall& call) {
  const SqlTypeRecord type = cast_type(q);
  return operator_node(q, call, nullptr, query_token::cast, sql_value_column(call, 0), &type);
}

int sql_substring_to_end(QueryParse& q, const RuleCall& call) {
  return column_result(call, constant(q, "", column_kind::literal, 'I'));
}

int sql_substring_length(QueryParse&, const RuleCall& call) {
  return column_result(call, sql_value_column(call, 1));
}
int sql_trim_blank_from(QueryParse& q, const RuleCall& call) {
  return trim_character(call, constant(q, " ", column_kind::text_literal));
}
int sql_trim_character_from(QueryParse&, const RuleCall& call) {
  return trim_character(call, sql_value_column(call, 1));
}

int sql_trim_both_from(QueryParse&, const RuleCall& call) {
  call.result = column_value(trim_spec(trim_mode::both, sql_value_column(call, 0)));
  return 0;
}

int sql_trim_both(QueryParse&, const RuleCall& call) { return trim_end(call, trim_mode::both); }
int sql_trim_leading(QueryParse&, const RuleCall& call) { return trim_end(call, trim_mode::leading); }
int sql_trim_trailing(QueryParse&, const RuleCall& call) { return trim_end(call, trim_mode::trailing); }

// The type of a CAST. The rules with a length end with its number and ")": the word last read
// is the parenthesis, and the lexer keeps the number.
int sql_type_character(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::character}); }
int sql_type_varchar(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::varchar}); }

int sql_type_default_length(QueryParse& q, const RuleCall&) {
  SqlTypeRecord& type = cast_type(q);
  type.length = type.code == sql_type_code::character ? 1 : 254;
  return 0;
}

int sql_type_length(QueryParse& q, const RuleCall&) {
  SqlTypeRecord& type = cast_type(q);
  type.length = q.lexer.lex_number;
  type.length_given = true;
  return cast_type_check(q);
}

int sql_type_integer(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::integer}); }
int sql_type_smallint(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::smallint}); }

namespace {

// DECIMAL and NUMERIC take the precision and scale read after them.
int scaled_type(QueryParse& q, sql_type_code code) {
  const SqlTypeRecord scaled = cast_type(q);
  set_type(q, {code, scaled.length, scaled.scale, scaled.length_given});
  return scaled.length_given ? cast_type_check(q) : 0;
}

}  // namespace

int sql_type_decimal(QueryParse& q, const RuleCall&) { return scaled_type(q, sql_type_code::decimal); }
int sql_type_numeric(QueryParse& q, const RuleCall&) { return scaled_type(q, sql_type_code::numeric); }
int sql_type_default_scale(QueryParse& q, const RuleCall&) {
  return set_type(q, {sql_type_code::none, 0, 0, false});
}

int sql_type_precision(QueryParse& q, const RuleCall&) {
  set_type(q, {sql_type_code::decimal, q.lexer.lex_number, 0, true});
  return cast_type_check(q);
}

int sql_type_precision_scale(QueryParse& q, const RuleCall&) {
  set_type(q, {sql_type_code::decimal, q.state.saved_number, q.lexer.lex_number, true});
  return cast_type_check(q);
}

int sql_type_float(QueryParse& q, const RuleCall&) {
  const SqlTypeRecord precision = cast_type(q);
  set_type(q, {sql_type_code::float_, precision.length, 0, true});
  return cast_type_check(q);
}

int sql_type_real(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::real}); }
int sql_type_double(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::double_precision}); }
int sql_type_default_float_precision(QueryParse& q, const RuleCall&) {
  return set_type(q, {sql_type_code::float_, 15, 0, true});
}

int sql_type_float_precision(QueryParse& q, const RuleCall&) {
  set_type(q, {sql_type_code::float_, q.lexer.lex_number, 0, true});
  return cast_type_check(q);
}

int sql_type_date(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::date}); }
int sql_type_time(QueryParse& q, const RuleCall&) { return set_type(q, {sql_type_code::time}); }

int sql_sum_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::sum, false);
}
int sql_average_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::ave, false);
}
int sql_min_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::min, false);
}
int sql_max_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::max, false);
}
int sql_count_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::count, false);
}

int sql_count_rows(QueryParse& q, const RuleCall& call) {
  q.state.setfn_code = static_cast<std::int16_t>(query_token::count_star);
  return column_result(call, constant(q, "1", column_kind::literal));
}

int sql_distinct_sum_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::sum, true);
}
int sql_distinct_average_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::ave, true);
}
int sql_distinct_min_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::min, true);
}
int sql_distinct_max_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::max, true);
}
int sql_distinct_count_argument(QueryParse& q, const RuleCall& call) {
  return set_function_argument(q, call, query_token::count, true);
}

int sql_set_function_enter(QueryParse& q, const RuleCall&) {
  q.state.setfn_depth += 1;
  return 0;
}

int sql_distinct_set_function_enter(QueryParse& q, const RuleCall&) {
  q.state.setfn_depth += 1;
  return sql_distinct_check(q, true);
}

int sql_nesting_check(QueryParse& q, const RuleCall& call) {
  if (!q.state.setfn_nested) return 0;
  q.state.setfn_nested = false;
  warning(msg::sql_nested_set_function);
  if (!sql_statement_of(q).building->is_top()) return 1;
  call.result = ParseValue::code(-1);
  return 0;
}

int sql_first_listed_literal(QueryParse& q, const RuleCall& call) { return value_list(q, call, true, false); }
int sql_first_listed_marker(QueryParse& q, const RuleCall& call) { return value_list(q, call, true, true); }
int sql_next_listed_literal(QueryParse& q, const RuleCall& call) { return value_list(q, call, false, false); }
int sql_next_listed_marker(QueryParse& q, const RuleCall& call) { return value_list(q, call, false, true); }

}  // namespace kestrune
