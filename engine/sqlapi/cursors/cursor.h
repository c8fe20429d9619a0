#pragma once
// SQL server cursors: one SQL statement from its preparation to its last row. The cursor table
// numbers them; the operations here execute a cursor, fetch its rows (a UNION cursor combines
// the rows of its two sides), store the rows the executor hands over, and close and free it.
// The query layer reaches a statement's UNION tree through `SqlCursorHooks`, which
// `plug_sql_cursors` fills from these operations.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/str.h"
#include "query/model/column.h"

namespace kestrune {

struct QueryStatement;

/// Bits of `SQCURSOR::flags`.
namespace cursor_flag {
inline constexpr std::uint32_t national = 0x40;
inline constexpr std::uint32_t binary = 0x80;
inline constexpr std::uint32_t raised_no_wait = 0x100;
inline constexpr std::uint32_t no_wait = 0x200;
inline constexpr std::uint32_t direct_rows = 0x400;
inline constexpr std::uint32_t executor = 0x1000;
inline constexpr std::uint32_t integrity = 0x2000;
inline constexpr std::uint32_t result_list = 0x4000;
inline constexpr std::uint32_t ids_only = 0x8000;
inline constexpr std::uint32_t rows_stored = 0x10000;
inline constexpr std::uint32_t row_built = 0x20000;
inline constexpr std::uint32_t end_of_data = 0x40000;
inline constexpr std::uint32_t empty_result = 0x80000;
inline constexpr std::uint32_t opened = 0x100000;
inline constexpr std::uint32_t prepared = 0x200000;
inline constexpr std::uint32_t definition = 0x400000;
inline constexpr std::uint32_t row_held = 0x800000;
inline constexpr std::uint32_t full_rows = 0x1000000;
inline constexpr std::uint32_t executed = 0x2000000;
inline constexpr std::uint32_t re_executed = 0x4000000;
inline constexpr std::uint32_t union_node = 0x10000000;  // also on the members of a UNION
inline constexpr std::uint32_t union_all = 0x20000000;
inline constexpr std::uint32_t procedure_call = 0x80000000;
}  // namespace cursor_flag

/// One parameter marker of a prepared statement.
struct SqlParam {
  int number = 0;
  ColumnPtr marker;          // the marker's node in the query
  std::string value;         // the bound value
  bool multivalued = false;  // the value holds value marks
  char expected = 0;         // 'N' numeric, 'I' integer, 'R' real, 'D' date, 'T' time, 'B' binary, 0 none
  int sql_type = 0;          // given by the client
  int op = 0;                // 0; 7 and 8 [NOT] LIKE; 9 and 10 [NOT] SAID
  char escape = 0;           // of LIKE
  bool bound = false;
  int kind = 1;                // 1 input, 2 input and output, 4 output
  bool in_cast = false;        // its parent node is a CAST
  bool in_comparison = false;  // it is an operand of a comparison
  bool compares_datetime = false;
  bool compares_time = false;
  int parent_kind = 0;  // the kind of the node it is an operand of (PLUS, MINUS, CAST ...)
  int cast_to = -1;     // under a CAST: the SQL data kind it casts to
  bool paired = false;  // a date and an integer marker exchanged their types
};

/// The description of one result column (`sql_describe_columns`).
struct SqlColumnDesc {
  std::uint32_t flags = 0;  // 0x80000000 multivalued, 0x40000000 nullable code not 0
  int sql_type = 0, precision = 0, scale = 0, display_size = 0;
  int nullable = 2;  // 0 no nulls, 1 nullable, 2 unknown
  std::string name, label, table, format, conversion;
  bool updatable = false;
  bool next_available = false;  // the table's file holds "&NEXT.AVAILABLE&"
  int data_kind = 0;            // the SQL data kind 0 to 14 it was described from
  bool keeps_raw = false;       // a value shown as stored (dates, times, counts, binary)
};

/// Where a column of the current row lies in the row formatted for the client.
struct ColumnPlace {
  std::uint32_t offset = 0, length = 0, values = 0;
};

/// One row kept in a cursor's result list: a row text (values one a field), or the row image of
/// the statement's tables (their positions and keys) from which the row is built again at fetch.
struct CursorResultRow {
  std::string bytes;
  bool image = false;
};

struct SQCURSOR {
  std::string name;
  std::string text;       // the statement as prepared
  std::string row;        // the current row: values in internal form, one a field
  std::string spare_row;  // the room of the row fetched before it, for the executor's next row
  // The length of each field of the current row when it was built from the columns, binary
  // columns as their bytes; empty when the row is a text of fields.
  std::vector<std::uint32_t> row_fields;
  std::uint32_t flags = 0;
  std::unique_ptr<QueryStatement> query;
  SQCURSOR* left = nullptr;  // a UNION node's sides, which it owns
  SQCURSOR* right = nullptr;
  int column_count = 0;
  std::int64_t row_count = 0;          // of the last execution
  std::int64_t rows_fetched = 0;       // since the last execution
  std::deque<CursorResultRow> result;  // rows stored for fetching, each with its length
  std::size_t result_next = 0;         // of a result list: the next row, kept for a rewind
  // Of each table, the key and record read last when a row of the result list was built
  // again, so that a record is read once for the rows that share it; empty after execution.
  std::vector<std::pair<std::string, std::string>> last_read;
  std::vector<std::string> union_rows;  // the sorted rows of a UNION without ALL
  std::size_t union_next = 0;
  bool union_sorted = false;
  std::vector<SqlColumnDesc> columns;
  char state = 'I';  // 'I' new or prepared, 'O' open, 'C' closed
  std::vector<SqlParam> params;
  std::vector<ColumnPlace> places;
  std::string client_row;           // the current row as the client receives it
  bool client_row_current = false;  // client_row and places are of the row now held
  int error_count = 0;              // the messages of the last failed call
  std::string error_text;
  char kind = 0;  // 'S' a query, 'M' another data statement, 'D' a definition statement
  int isolation = -1;
  int number = 0;         // its place in the cursor table, from 1
  bool text_kept = true;  // preparation keeps a copy of the statement text
  std::int32_t row_limit = 0;
  // A procedure call: the client statement its procedure works on, and the file holding what
  // it printed, with the part read and not yet taken as rows.
  std::shared_ptr<void> procedure_statement;
  std::string capture_path;
  int capture_fd = -1;
  std::string capture_buffer;
  std::size_t capture_at = 0;
  bool capture_ended = false;

  SQCURSOR();
  ~SQCURSOR();
  SQCURSOR(const SQCURSOR&) = delete;
  SQCURSOR& operator=(const SQCURSOR&) = delete;
  bool is_union() const { return left && right; }
};

/// A new cursor in state "I". An empty name takes the next generated name "SQLCURSORnnnnn";
/// a given name holds 1 to 18 letters or digits ("_" too for the executor's own cursors,
/// `inner`). Null after warning 930150, 930151 or 930152, whose number is in `error`.
SQCURSOR* CursorNew(STR name, int& error, bool inner = false);
/// The cursor of number `number` (from 1); null when none.
SQCURSOR* CursorFind(int number);
/// The cursor of that name in the lowest slot; null when none.
SQCURSOR* CursorNameMatch(STR name);
/// Frees the cursor and empties its slot; the table goes when its last cursor does.
void CursorFree(SQCURSOR* cursor);
/// Frees every cursor opened through the SQL interface; the executor's cursors stay.
void CursorCloseAll();
/// The cursors alive.
int cursor_count();

/// Executes the cursor's statement. 0; -1 or -2 after the message; or the executor's message
/// number (950259 when the tables are locked and the statement asked not to wait).
int sql_cursor_execute(SQCURSOR& cursor);
/// The next row as the cursor's current row: 0 a row, -1 the end, -2 refused, -8 the executor
/// stopped without a row, or 930154 / 950251.
int sql_cursor_fetch(SQCURSOR& cursor);
/// Stores a row the executor finished for the cursor of `block`'s statement: field n is
/// output column n. 0.
int sql_cursor_put_row(SQCURSOR& cursor, STR row);
/// The same, taking the row's own bytes.
int sql_cursor_put_row(SQCURSOR& cursor, std::string&& row);
/// Reads the cursor's rows again from the first. 0.
int sql_cursor_rewind(SQCURSOR& cursor);
/// Closes the cursor's result; with `reset` an open cursor becomes "C". 0.
int sql_cursor_close(SQCURSOR& cursor, bool reset);
/// Frees the cursor's statement and rows; it is left "I" with no query. 0, or -2 after
/// warning 930153 for a cursor in no known state.
int sql_cursor_free(SQCURSOR& cursor);

/// Makes `text` (values one a field) the current row.
void sql_cursor_row_build(SQCURSOR& cursor, STR text);
/// Builds the current row from the values of the statement's output columns for the current
/// rows of its tables, each followed by a field mark; a binary column's hexadecimal digits
/// become the bytes they give. Each field's length is kept, so that a byte 0xFE stays inside
/// its column.
void sql_cursor_row_build(SQCURSOR& cursor);
/// The current row as the client receives it: each column's output conversion applied, with
/// the place of each column.
void sql_row_format(SQCURSOR& cursor);

/// With NLS on, a text the client sent (a statement, a cursor name, a parameter's value) as the
/// engine holds it: mapped through the server's input map, marks kept. Else the text itself.
std::string sql_text_from_client(STR text);
/// The same, without a copy when no map applies: `text` itself, else its mapped form in `room`.
STR sql_text_from_client(STR text, std::string& room);
/// With NLS on, a text given to the client mapped through the server's output map, marks kept.
void sql_text_for_client(std::string& text);

/// Plugs the cursors into the query layer (the UNION hooks) and the executor's row output.
void plug_sql_cursors();

}  // namespace kestrune
