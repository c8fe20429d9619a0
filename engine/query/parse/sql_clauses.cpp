// The clauses after an SQL select list: WHERE, WHEN, GROUP BY, HAVING, ORDER BY and FOR
// UPDATE, attached to the block under construction.

#include "base/fatal.h"
#include "base/msg.h"
#include "query/model/block.h"
#include "query/parse/lexer_words.h"
#include "query/parse/output_columns.h"
#include "query/parse/parser.h"
#include "query/parse/sql_actions.h"
#include "query/parse/statement_checks.h"

namespace kestrune {

namespace {

node_ptr value_node(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* node = std::get_if<node_ptr>(&call.values[index]->value)) return *node;
  return nullptr;
}

bool makes_select_list(const query_statement& statement) {
  const query_stmt_kind kind = statement.kind();
  return statement.sql && (kind == query_stmt_kind::select || kind == query_stmt_kind::sselect);
}

/// Rules 216 and 217: a WHEN clause, grouped by association.
int when_clause(QueryParse& parse, const RuleCall& call) {
  query_statement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  if (call.rule == 217) {
    if (!block.is_top()) return warning(msg::sql_when_in_subquery), 1;
    if (makes_select_list(statement)) return warning(msg::sql_clause_with_slist), 1;
    return 0;
  }
  node_ptr condition = value_node(call, 4);
  if (!condition) return 1;
  block.current_restriction = static_cast<std::int16_t>(block.restrictions.size());
  const table_ref* first = block.first_table();
  if (first && !first->association.empty()) {
    warning(msg::sql_when_on_association, first->display_name);
    return 1;
  }
  return when_clause_assoc(statement, std::move(condition), 10) ? 0 : 1;
}

/// Rules 222 and 223: a GROUP BY column.
int group_by_column(QueryParse& parse, bool first) {
  query_statement& statement = sql_statement_of(parse);
  if (first && makes_select_list(statement)) return warning(msg::sql_clause_with_slist), 1;
  const std::shared_ptr<field_ref>& ref = parse.state.current_field;
  if (!ref) return 1;
  return group_by_add_column(statement, *statement.building, *ref) ? 0 : 1;
}

/// Rule 233: ORDER BY begins.
int order_by_start(QueryParse& parse) {
  query_statement& statement = sql_statement_of(parse);
  stmt_block& stmt = *statement.stmt();
  if (stmt.kind == query_stmt_kind::select) {
    stmt.kind = query_stmt_kind::sselect;
    if (statement.building->distinct) return warning(msg::sql_order_distinct_slist), 1;
  } else {
    stmt.kind = query_stmt_kind::sort;
  }
  stmt.sql_operation = query_token::op_query;
  stmt.options |= stmt_option::sorted;
  // A client's cursor keeps the sorted result in a list: of its rows when the block is grouped
  // or a UNION (no record holds them), else of the tables' rows, read again at each fetch.
  query_block& block = *statement.building;
  if (block.sql_statement && (block.sql_statement_flags & 0x100000)) {
    block.sql_statement_flags |= 0x4000;
    if (block.grouping != 0 || block.set_functions || block.union_tree)
      block.sql_statement_flags |= 0x8000;
    else
      block.sql_statement_flags &= ~0x8000U;
  }
  return 0;
}

/// Rules 237 to 242: one sort key, by output column number, by field or by alias.
int sort_key_add(QueryParse& parse, const RuleCall& call) {
  query_statement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  const bool by_number = call.rule == 237 || call.rule == 238;
  const bool by_field = call.rule == 239 || call.rule == 240;
  const std::size_t direction_at = call.rule == 238 ? 3 : call.rule == 240 ? 2 : call.rule == 242 ? 3 : 99;
  const bool descending = direction_at < call.values.size() && call.values[direction_at]->code_or(0) == 1;
  // The rows of a UNION are ordered by the positions of its columns only.
  if (!by_number && statement.top() && statement.top()->union_tree) {
    warning(msg::sql_order_union_name);
    return 1;
  }
  if (by_field) {
    const std::shared_ptr<field_ref>& ref = parse.state.current_field;
    if (!ref) return 1;
    return query_sort_key_add(statement, ref.get(), descending, false, 0, nullptr);
  }
  int position = 0;
  if (by_number) {
    if (statement.kind() == query_stmt_kind::sselect && block.output_columns.empty())
      return warning(msg::sql_order_no_columns), 1;
    position = parse.state.saved_number;
  } else {
    // An alias names an output column by its place.
    position = view_position_of(parse.state.saved_field_record);
  }
  if (position < 1 || query_sort_key_add(statement, nullptr, descending, false, position, nullptr) != 0)
    return warning(msg::sql_order_number, position), 1;
  return 0;
}

/// Rules 245 and 249: FOR UPDATE of the query, or of one of its tables.
int for_update(QueryParse& parse, const table_ref* table) {
  query_statement& statement = sql_statement_of(parse);
  if (!query_for_update_check(statement, table, parse.lexer.group_by_seen)) return 1;
  statement.stmt()->options |= table ? 0x10 : 0x8 | 0x10;
  return 0;
}

}  // namespace

int sql_clause_action(QueryParse& parse, const RuleCall& call) {
  query_statement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  ParseState& state = parse.state;
  switch (call.rule) {
    case 211: block.where = nullptr; return 0;
    case 212: {
      node_ptr where = value_node(call, 2);
      if (!where) return 1;
      block.where = std::move(where);
      return 0;
    }
    case 213: state.where_depth += 1; return 0;
    case 214: state.where_depth -= 1; return 0;
    case 215: block.when_slot = nullptr; return 0;
    case 216:
    case 217: return when_clause(parse, call);
    case 218: sql_current_level(parse).when_depth += 1; return 0;
    case 219: sql_current_level(parse).when_depth -= 1; return 0;
    case 221:
      if (statement.stmt()->options & stmt_option::percent) return warning(msg::query_group_by_percent), 1;
      return group_check_select_list(block) ? 0 : 1;
    case 222: return group_by_column(parse, true);
    case 223: return group_by_column(parse, false);
    case 224:
    case 225:
    case 226:
    case 227: warning(msg::sql_group_by_column); return 1;
    case 229: {
      node_ptr having = value_node(call, 2);
      if (!having) return 1;
      block.having = std::move(having);
      return state.setfn_nested ? 1 : 0;
    }
    case 230:
      if (makes_select_list(statement)) return warning(msg::sql_clause_with_slist), 1;
      sql_current_level(parse).having_depth += 1;
      return 0;
    case 231: sql_current_level(parse).having_depth -= 1; return 0;
    case 232: statement.stmt()->options &= ~stmt_option::sorted; return 0;
    case 233: return order_by_start(parse);
    case 234: return (block.grouping & 1) && !order_by_check_columns(block) ? 1 : 0;
    case 243: call.result = ParseValue::code(0); return 0;
    case 244: call.result = ParseValue::code(1); return 0;
    case 245: return for_update(parse, nullptr);
    case 246: statement.stmt()->options |= 0x10; return 0;
    case 249: return for_update(parse, state.current_table);
    default:
      if (call.rule >= 237 && call.rule <= 242) return sort_key_add(parse, call);
      warning(msg::query_parse_unprepared);
      return 1;
  }
}

}  // namespace kestrune
