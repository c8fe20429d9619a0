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
#include "query/parse/rule_groups.h"

namespace kestrune {

class LexerHost;

class QueryFiles;

struct QueryParse;
struct query_statement;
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
using view_table_rights = int (*)(query_statement& statement, table_ref& table);
void set_view_table_rights(view_table_rights check);

/// Opens the data file of a table of the statement. Every table the statement does not change
/// must be readable by the user (warning 36010). 0, or -1 after the warning.
/// A remote file is refused (warning 950600); a file that cannot be opened through a pointer
/// the catalog made is looked for again where the catalog says (through `host`, when given).
int sql_table_resolve(query_statement& statement, table_ref& table, bool target, LexerHost* host = nullptr);
/// Opens the table's dictionary and reads its key layout ("@KEY", "@EMPTY.NULL",
/// "@KEY_SEPARATOR"). For a table that stands for an association (UNNEST, a name of an
/// association) also its association key positions, its member columns, through which its rows
/// step value by value, and its key mode ("@ASSOC_KEY."). 0, -1 after the warning, or 1 when a
/// field of the association is missing.
int sql_table_open(query_statement& statement, table_ref& table, QueryFiles* query_files = nullptr);
/// Reads the key mode of a table's association ("@ASSOC_KEY." and the association). 0, or -1
/// after warning 950209.
int assoc_key_mode_load(query_statement& statement, table_ref& table, QueryFiles& query_files);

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
  std::vector<column_ptr> explicit_ids;
  std::array<bool, 11> lists_taken{};     // select lists read by a table of the statement
  std::array<bool, 11> lists_targeted{};  // select lists that TO SLIST of the statement fills
  bool unnest_target = false;             // the INSERT target is being read
  bool opening_target = false;            // the table being opened is the one the statement changes
  std::string view_name, view_into_name;  // CREATE VIEW
  sql_type_record cast_type;              // the type of the CAST being read
  // UNION: the cursors made for its members and nodes, until the finished tree owns them, and
  // where in the echo text the FROM of the member being read begins.
  std::vector<SQCURSOR*> cursors;
  std::size_t member_from = 0, enclosing_from = 0;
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

/// Adds a select-list expression to `block` as an output column, with the qualifiers written
/// after it (AS, COL.HDG, FMT, CONV, MULTIVALUED ...) when `clause` is given. Field columns
/// under a report function are made by `colspec_new`.
column_spec* sql_output_column_add(query_block& block, column_ptr column,
                                   const column_clause* clause = nullptr);

int sql_query_action(QueryParse& parse, const RuleCall& call);
int sql_from_action(QueryParse& parse, const RuleCall& call);
int sql_clause_action(QueryParse& parse, const RuleCall& call);
int sql_condition_action(QueryParse& parse, const RuleCall& call);
int sql_value_action(QueryParse& parse, const RuleCall& call);
int sql_change_action(QueryParse& parse, const RuleCall& call);
int sql_statement_action(QueryParse& parse, const RuleCall& call);

/// CALL: the procedure's name and the text after it (-1 after warning 950173 outside the SQL
/// call layer); each argument of the list, $`index` of the rule; a literal argument; a
/// parameter marker argument, typed as text.
int sql_call_begin(QueryParse& parse);
int sql_call_argument(QueryParse& parse, const RuleCall& call, std::size_t index);
int sql_call_literal(QueryParse& parse, const RuleCall& call);
int sql_call_marker(QueryParse& parse, const RuleCall& call);

}  // namespace kestrune
