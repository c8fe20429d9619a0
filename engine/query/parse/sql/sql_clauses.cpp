// The clauses after an SQL select list: WHERE, WHEN, GROUP BY, HAVING, ORDER BY and FOR
// UPDATE, attached to the block under construction.

#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/model/block.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/sql_actions.h"
#include "query/parse/statement_checks.h"

namespace kestrune {

namespace {

QueryNodePtr value_node(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* node = std::get_if<QueryNodePtr>(&call.values[index]->value)) return *node;
  return nullptr;
}

bool makes_select_list(const QueryStatement& statement) {
  const query_stmt_kind kind = statement.kind();
  return statement.sql && (kind == query_stmt_kind::select || kind == query_stmt_kind::sselect);
}

/// A WHEN clause, grouped by association.
int when_clause(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  QueryNodePtr condition = value_node(call, 4);
  if (!condition) return 1;
  block.current_restriction = static_cast<std::int16_t>(block.restrictions.size());
  const table_ref* first = block.first_table();
  if (first && !first->association.empty()) {
    warning(msg::sql_when_on_association, first->display_name);
    return 1;
  }
  return when_clause_assoc(statement, std::move(condition), 10) ? 0 : 1;
}

/// A GROUP BY column.
int group_by_column(QueryParse& parse, bool first) {
  QueryStatement& statement = sql_statement_of(parse);
  if (first && makes_select_list(statement)) return warning(msg::sql_clause_with_slist), 1;
  const std::shared_ptr<field_ref>& ref = parse.state.current_field;
  if (!ref) return 1;
  return group_by_add_column(statement, *statement.building, *ref) ? 0 : 1;
}

/// ORDER BY begins.
int order_by_start(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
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

/// What an ORDER BY key names.
enum class SortBy { number, field, alias };

/// One sort key, by output column number, by field or by alias, ascending unless the value at
/// `direction_at` (when given) says DESC.
int sort_key_add(QueryParse& parse, const RuleCall& call, SortBy by,
                 std::optional<std::size_t> direction_at) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  const bool by_number = by == SortBy::number;
  const bool by_field = by == SortBy::field;
  const bool descending =
      direction_at && *direction_at < call.values.size() && call.values[*direction_at]->code_or(0) == 1;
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

/// FOR UPDATE of the query, or of the table of one of its columns, whose rows are then read as
/// rows to be changed.
int for_update(QueryParse& parse, table_ref* table) {
  QueryStatement& statement = sql_statement_of(parse);
  if (!query_for_update_check(statement, table, parse.lexer.group_by_seen)) return 1;
  statement.stmt()->options |= table ? 0x10 : 0x8 | 0x10;
  if (table) table->read_for_update = true;
  return 0;
}

}  // namespace

namespace {

query_block& building_block(QueryParse& parse) { return *sql_statement_of(parse).building; }

}  // namespace

int sql_no_where(QueryParse& q, const RuleCall&) {
  building_block(q).where = nullptr;
  return 0;
}

int sql_where(QueryParse& q, const RuleCall& call) {
  QueryNodePtr where = value_node(call, 2);
  if (!where) return 1;
  building_block(q).where = std::move(where);
  return 0;
}

int sql_where_enter(QueryParse& q, const RuleCall&) {
  q.state.where_depth += 1;
  return 0;
}

int sql_where_leave(QueryParse& q, const RuleCall&) {
  q.state.where_depth -= 1;
  return 0;
}

int sql_no_when(QueryParse& q, const RuleCall&) {
  building_block(q).when_slot = nullptr;
  return 0;
}

int sql_when(QueryParse& q, const RuleCall& call) { return when_clause(q, call); }

int sql_when_start(QueryParse& q, const RuleCall&) {
  const QueryStatement& statement = sql_statement_of(q);
  if (!statement.building->is_top()) return warning(msg::sql_when_in_subquery), 1;
  if (makes_select_list(statement)) return warning(msg::sql_clause_with_slist), 1;
  return 0;
}

int sql_when_enter(QueryParse& q, const RuleCall&) {
  sql_current_level(q).when_depth += 1;
  return 0;
}

int sql_when_leave(QueryParse& q, const RuleCall&) {
  sql_current_level(q).when_depth -= 1;
  return 0;
}

int sql_group_by(QueryParse& q, const RuleCall&) {
  QueryStatement& statement = sql_statement_of(q);
  if (statement.stmt()->options & stmt_option::percent) return warning(msg::query_group_by_percent), 1;
  return group_check_select_list(*statement.building) ? 0 : 1;
}

int sql_group_by_first_column(QueryParse& q, const RuleCall&) { return group_by_column(q, true); }
int sql_group_by_next_column(QueryParse& q, const RuleCall&) { return group_by_column(q, false); }

int sql_group_by_refused_column(QueryParse&, const RuleCall&) {
  warning(msg::sql_group_by_column);
  return 1;
}

int sql_having(QueryParse& q, const RuleCall& call) {
  QueryNodePtr having = value_node(call, 2);
  if (!having) return 1;
  building_block(q).having = std::move(having);
  // The select list says so of its own nested set functions; HAVING has no one else to.
  if (!q.state.setfn_nested) return 0;
  q.state.setfn_nested = false;
  warning(msg::sql_nested_set_function);
  return 1;
}

int sql_having_enter(QueryParse& q, const RuleCall&) {
  if (makes_select_list(sql_statement_of(q))) return warning(msg::sql_clause_with_slist), 1;
  sql_current_level(q).having_depth += 1;
  return 0;
}

int sql_having_leave(QueryParse& q, const RuleCall&) {
  sql_current_level(q).having_depth -= 1;
  return 0;
}

int sql_no_order_by(QueryParse& q, const RuleCall&) {
  sql_statement_of(q).stmt()->options &= ~stmt_option::sorted;
  return 0;
}

int sql_order_by_start(QueryParse& q, const RuleCall&) { return order_by_start(q); }

int sql_order_by(QueryParse& q, const RuleCall&) {
  query_block& block = building_block(q);
  return (block.grouping & 1) && !order_by_check_columns(block) ? 1 : 0;
}

int sql_order_by_number(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::number, std::nullopt);
}
int sql_order_by_number_directed(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::number, 3);
}
int sql_order_by_field(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::field, std::nullopt);
}
int sql_order_by_field_directed(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::field, 2);
}
int sql_order_by_alias(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::alias, std::nullopt);
}
int sql_order_by_alias_directed(QueryParse& q, const RuleCall& call) {
  return sort_key_add(q, call, SortBy::alias, 3);
}

int sql_for_update(QueryParse& q, const RuleCall&) { return for_update(q, nullptr); }

int sql_for_update_of(QueryParse& q, const RuleCall&) {
  sql_statement_of(q).stmt()->options |= 0x10;
  return 0;
}

int sql_for_update_column(QueryParse& q, const RuleCall&) {
  // The column's table is the one in whose dictionary its name was found.
  const std::shared_ptr<field_ref>& field = q.state.current_field;
  table_ref* table = field && field->scope ? field->scope : q.state.current_table;
  if (!table) table = building_block(q).first_table();
  return for_update(q, table);
}

}  // namespace kestrune
