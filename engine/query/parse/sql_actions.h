#pragma once
// The actions of the SQL rule groups of the grammar, and what they keep between reductions of
// one statement.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/model/column.h"
#include "query/model/sql_types.h"
#include "query/parse/parse_state.h"
#include "query/parse/rule_call.h"

namespace kestrune {

class LexerHost;

class QueryFiles;

struct QueryParse;
struct QueryStatement;
struct query_block;
struct table_ref;
struct FDESC;
struct SQCURSOR;

/// How the SQL rules reach a table's files: the file layer's unless a test plugs its own.
class SqlTableFiles {
 public:
  virtual ~SqlTableFiles() = default;
  /// The open file at `path`; null when it cannot be opened.
  virtual std::shared_ptr<FDESC> open(STR path, bool for_writing) = 0;
  /// Record `id` of `file`; none when it is missing.
  virtual std::optional<std::string> read(FDESC& file, STR id) = 0;
  /// The open file at `path` for a view's query: an SQL table opens even when the user holds no
  /// right on it, for the rights of the view's owner decide.
  virtual std::shared_ptr<FDESC> open_for_view(STR path) { return open(path, false); }
};
void set_sql_table_files(SqlTableFiles* files);
SqlTableFiles& sql_table_files();

/// Decides the rights on a table that a view's query names (the statement's top block is a view
/// cursor): 0 with the table's rights set, -1 after the refusal. The executor plugs it in;
/// absent, such a table is refused like any other the user may not read.
using ViewTableRights = int (*)(QueryStatement& statement, table_ref& table);
void set_view_table_rights(ViewTableRights check);

/// Opens the data file of a table of the statement. Every table the statement does not change
/// must be readable by the user (warning 36010). 0, or -1 after the warning.
/// A remote file is refused (warning 950600); a file that cannot be opened through a pointer
/// the catalog made is looked for again where the catalog says (through `host`, when given).
int sql_table_resolve(QueryStatement& statement, table_ref& table, bool target, LexerHost* host = nullptr);
/// Opens the table's dictionary and reads its key layout ("@KEY", "@EMPTY.NULL",
/// "@KEY_SEPARATOR"). For a table that stands for an association (UNNEST, a name of an
/// association) also its association key positions, its member columns, through which its rows
/// step value by value, and its key mode ("@ASSOC_KEY."). 0, -1 after the warning, or 1 when a
/// field of the association is missing.
int sql_table_open(QueryStatement& statement, table_ref& table, QueryFiles* query_files = nullptr);
/// Reads the key mode of a table's association ("@ASSOC_KEY." and the association). 0, or -1
/// after warning 950209.
int assoc_key_mode_load(QueryStatement& statement, table_ref& table, QueryFiles& query_files);

/// The settings a SET SQL statement gives, applied together once the statement is read.
struct SqlPendingSettings {
  std::optional<int> isolation, one_nf, empty_null, lock_wait, joinbuf, selbuf, optimscan;
  std::optional<int> extended_numbers, voc_cache, trace_array;
  std::optional<int> trace_locks, trace_optimscan, trace_server;
  bool squawk = false;
  std::optional<std::string> trace_file;
};

struct column_spec;

/// The role of an output column: a plain value or a report function (the keyword numbers).
namespace output_role {
inline constexpr int plain = 0, total = 15, break_on = 16, calc = 39, break_suppress = 42, percent = 44,
                     average = 47;
}

/// What the SQL rules keep while one statement is parsed.
struct SqlParseState {
  SqlParseState() = default;
  SqlParseState(const SqlParseState&) = delete;
  SqlParseState& operator=(const SqlParseState&) = delete;
  /// Frees the cursors of a UNION that the parse made and no tree took over.
  ~SqlParseState();
  bool squawk = false;            // SQUAWK on a change statement
  bool report_functions = false;  // the select list has TOTAL, BREAK.ON ... columns
  bool pelopt = false;            // SELECT DISTINCT to a select list
  SqlPendingSettings settings;
  // The table reference being read.
  std::string correlation_name;
  std::string using_path, using_dictionary_name;
  std::vector<ColumnPtr> explicit_ids;
  std::array<bool, 11> lists_taken{};     // select lists read by a table of the statement
  std::array<bool, 11> lists_targeted{};  // select lists that TO SLIST of the statement fills
  bool unnest_target = false;             // the INSERT target is being read
  bool opening_target = false;            // the table being opened is the one the statement changes
  std::string view_name, view_into_name;  // CREATE VIEW
  SqlTypeRecord cast_type;                // the type of the CAST being read
  // UNION: the cursors made for its members and nodes, until the finished tree owns them, and
  // where in the echo text the FROM of the member being read begins.
  std::vector<SQCURSOR*> cursors;
  std::size_t member_from = 0, enclosing_from = 0;
};

/// The SQL state of the parse, made on first use.
SqlParseState& sql_parse_state(QueryParse& parse);
/// The statement being parsed, with its top block (made when the caller made none).
QueryStatement& sql_statement_of(QueryParse& parse);
/// The number the lexer read last, its fraction dropped; one past what an int holds stands as the
/// nearest it can hold, so that a range check refuses it.
int sql_word_number(const QueryParse& parse);

/// Column $index of a reduction; null when it holds none.
ColumnPtr sql_value_column(const RuleCall& call, std::size_t index);
/// The counters of the subquery level being read.
SubqueryLevel& sql_current_level(QueryParse& parse);
/// One more SELECT DISTINCT (or DISTINCT set function) at this level; 1 after warning 950032
/// when the level already had one.
int sql_distinct_check(QueryParse& parse, bool set_function);
/// A parameter marker of the statement; null after warning 950125 outside the SQL call layer.
ColumnPtr sql_param_marker(QueryParse& parse);

/// Adds a select-list expression to `block` as an output column, with the qualifiers written
/// after it (AS, COL.HDG, FMT, CONV, MULTIVALUED ...) when `clause` is given. Field columns
/// under a report function are made by `colspec_new`.
column_spec* sql_output_column_add(query_block& block, ColumnPtr column,
                                   const ColumnClause* clause = nullptr);

// FROM: the list, XMLDATA, joins and their conditions, table references and their names.
int sql_from_list(QueryParse& q, const RuleCall& call);
int sql_from_xmldata(QueryParse& q, const RuleCall& call);
int sql_join(QueryParse& q, const RuleCall& call);
int sql_join_without_condition(QueryParse& q, const RuleCall& call);  // refused: a join needs ON
int sql_join_using_open(QueryParse& q, const RuleCall& call);
int sql_join_using_close(QueryParse& q, const RuleCall& call);
int sql_join_on_open(QueryParse& q, const RuleCall& call);
int sql_join_on_close(QueryParse& q, const RuleCall& call);
int sql_using_first_column(QueryParse& q, const RuleCall& call);
int sql_using_next_column(QueryParse& q, const RuleCall& call);
int sql_inner_join(QueryParse& q, const RuleCall& call);
int sql_left_join(QueryParse& q, const RuleCall& call);
int sql_right_join(QueryParse& q, const RuleCall& call);  // refused
int sql_full_join(QueryParse& q, const RuleCall& call);   // refused
int sql_table(QueryParse& q, const RuleCall& call);
int sql_table_of_ids(QueryParse& q, const RuleCall& call);
int sql_table_inquired(QueryParse& q, const RuleCall& call);
int sql_table_of_list(QueryParse& q, const RuleCall& call);
int sql_table_name_start(QueryParse& q, const RuleCall& call);
int sql_table_name_end(QueryParse& q, const RuleCall& call);
int sql_file_name(QueryParse& q, const RuleCall& call);
int sql_data_part_name(QueryParse& q, const RuleCall& call);
int sql_dictionary_name(QueryParse& q, const RuleCall& call);
int sql_unnest_name(QueryParse& q, const RuleCall& call);
int sql_unnest_data_part_name(QueryParse& q, const RuleCall& call);
int sql_correlation_name(QueryParse& q, const RuleCall& call);
int sql_using_dictionary(QueryParse& q, const RuleCall& call);
int sql_using_open(QueryParse& q, const RuleCall& call);
int sql_explicit_id(QueryParse& q, const RuleCall& call);
int sql_select_list_number(QueryParse& q, const RuleCall& call);
int sql_saved_list(QueryParse& q, const RuleCall& call);

// Queries, UNION, subqueries and select lists.
int sql_union(QueryParse& q, const RuleCall& call);
int sql_union_node(QueryParse& q, const RuleCall& call);
int sql_union_member(QueryParse& q, const RuleCall& call);
int sql_query_verb(QueryParse& q, const RuleCall& call);
int sql_query_from_first(QueryParse& q, const RuleCall& call);  // a query written FROM ... SELECT
int sql_subquery_open(QueryParse& q, const RuleCall& call);
int sql_subquery_close(QueryParse& q, const RuleCall& call);
int sql_select_to_list(QueryParse& q, const RuleCall& call);
int sql_select_to_named_list(QueryParse& q, const RuleCall& call);
int sql_distinct_to_list(QueryParse& q, const RuleCall& call);
int sql_distinct_to_named_list(QueryParse& q, const RuleCall& call);
int sql_select_distinct(QueryParse& q, const RuleCall& call);
int sql_select_all_columns(QueryParse& q, const RuleCall& call);  // * and TABLE.*
int sql_select_distinct_all_columns(QueryParse& q, const RuleCall& call);
int sql_select_column(QueryParse& q, const RuleCall& call);
int sql_select_total(QueryParse& q, const RuleCall& call);
int sql_select_break_on(QueryParse& q, const RuleCall& call);
int sql_select_break_on_text(QueryParse& q, const RuleCall& call);
int sql_select_break_suppress(QueryParse& q, const RuleCall& call);
int sql_select_break_suppress_text(QueryParse& q, const RuleCall& call);
int sql_select_calc(QueryParse& q, const RuleCall& call);
int sql_select_percent(QueryParse& q, const RuleCall& call);
int sql_select_percent_places(QueryParse& q, const RuleCall& call);
int sql_select_average(QueryParse& q, const RuleCall& call);
int sql_subquery_column(QueryParse& q, const RuleCall& call);
int sql_subquery_all_column(QueryParse& q, const RuleCall& call);
int sql_subquery_distinct_column(QueryParse& q, const RuleCall& call);
int sql_subquery_all_columns(QueryParse& q, const RuleCall& call);
// WHERE, WHEN, GROUP BY, HAVING, ORDER BY and FOR UPDATE; "enter" and "leave" count the
// clauses being read.
int sql_no_where(QueryParse& q, const RuleCall& call);
int sql_where(QueryParse& q, const RuleCall& call);
int sql_where_enter(QueryParse& q, const RuleCall& call);
int sql_where_leave(QueryParse& q, const RuleCall& call);
int sql_no_when(QueryParse& q, const RuleCall& call);
int sql_when(QueryParse& q, const RuleCall& call);
int sql_when_start(QueryParse& q, const RuleCall& call);
int sql_when_enter(QueryParse& q, const RuleCall& call);
int sql_when_leave(QueryParse& q, const RuleCall& call);
int sql_group_by(QueryParse& q, const RuleCall& call);
int sql_group_by_first_column(QueryParse& q, const RuleCall& call);
int sql_group_by_next_column(QueryParse& q, const RuleCall& call);
int sql_group_by_refused_column(QueryParse& q, const RuleCall& call);  // an association row or alias
int sql_having(QueryParse& q, const RuleCall& call);
int sql_having_enter(QueryParse& q, const RuleCall& call);
int sql_having_leave(QueryParse& q, const RuleCall& call);
int sql_no_order_by(QueryParse& q, const RuleCall& call);
int sql_order_by_start(QueryParse& q, const RuleCall& call);
int sql_order_by(QueryParse& q, const RuleCall& call);
int sql_order_by_number(QueryParse& q, const RuleCall& call);
int sql_order_by_number_directed(QueryParse& q, const RuleCall& call);
int sql_order_by_field(QueryParse& q, const RuleCall& call);
int sql_order_by_field_directed(QueryParse& q, const RuleCall& call);
int sql_order_by_alias(QueryParse& q, const RuleCall& call);
int sql_order_by_alias_directed(QueryParse& q, const RuleCall& call);
int sql_for_update(QueryParse& q, const RuleCall& call);
int sql_for_update_of(QueryParse& q, const RuleCall& call);
int sql_for_update_column(QueryParse& q, const RuleCall& call);
// Search conditions: OR, AND, NOT and the predicates.
int sql_or(QueryParse& q, const RuleCall& call);
int sql_and(QueryParse& q, const RuleCall& call);
int sql_not(QueryParse& q, const RuleCall& call);
int sql_predicate(QueryParse& q, const RuleCall& call);
int sql_every_predicate(QueryParse& q, const RuleCall& call);
int sql_exists(QueryParse& q, const RuleCall& call);
int sql_compare_subquery(QueryParse& q, const RuleCall& call);
int sql_compare_quantified_subquery(QueryParse& q, const RuleCall& call);  // ANY, SOME, ALL
int sql_in_subquery(QueryParse& q, const RuleCall& call);
int sql_not_in_subquery(QueryParse& q, const RuleCall& call);
int sql_compare(QueryParse& q, const RuleCall& call);
int sql_between(QueryParse& q, const RuleCall& call);
int sql_not_between(QueryParse& q, const RuleCall& call);
int sql_in_list(QueryParse& q, const RuleCall& call);
int sql_not_in_list(QueryParse& q, const RuleCall& call);
int sql_said(QueryParse& q, const RuleCall& call);
int sql_not_said(QueryParse& q, const RuleCall& call);
int sql_said_marker(QueryParse& q, const RuleCall& call);
int sql_not_said_marker(QueryParse& q, const RuleCall& call);
int sql_like(QueryParse& q, const RuleCall& call);
int sql_not_like(QueryParse& q, const RuleCall& call);
int sql_like_marker(QueryParse& q, const RuleCall& call);
int sql_not_like_marker(QueryParse& q, const RuleCall& call);
int sql_like_escape(QueryParse& q, const RuleCall& call);
int sql_not_like_escape(QueryParse& q, const RuleCall& call);
int sql_like_marker_escape(QueryParse& q, const RuleCall& call);
int sql_not_like_marker_escape(QueryParse& q, const RuleCall& call);
int sql_is_null(QueryParse& q, const RuleCall& call);
int sql_is_not_null(QueryParse& q, const RuleCall& call);
// Value expressions: operators, primaries, functions, CAST types, set functions and IN lists.
int sql_expression(QueryParse& q, const RuleCall& call);
int sql_null_value(QueryParse& q, const RuleCall& call);
int sql_add(QueryParse& q, const RuleCall& call);
int sql_subtract(QueryParse& q, const RuleCall& call);
int sql_concatenate(QueryParse& q, const RuleCall& call);
int sql_multiply(QueryParse& q, const RuleCall& call);
int sql_divide(QueryParse& q, const RuleCall& call);
int sql_negate(QueryParse& q, const RuleCall& call);
int sql_unary_plus(QueryParse& q, const RuleCall& call);
int sql_literal(QueryParse& q, const RuleCall& call);
int sql_number(QueryParse& q, const RuleCall& call);
int sql_current_time(QueryParse& q, const RuleCall& call);
int sql_current_date(QueryParse& q, const RuleCall& call);
int sql_association_row_value(QueryParse& q, const RuleCall& call);
int sql_substring(QueryParse& q, const RuleCall& call);
int sql_trim_blanks(QueryParse& q, const RuleCall& call);
int sql_trim(QueryParse& q, const RuleCall& call);
int sql_upper(QueryParse& q, const RuleCall& call);
int sql_lower(QueryParse& q, const RuleCall& call);
int sql_char_length(QueryParse& q, const RuleCall& call);
int sql_user_name(QueryParse& q, const RuleCall& call);
int sql_field_value(QueryParse& q, const RuleCall& call);
int sql_alias_value(QueryParse& q, const RuleCall& call);
int sql_marker_value(QueryParse& q, const RuleCall& call);
int sql_parenthesised(QueryParse& q, const RuleCall& call);
int sql_set_function_value(QueryParse& q, const RuleCall& call);
int sql_distinct_set_function_value(QueryParse& q, const RuleCall& call);
int sql_cast(QueryParse& q, const RuleCall& call);
int sql_substring_to_end(QueryParse& q, const RuleCall& call);
int sql_substring_length(QueryParse& q, const RuleCall& call);
int sql_trim_blank_from(QueryParse& q, const RuleCall& call);
int sql_trim_character_from(QueryParse& q, const RuleCall& call);
int sql_trim_both_from(QueryParse& q, const RuleCall& call);
int sql_trim_both(QueryParse& q, const RuleCall& call);
int sql_trim_leading(QueryParse& q, const RuleCall& call);
int sql_trim_trailing(QueryParse& q, const RuleCall& call);
int sql_type_character(QueryParse& q, const RuleCall& call);
int sql_type_varchar(QueryParse& q, const RuleCall& call);
int sql_type_default_length(QueryParse& q, const RuleCall& call);
int sql_type_length(QueryParse& q, const RuleCall& call);
int sql_type_integer(QueryParse& q, const RuleCall& call);
int sql_type_smallint(QueryParse& q, const RuleCall& call);
int sql_type_decimal(QueryParse& q, const RuleCall& call);
int sql_type_numeric(QueryParse& q, const RuleCall& call);
int sql_type_default_scale(QueryParse& q, const RuleCall& call);
int sql_type_precision(QueryParse& q, const RuleCall& call);
int sql_type_precision_scale(QueryParse& q, const RuleCall& call);
int sql_type_float(QueryParse& q, const RuleCall& call);
int sql_type_real(QueryParse& q, const RuleCall& call);
int sql_type_double(QueryParse& q, const RuleCall& call);
int sql_type_default_float_precision(QueryParse& q, const RuleCall& call);
int sql_type_float_precision(QueryParse& q, const RuleCall& call);
int sql_type_date(QueryParse& q, const RuleCall& call);
int sql_type_time(QueryParse& q, const RuleCall& call);
int sql_sum_argument(QueryParse& q, const RuleCall& call);
int sql_average_argument(QueryParse& q, const RuleCall& call);
int sql_min_argument(QueryParse& q, const RuleCall& call);
int sql_max_argument(QueryParse& q, const RuleCall& call);
int sql_count_argument(QueryParse& q, const RuleCall& call);
int sql_count_rows(QueryParse& q, const RuleCall& call);
int sql_distinct_sum_argument(QueryParse& q, const RuleCall& call);
int sql_distinct_average_argument(QueryParse& q, const RuleCall& call);
int sql_distinct_min_argument(QueryParse& q, const RuleCall& call);
int sql_distinct_max_argument(QueryParse& q, const RuleCall& call);
int sql_distinct_count_argument(QueryParse& q, const RuleCall& call);
int sql_set_function_enter(QueryParse& q, const RuleCall& call);
int sql_distinct_set_function_enter(QueryParse& q, const RuleCall& call);
int sql_nesting_check(QueryParse& q, const RuleCall& call);
int sql_first_listed_literal(QueryParse& q, const RuleCall& call);
int sql_first_listed_marker(QueryParse& q, const RuleCall& call);
int sql_next_listed_literal(QueryParse& q, const RuleCall& call);
int sql_next_listed_marker(QueryParse& q, const RuleCall& call);
// UPDATE, DELETE and INSERT: verbs, targets, SET, options and values.
int sql_update_verb(QueryParse& q, const RuleCall& call);
int sql_update_statement(QueryParse& q, const RuleCall& call);
int sql_update_target(QueryParse& q, const RuleCall& call);
int sql_set_column(QueryParse& q, const RuleCall& call);
int sql_set_association_row(QueryParse& q, const RuleCall& call);
int sql_set_column_default(QueryParse& q, const RuleCall& call);
int sql_set_column_values(QueryParse& q, const RuleCall& call);
int sql_delete_verb(QueryParse& q, const RuleCall& call);
int sql_delete_target(QueryParse& q, const RuleCall& call);
int sql_change_squawk(QueryParse& q, const RuleCall& call);
int sql_change_explain(QueryParse& q, const RuleCall& call);
int sql_change_explain_answer(QueryParse& q, const RuleCall& call);
int sql_change_no_optimize(QueryParse& q, const RuleCall& call);
int sql_change_nowait(QueryParse& q, const RuleCall& call);
int sql_insert_verb(QueryParse& q, const RuleCall& call);
int sql_insert_statement(QueryParse& q, const RuleCall& call);
int sql_insert_target_start(QueryParse& q, const RuleCall& call);
int sql_insert_target_end(QueryParse& q, const RuleCall& call);
int sql_insert_target(QueryParse& q, const RuleCall& call);
int sql_insert_default_columns(QueryParse& q, const RuleCall& call);
int sql_insert_column(QueryParse& q, const RuleCall& call);
int sql_insert_association_row(QueryParse& q, const RuleCall& call);
int sql_insert_query(QueryParse& q, const RuleCall& call);
int sql_insert_default_values(QueryParse& q, const RuleCall& call);
int sql_insert_sample(QueryParse& q, const RuleCall& call);
int sql_insert_sample_given(QueryParse& q, const RuleCall& call);
int sql_insert_first(QueryParse& q, const RuleCall& call);
int sql_insert_first_given(QueryParse& q, const RuleCall& call);
int sql_insert_first_value(QueryParse& q, const RuleCall& call);
int sql_insert_next_value(QueryParse& q, const RuleCall& call);
int sql_first_list_value(QueryParse& q, const RuleCall& call);
int sql_next_list_value(QueryParse& q, const RuleCall& call);
/// Before the query of INSERT ... SELECT or CREATE VIEW: its FROM clause is moved first.
int sql_move_from_first(QueryParse& q, const RuleCall& call);
// CALL, SET SQL and CREATE VIEW.
/// CALL: the procedure's name and the text after it (-1 after warning 950173 outside the SQL
/// call layer); the first and each next argument of the list; a literal argument; a parameter
/// marker argument, typed as text.
int sql_call_statement(QueryParse& q, const RuleCall& call);
int sql_call_first_argument(QueryParse& q, const RuleCall& call);
int sql_call_next_argument(QueryParse& q, const RuleCall& call);
int sql_call_literal_argument(QueryParse& q, const RuleCall& call);
int sql_call_marker_argument(QueryParse& q, const RuleCall& call);
int sql_set_sql_start(QueryParse& q, const RuleCall& call);
/// The settings read take effect and are shown; ends the parse with 1, nothing being left to run.
int sql_set_sql_apply(QueryParse& q, const RuleCall& call);
int sql_set_isolation(QueryParse& q, const RuleCall& call);
int sql_set_extended_numbers(QueryParse& q, const RuleCall& call);
int sql_set_one_nf_on(QueryParse& q, const RuleCall& call);
int sql_set_one_nf_off(QueryParse& q, const RuleCall& call);
int sql_set_empty_null_on(QueryParse& q, const RuleCall& call);
int sql_set_empty_null_off(QueryParse& q, const RuleCall& call);
int sql_set_lock_wait(QueryParse& q, const RuleCall& call);
int sql_set_selbuf(QueryParse& q, const RuleCall& call);
int sql_set_joinbuf(QueryParse& q, const RuleCall& call);
int sql_set_optimscan_on(QueryParse& q, const RuleCall& call);
int sql_set_optimscan_off(QueryParse& q, const RuleCall& call);
int sql_set_trace_array(QueryParse& q, const RuleCall& call);
int sql_set_trace_file(QueryParse& q, const RuleCall& call);
int sql_set_trace_locks_off(QueryParse& q, const RuleCall& call);
int sql_set_trace_locks_on(QueryParse& q, const RuleCall& call);
int sql_set_trace_lock_values_on(QueryParse& q, const RuleCall& call);
int sql_set_trace_server_off(QueryParse& q, const RuleCall& call);
int sql_set_trace_server_on(QueryParse& q, const RuleCall& call);
int sql_set_voc_cache_on(QueryParse& q, const RuleCall& call);
int sql_set_voc_cache_off(QueryParse& q, const RuleCall& call);
int sql_set_sql_squawk(QueryParse& q, const RuleCall& call);
int sql_create_view(QueryParse& q, const RuleCall& call);
int sql_view_into(QueryParse& q, const RuleCall& call);

}  // namespace kestrune
