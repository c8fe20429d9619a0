// SQL queries: the start of a SELECT, subqueries, the select list with its report functions,
// TO SLIST, and UNION, whose members and nodes are SQL cursors.

#include <algorithm>
#include <cctype>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "query/model/block.h"
#include "query/model/cursor_hooks.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/sql_actions.h"
#include "query/parse/statement_checks.h"

namespace kestrune {

namespace {

// The width a format code begins with; 0 when it names none.
std::int32_t format_width(STR format) {
  std::int32_t width = 0;
  for (const char c : format) {
    if (c < '0' || c > '9') break;
    width = width * 10 + (c - '0');
    if (width > 9999) break;
  }
  return width;
}

// The qualifiers of an output item: the AS name heads the column unless COL.HDG gives a
// heading; FMT sets the format and its width; CONV, the value mode and the association stand
// in place of the item's own.
void apply_column_clause(column_spec& shown, const ColumnClause& clause) {
  if (!clause.name.empty()) {
    shown.column->alias = clause.name;
    shown.heading = clause.name;
  }
  if (clause.heading) shown.heading = *clause.heading;
  if (clause.format) {
    shown.format = *clause.format;
    if (const std::int32_t width = format_width(shown.format); width > 0) shown.width = width;
  }
  if (clause.conversion) shown.conversion = *clause.conversion;
  if (clause.value_mode) shown.value_mode = clause.value_mode;
  if (clause.association) shown.association = *clause.association;
  shown.override_flags |= clause.override_flags;
}

}  // namespace

column_spec* sql_output_column_add(query_block& block, ColumnPtr column, const ColumnClause* clause) {
  if (!column) return nullptr;
  auto shown = std::make_unique<column_spec>();
  shown->binding = column->binding;
  shown->kind = column->is_leaf() && column->kind == column_kind::field ? 'F' : column->kind;
  shown->column = std::move(column);
  if (clause) apply_column_clause(*shown, *clause);
  block.output_columns.push_back(std::move(shown));
  if (block.is_top() && block.stmt)
    block.stmt->output_column_count = static_cast<std::int16_t>(block.output_columns.size());
  return block.output_columns.back().get();
}

namespace {

/// The select item just read as the statement wrote it: the echo between the places the
/// lexer marked, taking in an opening quote, with the blanks at either end trimmed.
std::string item_text_as_written(const QueryParse& parse) {
  const std::string& echo = parse.lexer.query_echo;
  std::size_t start = std::min(parse.state.column_text_start, echo.size());
  const std::size_t end = std::clamp(parse.state.column_text_end, start, echo.size());
  if (start > 0 && (echo[start - 1] == '\'' || echo[start - 1] == '"')) --start;
  std::string text = echo.substr(start, end - start);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// Whether `text` holds the word UNION outside quotes: the texts of its members are then
/// echoed as they were written, to be prepared again from the echo.
bool holds_union(STR text) {
  char quote = 0;
  std::size_t word_start = STR::npos;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    const bool part = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (part && word_start == STR::npos) word_start = i;
    if (!part && word_start != STR::npos) {
      std::string word(text.substr(word_start, i - word_start));
      ltu(word);
      if (word == "UNION") return true;
      word_start = STR::npos;
    }
    if (c == '\'' || c == '"') quote = c;
  }
  return false;
}

/// An SQL query begins.
int query_start(QueryParse& parse) {
  if (holds_union(parse.lexer.statement)) parse.lexer.hints.union_echo = true;
  QueryStatement& statement = sql_statement_of(parse);
  const std::string& text = parse.lexer.statement;
  const std::size_t last = text.find_last_not_of(" \t");
  if (last != std::string::npos && text[last] == '?') return 1;  // a statement only to be checked
  stmt_block& stmt = *statement.stmt();
  stmt.kind = query_stmt_kind::list;
  stmt.sql_operation = query_token::op_query;
  stmt.options |= stmt_option::page_heading_off;
  stmt.options &= ~stmt_option::heading_given;
  parse.lexer.query_sql_mode = true;
  return 0;
}

/// A subquery opens a level of its own.
int subquery_open(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  SqlParseState& sql = sql_parse_state(parse);
  sql.member_from = sql.enclosing_from;
  ParseState& state = parse.state;
  if (state.subquery_depth() >= 9) {
    warning(msg::sql_subqueries_too_deep);
    return 1;
  }
  query_block* enclosing = statement.building;
  query_block* block = query_block_new(statement, enclosing);
  if (!block) return 1;
  state.subquery_stack.push_back(enclosing);
  statement.building = block;
  sql_current_level(parse) = SubqueryLevel{};
  return 0;
}

/// The subquery closes and becomes a column of the enclosing block.
int subquery_close(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  ParseState& state = parse.state;
  if (state.subquery_stack.empty()) return 1;
  query_block* closed = statement.building;
  statement.building = state.subquery_stack.back();
  state.subquery_stack.pop_back();
  if (closed->correlated) {
    statement.building->has_correlated_subquery = true;
    for (const auto& table : closed->tables)
      if (table->inquire) {
        warning(msg::sql_inquire_correlated);
        return 1;
      }
  }
  if (closed->output_columns.size() != 1) {
    warning(msg::sql_subquery_one_column);
    return 1;
  }
  ColumnPtr column = qcol_make(statement, nullptr, closed, {}, column_kind::subquery, 0);
  if (!column) return 1;
  call.result = ParseValue{std::move(column)};
  return 0;
}

/// A report function of the select list: TOTAL, BREAK.ON, BREAK.SUP, CALC, PERCENT, AVERAGE.
/// Statements whose rows go elsewhere than to a report take no report functions: INSERT, CREATE
/// VIEW and statements prepared with parameter markers.
int report_function_allowed(QueryStatement& statement) {
  const query_stmt_kind kind = statement.kind();
  if (kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query)
    return warning(msg::sql_report_function_in_insert), 1;
  if (kind == query_stmt_kind::create_view) return warning(msg::sql_report_function_in_view), 1;
  if (statement.top()->sql_statement_flags & 0x100000) return warning(msg::sql_report_function_prepared), 1;
  // A statement run inside another one (a view's query) gives its rows to that statement.
  if (statement.outer) return warning(msg::sql_report_function_nested), 1;
  return 0;
}

/// An INSERT takes its columns' names, headings and formats from its target: an output column
/// of its query takes no column clause.
int column_clause_allowed(QueryStatement& statement, const ParseValue& clause) {
  const query_stmt_kind kind = statement.kind();
  const bool insert = kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query;
  if (insert && !clause.empty()) return warning(msg::sql_column_clause_in_insert), 1;
  return 0;
}

/// A report function's column. Its qualifiers are the rule's last value; `given` says that the
/// rule gave BREAK.ON's text or PERCENT's places.
int report_function(QueryParse& parse, const RuleCall& call, int role, bool given = false) {
  const std::size_t qualifier_at = call.values.size() - 1;
  QueryStatement& statement = sql_statement_of(parse);
  if (const int refused = report_function_allowed(statement)) return refused;
  if (call.values[qualifier_at]->code_or(0) == -1) return 1;
  const std::shared_ptr<field_ref>& ref = parse.state.current_field;
  if (!ref) return 1;
  int decimals = 0;
  if (role == output_role::percent) {
    // PERCENT reads the first table's ids again: a join or a view cannot give them.
    const table_ref* first = statement.top()->first_table();
    if (statement.top()->tables.size() > 1 ||
        (first && first->open_file && first->open_file->type == DBTYPE::VIEW)) {
      warning(msg::sql_percent_one_table);
      return 1;
    }
    statement.stmt()->options |= stmt_option::percent;
    decimals = given ? parse.lexer.lex_number : 2;
  }
  ColumnRoles roles;
  roles.total = role == output_role::total;
  roles.calc = role == output_role::calc;
  roles.percent = role == output_role::percent;
  roles.average = role == output_role::average;
  roles.percent_places = decimals;
  column_spec* shown =
      colspec_new(statement, *ref, roles, retrieval::qualifiers_of(parse, *call.values[qualifier_at]));
  if (!shown) return 1;
  sql_parse_state(parse).report_functions = true;
  if (role == output_role::break_on || role == output_role::break_suppress) {
    const bool with_text = given;
    BreakSpec text;
    text.column = shown;
    text.kind = role == output_role::break_suppress ? 1 : 0;
    if (with_text) text.text = parse.state.saved_literal.text;
    statement.stmt()->break_specs.push_back(std::move(text));
  }
  return 0;
}

/// The list TO SLIST fills: a number 0 to 10 not filled twice by the statement, or a quoted
/// name without blanks, under which the list is saved once the query has run.
int slist_target(QueryParse& parse, bool named) {
  SqlParseState& sql = sql_parse_state(parse);
  stmt_block& stmt = *sql_statement_of(parse).stmt();
  const query_block& top = *sql_statement_of(parse).top();
  const int n = named ? 0 : sql_word_number(parse);
  if (n < 0 || n > 10) return warning(msg::sql_list_number, n), 1;
  if (sql.lists_targeted[static_cast<std::size_t>(n)]) return warning(msg::sql_list_taken, n), 1;
  sql.lists_targeted[static_cast<std::size_t>(n)] = true;
  stmt.output_list = static_cast<std::int16_t>(n);
  if (!named) {
    if (n == 0 && (top.sql_statement_flags & 0x100000)) return warning(msg::sql_list_zero_cursor), 1;
    return 0;
  }
  const std::string& name = parse.state.saved_lexeme.text;
  if (!parse.state.saved_lexeme_quoted) return warning(msg::sql_list_name_quoted), 1;
  if (name.find(' ') != std::string::npos) return warning(msg::sql_list_name_blank, name), 1;
  stmt.save_list_name = name;
  return 0;
}

/// Without output columns, a view or unnested table sends its "@ID" item to the list.
int slist_id_column(QueryParse& parse, table_ref& table) {
  QueryStatement& statement = sql_statement_of(parse);
  const bool view = table.open_file && table.open_file->type == DBTYPE::VIEW;
  if (!view && table.association.empty()) return 0;
  const std::optional<std::string> record =
      parse.files ? dictionary_item(*parse.files, table, "@ID") : std::nullopt;
  if (!record) return warning(msg::sql_list_id_unreadable, table.display_name), 1;
  const char type =
      record->empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>((*record)[0])));
  if (type != 'A' && type != 'D' && type != 'I' && type != 'S')
    return warning(msg::sql_list_id_not_item, table.display_name), 1;
  const std::shared_ptr<field_ref> ref =
      field_ref_new(statement, "@ID", *record, &table, statement.building, false, true);
  return ref && colspec_new(statement, *ref, {}, nullptr) ? 0 : 1;
}

/// The rows' ids go to a select list, numbered or `named`.
int to_select_list(QueryParse& parse, bool named) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& top = *statement.top();
  // The query of a view, compiled or run inside the query that reads the view, gives its rows
  // to that query: it would otherwise run as a select of its own and replace a list.
  if (statement.kind() == query_stmt_kind::create_view || statement.outer)
    return warning(msg::sql_list_in_view), 1;
  if (const int refused = slist_target(parse, named)) return refused;
  if (top.output_columns.empty() && top.tables.size() > 1) return warning(msg::sql_list_needs_columns), 1;
  for (const std::unique_ptr<column_spec>& shown : top.output_columns) {
    if (shown->column && !slist_column_check(*shown->column)) return 1;
    if (!shown->column && shown->binding && shown->binding->multivalued())
      return warning(msg::query_list_multivalued), 1;
  }
  if (top.output_columns.empty())
    if (table_ref* first = top.first_table())
      if (const int refused = slist_id_column(parse, *first)) return refused;
  statement.stmt()->kind = query_stmt_kind::select;
  return 0;
}

int all_columns(QueryParse& parse, bool exists, table_ref* only = nullptr) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  block.all_columns = true;
  if (!exists) return parse.files && query_default_columns(statement, *parse.files, false, only) < 0 ? 1 : 0;
  {
    // EXISTS (SELECT * ...) needs only the record key of its first table.
    table_ref* first = block.first_table();
    if (!first) return 1;
    field_ref ref;
    ref.name = "@ID";
    ref.record = std::string("D") + mark::field + "0";
    ref.scope = first;
    ref.resolved_block = &block;
    if (!colspec_new(statement, ref, {}, nullptr)) return 1;
  }
  return 0;
}

SQCURSOR* cursor_value(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* cursor = std::get_if<SQCURSOR*>(&call.values[index]->value)) return *cursor;
  return nullptr;
}

/// A new cursor of the UNION, registered so that a failed parse frees it.
SQCURSOR* union_cursor(QueryParse& parse) {
  SqlCursorHooks* hooks = cursor_hooks();
  if (!hooks) {
    warning(msg::sql_union_not_available);
    return nullptr;
  }
  int error = 0;
  SQCURSOR* cursor = hooks->cursor_new(error);
  if (cursor) sql_parse_state(parse).cursors.push_back(cursor);
  return cursor;
}

/// A member of a UNION. Its blocks leave the statement with its text; a new top
/// block takes the next member.
int union_member(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  SqlParseState& sql = sql_parse_state(parse);
  SQCURSOR* cursor = union_cursor(parse);
  if (!cursor) return 1;
  for (const auto& table : statement.top()->tables)
    if (table->inquire) {
      warning(msg::sql_inquire_union);
      return 1;
    }
  std::string text = stmt_text_slice(parse.lexer.query_echo, sql.member_from, parse.lexer.lex_word);
  auto member = std::make_unique<QueryStatement>();
  member->blocks = std::move(statement.blocks);
  statement.blocks.clear();
  member->sub_blocks = statement.sub_blocks;
  member->shared_leaves = std::move(statement.shared_leaves);
  member->sql = true;
  member->pick_syntax = statement.pick_syntax;
  member->quiet = statement.quiet;
  member->no_index = statement.no_index;
  member->outer = statement.outer;
  member->building = member->top();
  statement.sub_blocks = 0;
  statement.shared_leaves.clear();
  const stmt_block& kept = *member->stmt();
  query_block* fresh = query_block_new(statement, nullptr);
  if (!fresh) return 1;
  fresh->sql_statement = member->top()->sql_statement;
  fresh->sql_statement_flags = member->top()->sql_statement_flags;
  stmt_block& next = *fresh->stmt;
  next.kind = kept.kind;
  next.sql_operation = kept.sql_operation;
  next.options = kept.options;
  next.text = kept.text;
  next.text_copy = kept.text_copy;
  next.print_channel = kept.print_channel;
  statement.building = fresh;
  cursor_hooks()->union_member(*cursor, std::move(text), std::move(member));
  // The next member is read as a query of its own.
  parse.state.current_table = nullptr;
  parse.state.current_field.reset();
  parse.state.levels.assign(1, SubqueryLevel{});
  parse.lexer.hints.union_echo = true;
  parse.lexer.query_sql_mode = true;
  call.result = ParseValue{cursor};
  return 0;
}

/// A UNION node over two subtrees, whose columns must agree.
int union_join(QueryParse& parse, const RuleCall& call) {
  SQCURSOR* left = cursor_value(call, 0);
  SQCURSOR* right = cursor_value(call, 3);
  if (!left || !right) return 1;
  SQCURSOR* node = union_cursor(parse);
  if (!node) return 1;
  SqlCursorHooks& hooks = *cursor_hooks();
  hooks.union_node(*node, left, right, call.values[2]->code_or(0) == 37);
  QueryStatement* first = hooks.union_member_statement(*hooks.union_leftmost(*left));
  QueryStatement* second = hooks.union_member_statement(*hooks.union_leftmost(*right));
  if (!first || !second || !first->top() || !second->top()) return 1;
  if (!union_check_columns(sql_statement_of(parse), *first->top(), *second->top())) return 1;
  call.result = ParseValue{node};
  return 0;
}

/// The UNION is read. Its leftmost member's blocks become the statement's (they give
/// the output columns, and ORDER BY names them), and the top block holds the tree.
int union_finish(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  SQCURSOR* tree = cursor_value(call, 0);
  SqlCursorHooks* hooks = cursor_hooks();
  if (!tree || !hooks) return 1;
  std::unique_ptr<QueryStatement> first = hooks->union_member_take(*hooks->union_leftmost(*tree));
  if (!first || !first->top()) return 1;
  query_block_free(statement);
  statement.blocks = std::move(first->blocks);
  first->blocks.clear();
  statement.sub_blocks = first->sub_blocks;
  statement.shared_leaves = std::move(first->shared_leaves);
  statement.top()->union_tree = hooks->union_tree_hold(tree);
  statement.building = statement.top();
  sql_parse_state(parse).cursors.clear();
  return 0;
}

}  // namespace

SqlParseState::~SqlParseState() {
  if (SqlCursorHooks* hooks = cursor_hooks())
    for (SQCURSOR* cursor : cursors) hooks->cursor_free(cursor);
}

namespace {

int distinct_to_list(QueryParse& parse, bool named) {
  if (const int refused = sql_distinct_check(parse, false)) return refused;
  sql_parse_state(parse).pelopt = true;
  return to_select_list(parse, named);
}

// A subquery's one column, after ALL or DISTINCT when `at` is 1.
int subquery_column(QueryParse& parse, const RuleCall& call, std::size_t at) {
  ColumnPtr column = sql_value_column(call, at);
  if (!column || call.values[at + 1]->code_or(0) == -1) return 1;
  if (const int refused = column_clause_allowed(sql_statement_of(parse), *call.values[at + 2]))
    return refused;
  return sql_output_column_add(*sql_statement_of(parse).building, std::move(column),
                               retrieval::qualifiers_of(parse, *call.values[at + 2]))
             ? 0
             : 1;
}

}  // namespace

int sql_union(QueryParse& q, const RuleCall& call) { return union_finish(q, call); }
int sql_union_node(QueryParse& q, const RuleCall& call) { return union_join(q, call); }
int sql_union_member(QueryParse& q, const RuleCall& call) { return union_member(q, call); }
int sql_query_verb(QueryParse& q, const RuleCall&) { return query_start(q); }

int sql_query_from_first(QueryParse& q, const RuleCall&) {
  q.lexer.restart_statement();
  return query_start(q);
}

int sql_subquery_open(QueryParse& q, const RuleCall&) { return subquery_open(q); }
int sql_subquery_close(QueryParse& q, const RuleCall& call) { return subquery_close(q, call); }
int sql_select_to_list(QueryParse& q, const RuleCall&) { return to_select_list(q, false); }
int sql_select_to_named_list(QueryParse& q, const RuleCall&) { return to_select_list(q, true); }
int sql_distinct_to_list(QueryParse& q, const RuleCall&) { return distinct_to_list(q, false); }
int sql_distinct_to_named_list(QueryParse& q, const RuleCall&) { return distinct_to_list(q, true); }
int sql_select_distinct(QueryParse& q, const RuleCall&) { return sql_distinct_check(q, false); }

int sql_select_all_columns(QueryParse& parse, const RuleCall&) {
  // TABLE.*: the lexer left the table it names as the current one.
  table_ref* named = parse.state.current_table;
  const auto& tables = sql_statement_of(parse).building->tables;
  const bool in_block =
      named && std::any_of(tables.begin(), tables.end(), [&](const auto& t) { return t.get() == named; });
  return all_columns(parse, false, in_block ? named : nullptr);
}

int sql_select_distinct_all_columns(QueryParse& q, const RuleCall&) {
  if (const int refused = sql_distinct_check(q, false)) return refused;
  return all_columns(q, false);
}

namespace {

/// The AS name of the outermost select list's column at `position` (from 1) becomes an item
/// that names the column by its place, so that ORDER BY and later expressions can use it: "I"
/// and 30000 plus the place, then "@ID" in the next field, read by `view_position_of`.
void define_alias(query_block& top, const ColumnClause* clause, std::size_t position) {
  if (!clause || clause->name.empty()) return;
  for (const std::unique_ptr<table_ref>& table : top.tables)
    for (auto& [name, content] : table->temporary_items)
      if (name == clause->name) {
        content = "I" + std::to_string(30000 + position);
        content += mark::field;
        content += "@ID";
        return;
      }
}

}  // namespace

int sql_select_column(QueryParse& parse, const RuleCall& call) {
  ColumnPtr column = sql_value_column(call, 0);
  if (!column || call.values[2]->code_or(0) == -1 || call.values[3]->code_or(0) == -1) return 1;
  if (const int refused = column_clause_allowed(sql_statement_of(parse), *call.values[2])) return refused;
  const query_block& top = *sql_statement_of(parse).top();
  if ((top.sql_statement_flags & 0x100000) && column->is_leaf() && column->kind == column_kind::marker) {
    warning(msg::query_two_markers);
    return 1;
  }
  query_block& building = *sql_statement_of(parse).building;
  const bool field = column->is_leaf() && column->kind == column_kind::field && column->set_function == 0;
  const ColumnClause* clause = retrieval::qualifiers_of(parse, *call.values[2]);
  column_spec* shown = sql_output_column_add(building, std::move(column), clause);
  if (!shown) return 1;
  const bool view_compile = sql_statement_of(parse).kind() == query_stmt_kind::create_view;
  if (building.is_top() && !view_compile) define_alias(building, clause, building.output_columns.size());
  // A plain field is shown as its own dictionary item lays it out, unless the clause says
  // otherwise; its binding may hold another item of the same field.
  if (field && shown->binding && shown->format.empty() && !view_compile) {
    dict_item_desc own;
    own.format = shown->column->item_format;
    own.width = shown->column->item_width;
    dictionary_layout(sql_statement_of(parse), own, *shown);
    if (shown->heading.empty() && shown->column->dict_record != shown->binding->desc.record)
      shown->heading = shown->column->item_heading;
  }
  // An expression of the outermost select list is headed by its text as written.
  if (!field && shown->heading.empty() && building.is_top() && !view_compile)
    shown->heading = item_text_as_written(parse);
  return 0;
}

int sql_select_total(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::total);
}
int sql_select_break_on(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::break_on);
}
int sql_select_break_on_text(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::break_on, true);
}
int sql_select_break_suppress(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::break_suppress);
}
int sql_select_break_suppress_text(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::break_suppress, true);
}
int sql_select_calc(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::calc);
}
int sql_select_percent(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::percent);
}
int sql_select_percent_places(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::percent, true);
}
int sql_select_average(QueryParse& q, const RuleCall& call) {
  return report_function(q, call, output_role::average);
}

int sql_subquery_column(QueryParse& q, const RuleCall& call) { return subquery_column(q, call, 0); }
int sql_subquery_all_column(QueryParse& q, const RuleCall& call) { return subquery_column(q, call, 1); }

int sql_subquery_distinct_column(QueryParse& q, const RuleCall& call) {
  if (const int refused = sql_distinct_check(q, false)) return refused;
  return subquery_column(q, call, 1);
}

int sql_subquery_all_columns(QueryParse& q, const RuleCall&) {
  return all_columns(q, q.state.exists_context);
}

}  // namespace kestrune
