#pragma once
// The actions of the SQL rule groups of the grammar, and what they keep between reductions of
// one statement.

#include <optional>
#include <string>

#include "query/model/column.h"
#include "query/model/sql_types.h"
#include "query/parse/parse_state.h"
#include "query/parse/rule_groups.h"

namespace kestrune {

struct QueryParse;
struct query_statement;
struct query_block;

/// The settings a SET SQL statement gives, applied together once the statement is read.
struct SqlPendingSettings {
  std::optional<int> isolation, one_nf, empty_null, lock_wait, joinbuf, selbuf, optimscan;
  std::optional<int> extended_numbers, voc_cache, trace_array;
  std::optional<int> trace_locks, trace_optimscan, trace_server;
  bool squawk = false;
  std::optional<std::string> trace_file;
};

/// What the SQL rules keep while one statement is parsed.
struct SqlParseState {
  SqlPendingSettings settings;
  std::string view_name, view_into_name;  // CREATE VIEW
  sql_type_record cast_type;               // the type of the CAST being read
};

/// The SQL state of the parse, made on first use.
SqlParseState& sql_parse_state(QueryParse& parse);
/// The statement being parsed, with its top block (made when the caller made none).
query_statement& sql_statement_of(QueryParse& parse);
/// The number of the word the lexer read last; 0 when it is not a whole number.
int sql_word_number(const QueryParse& parse);

/// Column $index of a reduction; null when it holds none.
column_ptr sql_value_column(const RuleCall& call, std::size_t index);
/// The counters of the subquery level being read.
SubqueryLevel& sql_current_level(QueryParse& parse);
/// One more SELECT DISTINCT (or DISTINCT set function) at this level; 1 after warning 950032
/// when the level already had one.
int sql_distinct_check(QueryParse& parse, bool set_function);
/// A parameter marker of the statement; null after warning 950125 outside the SQL call layer.
column_ptr sql_param_marker(QueryParse& parse);

int sql_query_action(QueryParse& parse, const RuleCall& call);
int sql_from_action(QueryParse& parse, const RuleCall& call);
int sql_clause_action(QueryParse& parse, const RuleCall& call);
int sql_condition_action(QueryParse& parse, const RuleCall& call);
int sql_value_action(QueryParse& parse, const RuleCall& call);
int sql_change_action(QueryParse& parse, const RuleCall& call);
int sql_statement_action(QueryParse& parse, const RuleCall& call);

}  // namespace kestrune
