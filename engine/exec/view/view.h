#pragma once
// SQL views. A view is a file of type 41 holding only its catalog area, whose table-information
// section carries the view's SELECT, its column names and the map of its columns onto the
// columns of its base table. A statement that names a view gets, for that table, a
// `view_state`: the view's own statement parsed from its text (the view's cursor), the rows
// that statement delivers, each as a view row (a key and a record in the view's column layout)
// with the base row it came from, and the column map through which changes reach the base
// table. engine/exec/view/README.md says how reads and changes pass through a view.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "query/model/block.h"
#include "sqlcat/area.h"

namespace kestrune {

/// A view's definition as its catalog area keeps it.
struct ViewDefinition {
  std::uint32_t flags = 0;
  std::string text;     // the SELECT, ending in ";"
  std::string columns;  // the column names, separated by value marks
  std::string map;      // blank-separated triples view-table-base ("30001-1-30000 1-1-3")
};
/// The definition in `area`'s table-information section; nothing when the area is not a view's
/// (a section of 12 bytes or less) or its texts are not ended.
std::optional<ViewDefinition> view_definition_of(const SICA& area);
/// The bytes of a view's table-information section.
std::string view_definition_bytes(const ViewDefinition& definition);

/// Positions of a view's column map.
namespace view_position {
inline constexpr int key = 30000;        // the whole record key
inline constexpr int first_key = 30001;  // key part n is 30000 + n
}  // namespace view_position

/// Base tables a view's column map may name.
inline constexpr int max_view_tables = 20;

/// One column of a view: where it lies in the view row and in the base row.
struct ViewColumnMap {
  int view_position = 0;   // 30000 the key, 30000 + n key part n, 1 and up data fields, 0 none
  int base_table = 0;      // index into `view_state::base_tables`
  int base_position = 0;   // 30000 the base key, 30000 + n key part n, else a field; 0 none
  bool included = false;   // the column takes part in the view row
  std::vector<int> links;  // further base positions that receive the same value
  int mapped_column = -1;  // the output column of the view's query that gives the value
};

/// A literal that the view's condition fixes a hidden base column to.
struct ViewConstant {
  int position = 0;
  std::string value;
};

/// A key and a record, one slot of the rows kept around a change.
struct ViewRowSlot {
  std::string key, record;
  bool empty() const { return key.empty() && record.empty(); }
};

/// One row the view's query delivered: the view row and the base row it came from.
struct ViewFetchedRow {
  std::string key, record;
  ViewRowSlot base;
};

/// The runtime state of a view named by a statement (or by another view). Made by
/// `view_cursor_open`, held by the view's table reference, freed with it.
struct view_state {
  // The cursor: the view's own statement and the rows it delivered.
  std::unique_ptr<QueryStatement> query;
  table_ref* table = nullptr;          // the table reference that names the view
  query_block* outer_block = nullptr;  // the block that uses the view
  view_state* enclosing = nullptr;     // the view whose query names this one; null outermost
  std::uint32_t definition_flags = 0;  // `view_flag`
  std::string name;                    // the view as messages name it
  bool executed = false;
  std::vector<ViewFetchedRow> rows;
  std::size_t next_row = 0;
  bool keep_aside = false;  // base rows are put aside before changes (an association view)
  std::string row_key, row_record;
  bool row_built = false;

  // The column map.
  QueryNodePtr condition;  // the view's WHERE, tested for CHECK OPTION
  int data_columns = 0, key_columns = 0;
  std::vector<ViewConstant> constants;
  std::vector<ViewColumnMap> map;  // key entries first, then data entries
  std::array<table_ref*, max_view_tables> base_tables{};
  std::array<ViewRowSlot, max_view_tables> old{}, kept{}, second_kept{};
  std::array<bool, max_view_tables> base_mapped{};
  bool nested_check = false;  // during a change: the views below the outermost are tested too
  bool key_readable = false;
  bool check_option = false;
  bool outermost = false;
  bool read_use = false;  // the outer statement only reads the view
  query_stmt_kind outer_kind = query_stmt_kind::none;
  int row_state = 0;  // 2 made, 1 built with values, 0 built without
  bool not_updatable = false;

  query_block* block() const { return query ? query->top() : nullptr; }
  table_ref* base() const { return base_tables[0]; }
};

/// Whether `table` reads an SQL view.
bool table_is_view(const table_ref& table);

// The view's cursor.

/// Parses the view text of `table` as a statement nested in `statement`; the cursor hangs on
/// the table. 0, or -1 after the message of the failure.
int view_cursor_open(QueryStatement& statement, query_block& block, table_ref& table);
/// Opens a cursor for every view that a table of the statement (or the table an INSERT writes)
/// reads. 0, or the first failure.
int query_views_open(QueryStatement& statement);
/// Runs the query of every view of the statement that has not run: the inner views of a view
/// first. 0, or -1 when a view's query failed.
int query_views_execute(QueryStatement& statement);
/// Marks the query of every view of the statement (and of the views they read) to run again at
/// the next `query_views_execute`, as a cursor executed again needs.
void query_views_reset(QueryStatement& statement);
/// Frees the table's view cursor and state.
void view_cursor_release(table_ref& table);

/// The next row of a view in the outer statement's scan: the view row becomes the table's
/// current key and record, its base row the base table's. 0 a row, -1 the end.
int view_cursor_fetch(table_ref& table, bool first);
/// The row of `key` through a view readable by key: `read_status::found` with the row current,
/// else not found (warning 950111 for a view that cannot be read by key).
int view_read_by_key(table_ref& table, STR key, std::string& record);

// The runtime state.

/// Makes the state of the view's cursor: counts, flags, the column map, the condition's
/// equalities. Fatal 950199 when the view's query gives more columns than the view has.
int view_state_build(view_state& view);
/// The entry of a view position; 30000, and 30001 for a view of one key column, give entry 0.
int view_find_column(const view_state& view, int position);
/// Builds the view row of the view query's current row (`row`: a finished row of it, else the
/// current rows of its tables).
int view_row_build(view_state& view, bool with_values, const std::string* row = nullptr);

/// Whether each row of the view can be made again from the keys of its base rows: a view that
/// takes changes, over one table (or such a view), whose rows carry their base rows (its query
/// does not work on finished rows).
bool view_rows_remade_by_key(const view_state& view);
/// The keys of the base rows under the view's current row, each level down to the table.
std::string view_row_base_keys(const view_state& view);
/// Makes the view row over the base rows of `keys` current again: the table's row read afresh
/// by its key, each view row above it built anew. False when the table's row is gone.
bool view_row_remake(view_state& view, STR keys);

// Values between a view and its base table.

/// A column of a table or view: c > 0 field c, c = 0 the record key, c < 0 key part d.
struct ColumnDesignation {
  int c = 0, d = 0;
};
/// The default of a column for INSERT (kinds 3 and 15), or the updatability test for UPDATE
/// (kind 5). 0 with `value` set; -1 for a column a view derives (950195 for UPDATE) or a column
/// that may not be updated (950131).
int get_column_default(ColumnDesignation column, STR name, table_ref& table, std::string& value,
                       query_stmt_kind kind);
/// Maps a view row onto base table 0: the key entries, and with a record the data entries too.
void view_map_copy_values(view_state& view, STR key, const std::string* record, char separator, bool clear);
/// Writes one value at a base position of the base table.
void view_map_value(view_state& view, int table, int position, STR value);
/// The CHECK OPTION of a view for its base row. `name`: the view's name for a change, empty for
/// a read by key (the condition is then only a filter). 0 passes, -1 fails (950192 for a change).
int view_check_option(view_state& view, STR name);
/// The base row an INSERT through the view starts from: each base column's default; with
/// `build`, the view row built from it is handed back. 0, or a message number.
int view_default_row(view_state& view, std::string& key, std::string& record, bool build);
/// The slot operations around a change: 1 old to current, 3 current to old, 4 exchange with the
/// kept slot, 5 current to the kept slot, 6 exchange with the second kept slot, 7 current to it.
void view_value_slot(view_state& view, int table, int operation);

// Changes through a view, called by the row operations when their table is a view.

int view_claim_new_key(query_block& block, table_ref& table, STR key);
int view_update_row(query_block& block, table_ref& table, STR key, STR record, int& code);
int view_insert_row(query_block& block, table_ref& table, STR key, STR record, int& code);
int view_delete_row(query_block& block, table_ref& table, STR key, int& code);
/// The row of `key` through a view readable by key, read from the base table and tested against
/// the view's condition; `status` as `sql_read_row`'s (1 for a row outside the view).
std::string view_read_row(query_block& block, table_ref& table, STR key, int& status, int lock_mode);

// Privileges.

/// Adds the privileges of a catalog privilege record to `word`: the plain ones when the view's
/// owner is the current user, else only those held with grant option.
void sql_privilege_bits(std::uint32_t& word, const sica_permission& record, bool owner_is_user);
/// The rights on a table named inside a view's query: those of the view's owner, who must hold
/// them with grant option unless it is the current user. 0 with the base table's rights set,
/// -1 after the refusal (950076, 950072, 950078 or 36010).
int sql_check_privilege(QueryStatement& view_query, table_ref& table);

/// Makes the file of a view at `path` holding `area`, the view's catalog area (sealed here).
/// 0, or -1 after the message of the failure; nothing is left of a file that failed.
int view_file_make(const std::string& path, SICA area);

/// Plugs the views into the query front end, the row engine and the row changes.
void plug_views();

/// Parses a view's query as a statement nested in `outer` (`query_parse_nested`), plugged by the
/// executor; `prepare` is given the statement before the parse. With none plugged, a view
/// cannot be opened (warning `view_not_readable`).
using NestedQueryParser = std::unique_ptr<QueryStatement> (*)(
    STR text, QueryStatement& outer, const std::function<void(QueryStatement&)>& prepare);
void set_nested_query_parser(NestedQueryParser parser);

}  // namespace kestrune
