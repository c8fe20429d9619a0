#pragma once
// Query blocks, table references and the statement block. A statement, retrieval sentence or
// SQL, is held while it is parsed and run as one `QueryStatement`: its blocks in creation
// order (a top block, and a sub-block for every subquery), the top block's `stmt_block` with
// what belongs to the whole statement, and each block's `table_ref`s. Statements nest (a view
// inside a query, a UNION member, a trigger): each has its own object, and nothing of a
// statement lives in process-wide variables. engine/query/README.md says who fills what.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/str.h"
#include "query/model/column.h"
#include "query/model/condition.h"
#include "sqlcat/area.h"
#include "sqlcat/state.h"

namespace kestrune {

struct FDESC;
struct SELLIST;
struct SQCURSOR;
struct plan_step;
struct view_state;
struct QueryStatement;
struct table_ref;

/// `stmt_block::kind`: set by the grammar's verb rules.
enum class query_stmt_kind : std::int16_t {
  none = 0,
  tdump = 1,
  tload = 2,
  insert_query = 3,  // INSERT ... SELECT
  delete_ = 4,
  update = 5,
  sum_stat = 6,
  count = 7,
  sselect = 8,
  select = 9,  // retrieval SELECT, SEARCH, ESEARCH
  sort = 10,   // SORT, SORT.LABEL, SORT.ITEM
  list = 11,   // LIST, LIST.LABEL, LIST.ITEM; SQL SELECT
  checksum = 12,
  sreformat = 13,
  reformat = 14,
  insert_values = 15,
  create_view = 18,
  call = 19,
  set_sql = 20,
};

/// The kinds that print a report: LIST, SORT, SUM and STAT, REFORMAT and SREFORMAT.
constexpr bool is_report_kind(query_stmt_kind k) {
  switch (k) {
    case query_stmt_kind::list:
    case query_stmt_kind::sort:
    case query_stmt_kind::sum_stat:
    case query_stmt_kind::reformat:
    case query_stmt_kind::sreformat: return true;
    default: return false;
  }
}

/// Bits of `stmt_block::options`.
namespace stmt_option {
inline constexpr std::uint32_t subquery_run_ahead = 0x20;
inline constexpr std::uint32_t within = 0x40;
inline constexpr std::uint32_t label = 0x80;
inline constexpr std::uint32_t id_only = 0x100;
inline constexpr std::uint32_t line_printed = 0x200;
inline constexpr std::uint32_t reformat_to_tape = 0x400;
inline constexpr std::uint32_t key_columns_first = 0x800;
inline constexpr std::uint32_t tape_label_style = 0x1000;
inline constexpr std::uint32_t sorted = 0x2000;
inline constexpr std::uint32_t percent = 0x4000;
inline constexpr std::uint32_t lptr = 0x8000;
inline constexpr std::uint32_t no_optimize = 0x10000;
inline constexpr std::uint32_t explain = 0x20000;
inline constexpr std::uint32_t eject_pending = 0x40000;
inline constexpr std::uint32_t double_space = 0x80000;
inline constexpr std::uint32_t detail_suppressed = 0x100000;
inline constexpr std::uint32_t vertical = 0x200000;
inline constexpr std::uint32_t column_headings_off = 0x400000;
inline constexpr std::uint32_t page_heading_off = 0x800000;  // HDRSUP
inline constexpr std::uint32_t force = 0x1000000;
inline constexpr std::uint32_t no_page = 0x2000000;
inline constexpr std::uint32_t heading_given = 0x4000000;
inline constexpr std::uint32_t footing_given = 0x8000000;
inline constexpr std::uint32_t keep_two_lines = 0x10000000;
inline constexpr std::uint32_t started = 0x20000000;
inline constexpr std::uint32_t no_split = 0x40000000;
inline constexpr std::uint32_t auxport = 0x80000000;
}  // namespace stmt_option

/// Bits of `query_block::xml_options`.
namespace xml_option {
inline constexpr std::uint32_t output = 0x1, elements = 0x2, dtd = 0x4, schema = 0x8;
inline constexpr std::uint32_t xsl_named = 0x10, mapping_named = 0x20, file_named = 0x40, schema_only = 0x100;
}  // namespace xml_option

/// One entry of the statement's file list: a file as named once, shared by the tables that name it.
struct file_entry {
  std::string name;                   // as resolved
  std::string data_path;              // empty when none
  std::string dictionary_path;        // empty when none
  std::shared_ptr<FDESC> dictionary;  // the open dictionary, once a table opened it
  std::int16_t use_count = 1;
  bool dictionary_as_data = false;  // "DICT file": data is the dictionary, dictionary DICT.DICT
};

/// An output (select) column of a block, laid out by the report writer.
struct column_spec {
  column_binding* binding = nullptr;
  ColumnPtr column;       // the column of an expression
  std::int32_t kind = 0;  // 'F' for fields, the query column's kind otherwise
  std::int32_t width = 10;
  std::int32_t percent_places = 0;
  std::int32_t accumulators = 0;
  std::int32_t location = 0;
  char value_mode = 'S';
  std::string association;  // only when it differs from the column's name
  std::vector<std::string> accumulator_values;
  std::string conversion, heading, format, field_id_text;
  bool hidden = false, average = false, percent = false, total = false, calc = false;
  std::array<bool, query_token::qualifier_count> qualifiers{};
  std::uint32_t override_flags = 0;
  std::shared_ptr<void> report;  // the report writer's working state of the column
};

/// One sort key (BY, BY.DSC, BY.EXP, ORDER BY) of a block.
struct SortKey {
  column_binding* binding = nullptr;
  std::string name;
  bool association_sort = false;
  bool descending = false;
  column_spec* output_column = nullptr;  // the key was given by number
};

/// The multivalued report-line state of one restriction entry.
struct MvLineState {
  std::int32_t largest_value_count = 0, value_position = 0, largest_subvalue_count = 0, subvalue_position = 0;
};

/// One association group of a block: its WHEN condition, the bindings that use it, and the
/// qualification of the current row's values.
struct RestrictionEntry {
  std::string name;  // the association
  table_ref* table = nullptr;
  std::vector<column_binding*> references;
  std::vector<column_binding*> members;  // the association's member columns
  std::int32_t value_count = 0;          // values of the association in the current row
  std::string qualified;                 // '1' for each value that qualifies
  QueryNodePtr condition;                // null when the entry was only registered
  MvLineState report;
};
/// Association groups a block may have; a user meets it as a message.
inline constexpr int max_restrictions = 64;
/// Subqueries directly inside one block.
inline constexpr int max_children = 20;

/// One table of a block: a file of a retrieval sentence or a table of an SQL FROM list.
struct table_ref {
  std::vector<std::unique_ptr<column_binding>> columns;  // the table's column bindings
  std::int16_t value_mode = 0;  // 0 plain; 1 on one value of an exploded field; 3 the whole value
  std::int32_t value_position = 0, subvalue_position = 0;
  std::int32_t value_count = 0;                  // values of the exploded row (value mode 1)
  std::vector<column_binding*> explode_columns;  // the members whose values the rows step through
  std::vector<column_binding*> target_columns;   // an INSERT's columns, in the order it names them
  std::int32_t association_depth = 0;
  std::string association;  // UNNEST ... ON, or the association the file pointer names
  std::string display_name;
  bool correlation_named = false;  // the display name is a correlation name, the only name it answers to
  std::string using_path;          // the USING dictionary's path; empty when none
  std::string key_columns;         // field 2 of "@KEY": the blank-separated key part names
  std::string key, record;         // the current row
  file_entry* file = nullptr;
  std::vector<ColumnPtr> explicit_ids;  // ids still here at the end are reported missing
  std::shared_ptr<FDESC> open_file;     // its type decides the access (41 a view, 27 distributed)
  std::shared_ptr<FDESC> using_dictionary;
  SELLIST* input_list = nullptr;  // the numbered list it reads
  bool inquire = false;
  bool require = false;
  bool no_index = false;
  bool require_index = false;
  bool read_for_update = false;   // FOR UPDATE OF names a column of it: its rows are read to be changed
  std::int16_t list_number = -1;  // 0 to 10; 97 a list the index access made; -1 none
  char access_method = 0;         // the planner's letter
  bool needs_record = false;      // a column needs the record
  bool read_record = false;       // the executor reads it
  bool sorted_by_data = false;
  bool ids_missing_reported = false;
  std::string exploded_association;  // the association a BY.EXP key explodes
  bool whole_record = false;         // the whole record is handed on (REFORMAT, T.DUMP, the ITEM verbs)
  bool text_search = false;          // SEARCH reads the record text
  bool has_updates = false;          // the active transaction holds cached updates of the file
  QueryNodePtr restriction;          // the table's own condition
  QueryNodePtr on_condition;
  std::string qualifier;                        // field 9 of the file's VOC record
  std::optional<sica_assoc> association_state;  // a table that stands for an association
  std::uint32_t association_mode = 0;           // 0x1 a key mode given, 0x2 rows cannot change, 0x8 STABLE
  std::int32_t association_setup = 0;           // -1 the catalog has no record of it
  std::vector<std::int16_t> association_positions;  // the members' field numbers
  std::vector<std::int16_t> association_key_positions;
  // The association key that the current row was addressed by: the parts of its id after the
  // record's own key parts, joined by text marks, the last key column first; empty when the
  // row was not addressed so.
  std::string association_key;
  bool null_row = false;       // an outer join without a match: values read as null
  bool empty_is_null = false;  // "@EMPTY.NULL" in the dictionary
  std::string using_dictionary_name;
  char key_separator = mark::text;
  std::int16_t key_part_count = 0;
  std::shared_ptr<view_state> view;        // an SQL view's runtime state
  std::uint8_t view_definition_flags = 0;  // the first byte of a view's compiled definition
  bool rows_in_memory = false;             // a view whose rows exist only in memory
  /// A view readable by key whose rows the naming block's conditions find through an index of
  /// the view's base table: the keys of those rows (a superset of the rows the conditions
  /// select), the index, and the conditions as EXPLAIN shows them. Such a view's query does not
  /// run whole; each of its rows is read by its key.
  struct IndexedViewRows {
    std::vector<std::string> keys;
    std::string index_name;
    std::string conditions;
  };
  std::optional<IndexedViewRows> view_keys;
  std::shared_ptr<void> join;  // the planner's and the join driver's data of the table
  /// A table joined to this one by JOIN ... ON, with the access method letter of the join.
  struct JoinPartner {
    table_ref* table = nullptr;
    char access_method = 'C';
  };
  std::vector<JoinPartner> join_partners;
  table_ref* join_parent = nullptr;  // the table this one was joined to
  bool outer_join = false;           // LEFT JOIN: a row without a match reads as nulls
  /// Reads a record of the table: `DBread` for files; a view puts its own reader here.
  using TableReader = int (*)(table_ref& table, STR key, std::string& record);
  TableReader reader = nullptr;

  const sql_state* sql = nullptr;  // the open file's SQL state, when it is an SQL table
  /// Items a statement defines for the table (name, record), read before its dictionary.
  std::vector<std::pair<std::string, std::string>> temporary_items;

  /// The open file's catalog area, when it is an SQL table.
  const SICA* catalog() const { return sql ? &sql->area : nullptr; }
};

/// A break text (BREAK.ON 'text', BREAK.SUP) or the grand-total text as the sentence gave it, in
/// sentence order; the report writer makes its break texts from them.
struct BreakSpec {
  column_spec* column = nullptr;  // the break column; null for the grand total
  std::int16_t kind = 0;          // 0 BREAK.ON, 1 BREAK.SUP
  std::string text;               // with its option letters, as written
  bool grand_total = false;
};

/// The verb modes and report switches of a retrieval sentence that the executor reads.
struct RetrievalModes {
  bool reformat = false;          // REFORMAT or SREFORMAT
  bool stat = false;              // STAT rather than SUM
  bool search = false;            // SEARCH or ESEARCH
  bool item = false;              // LIST.ITEM or SORT.ITEM
  bool id_suppressed = false;     // the key column is left out of the output
  bool report_functions = false;  // a column carries a report function (TOTAL, AVERAGE ...)
  bool squawk = false;            // SQUAWK: each row found or changed is reported
  bool no_select = false;
  bool all_match = false;
  bool no_match = false;
  bool explode = false;
  bool overwrite = false;
  bool heading_given = false;
  bool unique_saving = false;  // SAVING UNIQUE: an item whose keys repeat is dropped
  bool tape_drive_given = false;
  std::int32_t tape_drive = 0;
  bool tape_block_size_given = false;
  std::int32_t tape_block_size = 0;
  bool from_list_given = false;  // FROM n was written
  bool to_list_given = false;    // TO n was written
};

/// What belongs to the whole statement. Owned by the top block.
struct stmt_block {
  std::int16_t record_tree_field = -1;  // WITHIN: the field of child keys; -1 a plain report
  std::int16_t tree_depth = 0;
  std::int16_t label_position = 0;
  struct LabelSettings {
    std::int16_t count = 0, rows = 0, skip = 0, indent = 0, size = 0, space = 0;
    bool compress_blank = false;
  } labels;
  query_stmt_kind kind = query_stmt_kind::none;
  std::int16_t output_column_count = 0;
  std::int16_t key_column_count = 0;
  std::int16_t tape_mode = 0;
  std::int16_t break_levels = 1;
  std::int16_t output_list = 0;  // TO n
  std::int16_t column_spacing = 1;
  std::int16_t print_channel = 0;  // 0 the terminal; n + 1 printer channel n
  bool margin_given = false;
  std::int16_t margin = 0;
  bool form_feed = false;
  bool summary_suppressed = false;
  bool no_warnings = false;
  bool column_spacing_given = false;
  std::int16_t sum_stat = 0;  // 6 SUM, 8 STAT
  std::int16_t line_width = 0;
  std::string text;                    // what the lexer reads; it edits it for continuation lines
  std::string text_copy;               // as passed to the executor
  SELLIST* output_list_ref = nullptr;  // the list it reads and fills
  std::vector<std::unique_ptr<file_entry>> files;
  std::string key_buffer;
  std::string heading, footing;
  std::vector<std::string> label_lines;
  std::uint32_t options = 0;  // `stmt_option`
  std::int32_t affected_rows = 0;
  std::int16_t sql_operation = 0;  // `query_token::op_query` ...
  std::int32_t rows_changed = 0;
  bool statement_transaction = false;
  // Set by the optimiser: the top block's rows come straight from its driver's base table, not
  // from a select list, copied keys or a sort (an INSERT always does). The SQL layer reports it.
  bool direct_rows = false;
  bool owns_statement_date = false;
  std::string save_list_name;    // TO SLIST
  std::string file_name;         // the file as messages name it ("DICT NAME" for a dictionary)
  std::string report_dict_name;  // the dictionary the report names
  RetrievalModes modes;
  std::vector<BreakSpec> break_specs;
  ColumnPtr value_column;
  std::int16_t assoc_row_marker = 0;  // -1 the statement targets @ASSOC_ROW
  std::uint8_t server_flags = 0;      // 0x10 keep the result in a list, 0x20 no cursor
  std::uint16_t begin_flags = 0;      // for the statement's own transaction
  std::shared_ptr<SELLIST> row_work_list;
  std::shared_ptr<void> report;  // the report writer's state: breaks, grand total, pages
  std::shared_ptr<void> change;  // the SQL row change state
  // CALL: the procedure's name, the text after it and the arguments in parentheses (literals
  // and parameter markers), in order.
  std::string procedure_name;
  std::string procedure_text;
  std::vector<ColumnPtr> procedure_arguments;

  bool sql() const { return sql_operation != 0; }
};

/// A block: the top block of a statement or a subquery.
/// A column named in JOIN ... USING: the first table of the FROM list that has it, its
/// dictionary record and field number.
struct UsingColumn {
  table_ref* table = nullptr;
  std::string name;
  std::string record;
  std::int32_t field_number = 0;
};

struct query_block {
  std::int16_t number = 0;           // 0 a top block; sub-blocks 1, 2, ... within the statement
  std::unique_ptr<stmt_block> stmt;  // top blocks only
  query_block* parent = nullptr;
  query_block* next = nullptr;  // the next block of the statement, in creation order
  std::vector<query_block*> children;
  table_ref* target = nullptr;                     // the table an INSERT writes; may be `tables[0]`
  bool default_values = false;                     // INSERT ... DEFAULT VALUES: no column is given a value
  std::unique_ptr<table_ref> own_target;           // the target when it is not one of `tables`
  std::vector<std::unique_ptr<table_ref>> tables;  // the FROM list in the order written
  std::vector<UsingColumn> using_columns;          // of the joins, by table and field number
  std::vector<std::unique_ptr<column_binding>> bindings;  // constants, markers, expressions
  /// The constants among `bindings` by their text, so that finding a repeated constant does not
  /// walk every binding of a long OR chain or value list.
  std::unordered_multimap<std::string, column_binding*> constant_bindings;
  std::vector<std::unique_ptr<column_spec>> output_columns;
  std::vector<SortKey> sort_keys;
  std::vector<column_binding*> group_by;
  QueryNodePtr where;  // null means TRUE
  QueryNodePtr index_predicates;
  QueryNodePtr when_slot;  // a WHEN condition while it is grouped by association
  QueryNodePtr exploding;  // the condition that explodes the first table's values
  QueryNodePtr having;
  SQCURSOR* sql_statement = nullptr;      // the caller's statement object; null for sentences
  std::uint32_t sql_statement_flags = 0;  // its flags as it attached (0x100000 parameter markers)
  bool view_cursor_for_table = false;     // it is a view cursor serving a table
  std::shared_ptr<SQCURSOR> union_tree;   // its presence makes the release take the cursor path
  std::vector<RestrictionEntry> restrictions;
  std::int16_t current_restriction = -1;
  std::int16_t value_positions = 2;  // 2 stale, 1 computed for the current row
  bool all_columns = false;
  bool every = false;
  bool exploded_sort = false;  // a BY.EXP or BY.EXP.DSC key
  column_spec* last_output_column = nullptr;
  bool distinct = false;
  bool set_functions = false;
  std::uint16_t grouping = 0;  // 1 GROUP BY; the optimiser and row engine add 2, 4, 8
  std::int32_t output_count = 0;
  std::int32_t rows_taken = 0;
  std::int32_t sample_counter = 0;
  std::int32_t sample_interval = 1;
  std::int32_t record_counter = 0;
  std::int32_t running_total = 0;
  std::array<std::int32_t, 3> check_sums{};  // bytes, checksums, bits
  std::int32_t first_limit = 0;
  FDESC* latched_file = nullptr;
  std::shared_ptr<SELLIST> grouping_list;
  std::string group_row;
  struct SortSettings {  // per key, in key order
    std::vector<std::int32_t> directions, justifications, compare_types;
  } sort;
  std::shared_ptr<plan_step> join_plan;
  std::shared_ptr<void> row_tree;  // DISTINCT rows, or the values of an IN subquery
  bool expression_flag = false;
  std::string subquery_value;
  std::int16_t subquery_state = 0;  // 0 nothing found, 1 satisfied, 2 met a null
  std::int16_t subquery_type = 0;   // 1 to 6 the comparisons, 526 EXISTS
  std::int16_t quantifier = 0;      // 517 ANY, 37 ALL, 0 none
  bool correlated = false;
  bool has_correlated_subquery = false;  // a subquery of this block reads its rows
  char cached_truth = 'U';               // 'U' undecided, 'T', 'F', 'N' unknown
  std::string new_key, new_record;       // what an SQL row change writes
  ColumnPtr value_column;
  std::vector<ColumnPtr> set_list;  // UPDATE SET targets
  bool target_list_complete = false;
  bool pending_assoc_update = false;
  std::uint32_t rewrite_flags = 0;
  std::vector<query_node*> subquery_leaves;
  bool columns_reduced = false;
  std::uint32_t xml_options = 0;  // `xml_option`
  std::string xsl_name, mapping_name, xml_file_name;
  std::int32_t xml_file = 0;
  std::shared_ptr<void> xml_rows;  // XML row output state
  std::shared_ptr<void> exec;      // the executor's further working state of the block

  query_block() = default;
  query_block(const query_block&) = delete;
  query_block& operator=(const query_block&) = delete;

  bool is_top() const { return parent == nullptr; }
  bool is_join() const { return tables.size() > 1; }
  table_ref* first_table() const { return tables.empty() ? nullptr : tables.front().get(); }
};

/// The reader a table starts with: `DBread` of its open file.
int read_with_dbread(table_ref& table, STR key, std::string& record);

/// Arguments of `table_ref_new`, as the grammar passes them.
struct TableRefArgs {
  file_entry* file = nullptr;
  std::optional<std::string> using_path{};
  std::optional<std::string> correlation_name{};  // the name the grammar saved, when given
  std::vector<ColumnPtr> explicit_ids{};
  bool inquire = false;
  int list_number = -1;
  std::string association{};  // UNNEST ... ON
  std::string voc_record{};   // the file's VOC record; consumed
  std::string using_dictionary_name{};
};

/// One statement being parsed and run, with everything that in a single-statement design would
/// be process-wide: its blocks, the block under construction, the sub-block counter, and the
/// switches the builders read.
struct QueryStatement {
  std::vector<std::unique_ptr<query_block>> blocks;  // creation order; blocks[0] the top
  query_block* building = nullptr;                   // the block under construction
  std::int16_t sub_blocks = 0;
  bool sql = false;                      // an SQL statement
  bool pick_syntax = false;              // the verb's PICK-syntax switch
  bool no_index = false;                 // index use is off for the statement
  bool quiet = false;                    // warnings that only advise are not shown
  table_ref* assoc_row_table = nullptr;  // the table marked as the current association-row table
  std::string current_word;              // the lexer's current token text (`lex_word`)
  std::string current_word_record;       // and its record (`lex_word_record`)
  std::vector<query_node*> shared_leaves;
  std::int64_t node_memory = 0;
  QueryStatement* outer = nullptr;  // the statement this one runs inside, if any

  QueryStatement() = default;
  QueryStatement(const QueryStatement&) = delete;
  QueryStatement& operator=(const QueryStatement&) = delete;
  ~QueryStatement();

  query_block* top() const { return blocks.empty() ? nullptr : blocks.front().get(); }
  stmt_block* stmt() const { return blocks.empty() ? nullptr : blocks.front()->stmt.get(); }
  query_stmt_kind kind() const { return stmt() ? stmt()->kind : query_stmt_kind::none; }
};

/// Makes a block: a top block when `parent` is null (with its statement block, taking
/// @SQL.DATE and @SQL.TIME unless an outer statement holds them), else a sub-block of `parent`.
/// Null after warning 950103 when `parent` already has 20 children.
query_block* query_block_new(QueryStatement& statement, query_block* parent);

/// Makes a table of the block under construction and appends it. Null after warning 950223
/// (a second INQUIRE table) or 950010 (an SQL list that is not active); fatal 950210 when the
/// first id of an association's list cannot be read.
table_ref* table_ref_new(QueryStatement& statement, TableRefArgs args);

/// Releases every block of the statement and what they own; the statement can be used again.
void query_block_free(QueryStatement& statement);

/// What the executor does as a statement's blocks are released: close the tables' files and
/// delete their temporary dictionary items (once, before anything is freed), and for each table
/// demote its record locks and close its input list. Absent: the statement opened nothing.
class BlockReleaseListener {
 public:
  virtual ~BlockReleaseListener() = default;
  virtual void tables_closing(QueryStatement& statement) = 0;
  virtual void table_released(QueryStatement& statement, table_ref& table) = 0;
};
void set_block_release_listener(BlockReleaseListener* listener);

/// The name `table` is known by in key layouts: its file entry's name.
STR table_ref_name(const table_ref& table);

/// Whether a column of `scope`, a table of `home`, meets its values in external form: a column
/// of an SQL view (other than a date or time) read by a query, or given by an INSERT into the
/// view, unless the view serves a cursor of a table that takes its values in stored form or is
/// named in the query of another view (only the outermost view of a chain gives external values).
bool view_values_external(query_stmt_kind kind, const table_ref* scope, const query_block* home,
                          ValueClass data_class);

}  // namespace kestrune
