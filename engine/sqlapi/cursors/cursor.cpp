// The cursor table, and executing, fetching, closing and freeing a cursor.

#include "sqlapi/cursors/cursor.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/records/dynamic_array.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "exec/change/row_change.h"
#include "exec/change/state.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/column_value.h"
#include "exec/rows/row_list.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/group_replay.h"
#include "exec/rows/run/join.h"
#include "exec/rows/run/run_state.h"
#include "exec/rows/run/subquery.h"
#include "exec/rows/run/union_rows.h"
#include "exec/run/query_execute.h"
#include "exec/view/view.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "query/model/block.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/prepare.h"
#include "sqlapi/cursors/procedure.h"

namespace kestrune {

SQCURSOR::SQCURSOR() = default;
SQCURSOR::~SQCURSOR() { sql_result_file_close(*this); }

namespace {

constexpr std::size_t table_step = 64;

// The process's cursors: a cursor's number is its slot plus 1.
struct CursorTable {
  std::vector<std::unique_ptr<SQCURSOR>> slots;
  int live = 0;
  int generated = 0;  // names given so far
};
CursorTable cursors;

bool cursor_name_character(char c, bool inner) {
  return std::isalnum(static_cast<unsigned char>(c)) || (inner && c == '_');
}

query_block* top_of_cursor(SQCURSOR& cursor) { return cursor.query ? cursor.query->top() : nullptr; }

// A result list that does not hold ids only keeps the current rows of the statement's tables,
// and each fetch builds its row from them again.
bool keeps_row_images(const SQCURSOR& cursor) {
  return (cursor.flags & cursor_flag::result_list) && !(cursor.flags & cursor_flag::ids_only);
}

// The executor's rows go into the cursor of their statement.
class CursorRowSink : public QueryRowSink {
 public:
  int output_record(query_block& block, const std::string* row) override { return put_row(block, row); }
  int put_row(query_block& block, const std::string* row) override {
    SQCURSOR* cursor = top_of(block).sql_statement;
    if (!cursor) return 0;
    if (!row && keeps_row_images(*cursor)) {
      cursor->result.push_back({row_image(block), true});
      cursor->flags |= cursor_flag::rows_stored;
      return 0;
    }
    if (row) return sql_cursor_put_row(*cursor, STR(*row));
    // The row is made in the room of the one fetched last.
    std::string made = std::move(cursor->spare_row);
    output_row_into(block, made);
    return sql_cursor_put_row(*cursor, std::move(made));
  }
};
CursorRowSink row_sink_instance;

bool is_query_kind(query_stmt_kind kind) {
  return kind == query_stmt_kind::list || kind == query_stmt_kind::sort;
}

// Executes a cursor that is no UNION node. 0, or the failure after its warning.
// A procedure call runs its procedure. When what it printed was kept, and it made no result of
// its own, the printed lines are the rows of the one column "PRINT RESULTS".
int execute_procedure(SQCURSOR& cursor) {
  cursor.columns.clear();
  cursor.places.clear();
  if (sql_call_procedure(cursor) != 0) {
    if (SqlClientStatements* client = sql_client_statements_of(); client && cursor.procedure_statement)
      client->diagnostics_to_engine(cursor.procedure_statement.get());
    warning(msg::call_procedure_failed);
    return -2;
  }
  if (cursor.capture_fd >= 0) {
    if (const int failed = sql_describe_columns(cursor, true); failed != 0) return failed;
  } else {
    SQCURSOR& result = sql_procedure_result(cursor);
    cursor.row_count = result.row_count;
  }
  return 0;
}

int execute_statement(SQCURSOR& cursor) {
  query_block* top = top_of_cursor(cursor);
  if (!top) {
    warning(msg::cursor_not_executable);
    return -2;
  }
  if ((cursor.flags & cursor_flag::opened) && !(cursor.flags & cursor_flag::executor) && cursor.state == 'I')
    for (const SqlParam& param : cursor.params)
      if (!param.bound && param.kind != 4) {
        warning(msg::cursor_marker_unbound);
        return -2;
      }
  if (cursor.flags & cursor_flag::procedure_call) return execute_procedure(cursor);
  if (top->stmt->server_flags & 0x20) {
    warning(msg::cursor_not_executable);
    return -2;
  }
  // The views and subqueries of the statement run again at each execution, so that a cursor
  // executed again reads their rows as they are now: the answers of the last execution are taken
  // back out of its conditions.
  if (!top->union_tree) {
    query_unprepare_tree(*top);
    query_views_reset(*cursor.query);
    if (is_query_kind(top->stmt->kind) &&
        (query_views_open(*cursor.query) != 0 || query_views_execute(*cursor.query) != 0))
      return -1;
  }
  StatementRun& run = statement_of(*top);
  run.statement = cursor.query.get();
  run.sink = &row_sink_instance;
  run.row_count = 0;
  cursor.result.clear();
  cursor.result_next = 0;
  cursor.last_read.clear();
  const query_stmt_kind kind = top->stmt->kind;
  if (!is_query_kind(kind)) {
    // INSERT, UPDATE and DELETE run whole, in their own transaction; a query with TO SLIST
    // fills its select list.
    // Each execution counts the rows it changes, and remembers only the rows it writes itself.
    ChangeState& change = change_state_of(*top);
    change.pending_write_failed = false;
    change.association_rows_written.clear();
    top->stmt->affected_rows = 0;
    const std::int64_t count = query_run_prepared(*cursor.query);
    if (count < 0 && change_state_of(*top).pending_write_failed) {
      warning(msg::cursor_pending_update);
      return 930159;
    }
    if (count < 0) return 930158;
    cursor.row_count = count;
    return 0;
  }
  if (!top->union_tree && cursor.state == 'I' && optimize_query(*cursor.query) != 0) {
    warning(msg::cursor_not_executable);
    return -2;
  }
  if (sql_check_statement_locks(*top) != 0) {
    if (srverrflg.no_wait) {
      srverrflg.no_wait = false;
      warning(msg::cursor_locks_nowait);
      return 950259;
    }
    warning(msg::cursor_locks_refused);
    return -2;
  }
  if (!top->union_tree) {
    if (const int prepared = query_prepare_tree(*top); prepared != 0) {
      warning(msg::cursor_prepare_failed);
      return prepared;
    }
  }
  if ((top->stmt->server_flags & 0x10) || (cursor.flags & cursor_flag::result_list)) {
    // The whole result is made now and kept for fetching.
    cursor.flags |= cursor_flag::result_list;
    const int ran = qengine(*top);
    if (ran != 0) {
      warning(ran == 950251 ? msg::exec_lock_abort : msg::cursor_run_failed);
      return ran == 950251 ? 950251 : 930158;
    }
    if (cursor.result.empty()) cursor.flags |= cursor_flag::empty_result;
    cursor.row_count = run.row_count;
    return 0;
  }
  (void)cursor_qengine(*top, cursor_rewind);
  cursor.row_count = 0;
  return 0;
}

// Takes the row a side of a UNION fetched.
int fetch_side(SQCURSOR& side, std::string& row) {
  const int fetched = sql_cursor_fetch(side);
  if (fetched == 0) {
    row = std::move(side.row);
    side.row.clear();
  }
  return fetched;
}

int fetch_union(SQCURSOR& cursor) {
  if (cursor.flags & (cursor_flag::end_of_data | cursor_flag::empty_result)) return -1;
  std::string row;
  if (cursor.flags & cursor_flag::union_all) {
    int fetched = -1;
    if (!(cursor.left->flags & cursor_flag::end_of_data)) fetched = fetch_side(*cursor.left, row);
    if (fetched == -1) fetched = fetch_side(*cursor.right, row);
    if (fetched == -1) cursor.flags |= cursor_flag::end_of_data;
    if (fetched != 0) return fetched;
    sql_cursor_row_build(cursor, row);
    return 0;
  }
  if (!cursor.union_sorted) {
    // Every row of both sides, each distinct row once, in byte order.
    std::vector<std::string> rows;
    for (SQCURSOR* side : {cursor.left, cursor.right})
      for (;;) {
        const int fetched = fetch_side(*side, row);
        if (fetched == -1) break;
        if (fetched != 0) return fetched;
        rows.push_back(std::move(row));
      }
    cursor.union_rows = union_distinct_rows(std::move(rows));
    cursor.union_next = 0;
    cursor.union_sorted = true;
  }
  if (cursor.union_next >= cursor.union_rows.size()) {
    cursor.union_rows.clear();
    cursor.flags |= cursor_flag::end_of_data;
    return -1;
  }
  sql_cursor_row_build(cursor, cursor.union_rows[cursor.union_next++]);
  return 0;
}

// A fetched row goes out formatted for the client, and counts towards the statement's limit.
int count_fetched_row(SQCURSOR& cursor) {
  if (cursor.flags & cursor_flag::opened) sql_row_format(cursor);
  ++cursor.rows_fetched;
  if (cursor.row_limit > 0 && cursor.rows_fetched >= cursor.row_limit)
    cursor.flags |= cursor_flag::end_of_data;
  return 0;
}

// Whether a table's record is read again when its row is taken from a result list: the rows of
// a view, of an association and of an outer join's missing match are kept as they were.
bool record_read_again(const table_ref& table) {
  return table.open_file && !table.null_row && !table.rows_in_memory && !table.association_state &&
         !table_is_view(table);
}

// Makes a kept row image the current rows of the statement's tables, each record read again as
// it stands now (once for the rows that share a key). False when a record has gone since the
// row was kept; the missing match of an outer join reads as nulls instead.
bool result_row_load(SQCURSOR& cursor, query_block& top, STR image) {
  row_image_load(top, image);
  cursor.last_read.resize(top.tables.size());
  for (std::size_t i = 0; i < top.tables.size(); ++i) {
    table_ref& table = *top.tables[i];
    if (!record_read_again(table)) continue;
    auto& [last_key, last_record] = cursor.last_read[i];
    if (last_key.empty() || last_key != table.key) {
      int status = 0;
      std::string record = sql_read_row(top, table, table.key, status, 1);
      if (status == 3) fatal(msg::cursor_fetch_failed);
      if (status != 0) {
        last_key.clear();
        if (!table.outer_join) return false;
        table.null_row = true;
        record.assign(sql_null());
      } else {
        last_key = table.key;
        last_record = record;
      }
      table.record = std::move(record);
    } else {
      table.record = last_record;
    }
    table_release_values(table);
  }
  block_release_values(top);
  return true;
}

// The next row of a result made whole at execution. A list of ids only holds each row as the
// executor finished it; any other list holds the rows of the tables, from which each fetch
// builds its row again, passing over a row whose record has gone since. Either way the list
// stays whole, so that a rewind reads it again.
int fetch_from_result_list(SQCURSOR& cursor) {
  for (;;) {
    if (cursor.result_next >= cursor.result.size()) {
      cursor.flags |= cursor_flag::end_of_data;
      return -1;
    }
    const CursorResultRow& kept = cursor.result[cursor.result_next++];
    if (!kept.image) {
      sql_cursor_row_build(cursor, kept.bytes);
      break;
    }
    query_block* top = top_of_cursor(cursor);
    if (!top) {
      warning(msg::cursor_fetch_failed);
      return 930154;
    }
    bool loaded = false;
    const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] {
      loaded = result_row_load(cursor, *top, kept.bytes);
      if (loaded) sql_cursor_row_build(cursor);
    });
    if (failed) return 930154;
    if (loaded) break;
  }
  return count_fetched_row(cursor);
}

// A binary column's value arrives as hexadecimal digits.
bool is_binary_column(const SQCURSOR& cursor, std::size_t i) {
  return i < cursor.columns.size() && cursor.columns[i].data_kind >= 13;
}

// The bytes that hexadecimal digits give, two digits a byte; an odd last digit gives a byte of
// its own.
std::string bytes_of_hex(STR digits) {
  const auto digit = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : (std::toupper(static_cast<unsigned char>(c)) - 'A' + 10) & 0xF;
  };
  std::string bytes;
  bytes.reserve(digits.size() / 2 + 1);
  for (std::size_t d = 0; d < digits.size(); d += 2) {
    const int high = digit(digits[d]);
    bytes += static_cast<char>(d + 1 < digits.size() ? (high << 4) | digit(digits[d + 1]) : high);
  }
  return bytes;
}

void end_scans(SQCURSOR& cursor) {
  if (cursor.is_union()) {
    end_scans(*cursor.left);
    end_scans(*cursor.right);
    return;
  }
  if (!cursor.query) return;
  for (const auto& block : cursor.query->blocks) {
    group_replay_close(*block);
    table_scans_end(*block);
  }
}

}  // namespace

SQCURSOR* CursorNew(STR name, int& error, bool inner) {
  error = 0;
  std::string given(name);
  if (given.size() > 18) {
    warning(msg::cursor_name_long, given);
    error = 930150;
    return nullptr;
  }
  for (const char c : given)
    if (!cursor_name_character(c, inner)) {
      warning(msg::cursor_name_character, given);
      error = 930151;
      return nullptr;
    }
  if (!given.empty() && CursorNameMatch(given)) {
    warning(msg::cursor_name_taken, given);
    error = 930152;
    return nullptr;
  }
  if (given.empty()) given = fmt::format("SQLCURSOR{:05d}", cursors.generated++);
  const CriticalSection critical;
  std::size_t slot = 0;
  while (slot < cursors.slots.size() && cursors.slots[slot]) ++slot;
  if (slot == cursors.slots.size()) cursors.slots.resize(cursors.slots.size() + table_step);
  auto cursor = std::make_unique<SQCURSOR>();
  cursor->name = std::move(given);
  cursor->number = static_cast<int>(slot) + 1;
  cursors.slots[slot] = std::move(cursor);
  ++cursors.live;
  return cursors.slots[slot].get();
}

SQCURSOR* CursorFind(int number) {
  if (number < 1 || static_cast<std::size_t>(number) > cursors.slots.size()) return nullptr;
  return cursors.slots[static_cast<std::size_t>(number) - 1].get();
}

SQCURSOR* CursorNameMatch(STR name) {
  for (const std::unique_ptr<SQCURSOR>& cursor : cursors.slots)
    if (cursor && cursor->name == name) return cursor.get();
  return nullptr;
}

void CursorFree(SQCURSOR* cursor) {
  if (!cursor) return;
  const CriticalSection critical;
  const int number = cursor->number;
  if (number < 1 || static_cast<std::size_t>(number) > cursors.slots.size() ||
      cursors.slots[static_cast<std::size_t>(number) - 1].get() != cursor)
    return;
  cursors.slots[static_cast<std::size_t>(number) - 1].reset();
  if (--cursors.live == 0) {
    cursors.slots.clear();
    cursors.slots.shrink_to_fit();
  }
}

void CursorCloseAll() {
  for (;;) {
    SQCURSOR* found = nullptr;
    for (const std::unique_ptr<SQCURSOR>& cursor : cursors.slots)
      if (cursor && (cursor->flags & cursor_flag::opened) && !(cursor->flags & cursor_flag::executor)) {
        found = cursor.get();
        break;
      }
    if (!found) return;
    if (found->state != 'C') (void)sql_cursor_free(*found);
    {
      // The log-on that opened it no longer holds it, so that its log-off frees nothing twice.
      const CriticalSection critical;
      sql_server().cursors.remove_if([&](const SQSERVER::KeyedCursor& node) { return node.cursor == found; });
    }
    CursorFree(found);
  }
}

int cursor_count() { return cursors.live; }

int sql_cursor_execute(SQCURSOR& cursor) {
  if (cursor.is_union()) {
    if (const int r = sql_cursor_execute(*cursor.left); r != 0) return r;
    if (const int r = sql_cursor_execute(*cursor.right); r != 0) return r;
    cursor.flags &= ~(cursor_flag::end_of_data | cursor_flag::empty_result);
    cursor.union_rows.clear();
    cursor.union_sorted = false;
    cursor.state = 'O';
    return 0;
  }
  if (cursor.state == 'C') {
    cursor.state = 'O';
  } else if (cursor.state != 'I' && cursor.state != 'O') {
    warning(msg::cursor_bad_state);
    return -2;
  }
  cursor.row_count = 0;
  cursor.rows_fetched = 0;
  cursor.flags &= ~(cursor_flag::end_of_data | cursor_flag::empty_result | cursor_flag::rows_stored);
  int result = 0;
  const std::optional<int> failed =
      run_in_layer(LayerKind::client_program, [&] { result = execute_statement(cursor); });
  if (failed) {
    result = *failed == 0 ? -1 : *failed;
    // A change cut short by a fatal error leaves nothing of its own transaction.
    if (query_block* top = top_of_cursor(cursor); top && top->stmt->statement_transaction)
      (void)sql_statement_end(*top, false);
  }
  if (result != 0) return result;
  // The optimiser's answer: whether the rows come straight from the base table.
  if (const query_block* top = top_of_cursor(cursor); top && top->stmt && top->stmt->direct_rows)
    cursor.flags |= cursor_flag::direct_rows;
  else
    cursor.flags &= ~cursor_flag::direct_rows;
  if (cursor.flags & cursor_flag::executed) cursor.flags |= cursor_flag::re_executed;
  cursor.flags |= cursor_flag::executed;
  cursor.state = 'O';
  return 0;
}

int sql_cursor_fetch(SQCURSOR& cursor) {
  cursor.client_row_current = false;
  if (cursor.is_union()) {
    const int fetched = fetch_union(cursor);
    if (fetched == 0) ++cursor.rows_fetched;
    return fetched;
  }
  if (cursor.flags & (cursor_flag::end_of_data | cursor_flag::empty_result)) return -1;
  if (cursor.state != 'O') {
    warning(msg::cursor_not_open);
    return -2;
  }
  cursor.row.clear();
  cursor.row_fields.clear();
  cursor.flags &= ~cursor_flag::row_built;
  if (cursor.flags & cursor_flag::procedure_call) {
    if (sql_result_file_read(cursor) != 0) {
      cursor.flags |= cursor_flag::end_of_data;
      return -1;
    }
    return count_fetched_row(cursor);
  }
  if (cursor.flags & cursor_flag::result_list) return fetch_from_result_list(cursor);
  query_block* top = top_of_cursor(cursor);
  int result = 0;
  const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] {
    while (cursor.result.empty()) {
      if (!top) {
        result = -1;
        return;
      }
      const int step = cursor_qengine(*top, 0);
      if (step == -8) {
        result = -8;
        return;
      }
      if (step == -1) {
        if (cursor.result.empty()) result = -1;
        return;
      }
      if (step != 0) {
        const bool own = cursor.flags & cursor_flag::executor;
        if (step == 950251 && !own) warning(msg::exec_lock_abort);
        result = step == 950251 ? 950251 : 930154;
        if (step != 950251) warning(msg::cursor_fetch_failed);
        return;
      }
    }
  });
  if (failed) result = 930154;
  if (result == -1 && cursor.result.empty()) {
    cursor.flags |= cursor_flag::end_of_data;
    return -1;
  }
  if (result != 0 && result != -1) return result;
  // The stored row is let go at once: its bytes move rather than copy.
  cursor.client_row_current = false;
  cursor.row.swap(cursor.result.front().bytes);
  cursor.spare_row = std::move(cursor.result.front().bytes);
  cursor.row_fields.clear();
  cursor.flags |= cursor_flag::row_built;
  cursor.result.pop_front();
  return count_fetched_row(cursor);
}

int sql_cursor_put_row(SQCURSOR& cursor, STR row) { return sql_cursor_put_row(cursor, std::string(row)); }

int sql_cursor_put_row(SQCURSOR& cursor, std::string&& row) {
  // Each row keeps its own length, so that any byte, a line feed too, stands in a value.
  cursor.result.push_back({std::move(row), false});
  if (cursor.flags & (cursor_flag::full_rows | cursor_flag::result_list))
    cursor.flags |= cursor_flag::rows_stored;
  return 0;
}

int sql_cursor_rewind(SQCURSOR& cursor) {
  if (cursor.is_union()) {
    cursor.union_next = 0;
  } else if (cursor.flags & cursor_flag::result_list) {
    if (cursor.result_next >= cursor.result.size()) {
      cursor.result_next = 0;
      cursor.last_read.clear();
    }
  } else if (query_block* top = top_of_cursor(cursor); top && !(cursor.flags & cursor_flag::result_list)) {
    (void)cursor_qengine(*top, cursor_rewind);
    cursor.result.clear();
  }
  cursor.flags &= ~cursor_flag::end_of_data;
  return 0;
}

int sql_cursor_close(SQCURSOR& cursor, bool reset) {
  if (cursor.is_union()) {
    (void)sql_cursor_close(*cursor.left, reset);
    (void)sql_cursor_close(*cursor.right, reset);
    cursor.union_rows.clear();
    cursor.union_sorted = false;
  }
  cursor.result.clear();
  cursor.result_next = 0;
  cursor.last_read.clear();
  sql_result_file_close(cursor);
  end_scans(cursor);
  if (reset) {
    cursor.flags &= ~(cursor_flag::end_of_data | cursor_flag::empty_result);
    if (cursor.state == 'O') cursor.state = 'C';
  }
  return 0;
}

int sql_cursor_free(SQCURSOR& cursor) {
  if (cursor.state != 'C' && cursor.state != 'I' && cursor.state != 'O') {
    warning(msg::cursor_not_open);
    return -2;
  }
  cursor.text.clear();
  cursor.row.clear();
  cursor.spare_row.clear();
  cursor.row_fields.clear();
  cursor.last_read.clear();
  cursor.client_row.clear();
  cursor.result.clear();
  cursor.result_next = 0;
  cursor.union_rows.clear();
  cursor.params.clear();
  cursor.columns.clear();
  cursor.places.clear();
  cursor.column_count = 0;
  sql_result_file_close(cursor);
  if (cursor.procedure_statement) {
    if (SqlClientStatements* client = sql_client_statements_of()) client->release(cursor.procedure_statement);
    cursor.procedure_statement.reset();
  }
  end_scans(cursor);
  {
    const CriticalSection critical;
    cursor.query.reset();
  }
  cursor.state = 'I';
  cursor.flags &= ~(cursor_flag::prepared | cursor_flag::executed | cursor_flag::re_executed |
                    cursor_flag::end_of_data | cursor_flag::empty_result);
  return 0;
}

void sql_cursor_row_build(SQCURSOR& cursor, STR text) {
  cursor.client_row_current = false;
  cursor.row.assign(text);
  cursor.row_fields.clear();
  cursor.flags |= cursor_flag::row_built;
}

void sql_cursor_row_build(SQCURSOR& cursor) {
  cursor.client_row_current = false;
  cursor.row.clear();
  cursor.row_fields.clear();
  if (query_block* top = top_of_cursor(cursor)) {
    for (std::size_t i = 0; i < top->output_columns.size(); ++i) {
      const std::string value = output_column_value(*top, *top->output_columns[i]);
      const std::size_t from = cursor.row.size();
      if (is_binary_column(cursor, i))
        cursor.row += bytes_of_hex(value);
      else
        cursor.row += value;
      cursor.row_fields.push_back(static_cast<std::uint32_t>(cursor.row.size() - from));
      cursor.row += mark::field;
    }
  }
  cursor.flags |= cursor_flag::row_built;
}

namespace {

// The value marks of a value, counted without a branch a byte.
std::uint32_t value_marks(STR text) {
  std::uint32_t marks = 0;
  for (const char c : text) marks += static_cast<std::uint32_t>(c == mark::value);
  return marks;
}

// A whole number as the code "MD0" of an integer column writes it: "0", or an optional minus
// and digits without a leading zero. The code gives such a value back as it is (or, past the
// longest result, fails and leaves it as it is), so the row takes it without the conversion,
// unless a locale's hook, which may answer for any code, is asked first.
constexpr STR whole_number_code = "MD0";

bool passes_unconverted(const SqlColumnDesc& desc, STR value, bool hooked) {
  if (hooked || STR(desc.conversion) != whole_number_code) return false;
  if (value == "0") return true;
  if (!value.empty() && value.front() == '-') value.remove_prefix(1);
  if (value.empty() || value.front() == '0') return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// With NLS on, what the client is given passes through the server's output map.
const nls_map* client_output_map() { return NLSon ? NLSsrv_opmap : nullptr; }

void map_for_client(const nls_map* map, std::string& value) {
  if (!map) return;
  int status = 0;
  value = NLSSTRmap(value, map, &status, map_mode::keep_marks);
}

}  // namespace

std::string sql_text_from_client(STR text) {
  if (!NLSon || !NLSsrv_ipmap) return std::string(text);
  int status = 0;
  return NLSSTRmap(text, NLSsrv_ipmap, &status, map_mode::keep_marks);
}

STR sql_text_from_client(STR text, std::string& room) {
  if (!NLSon || !NLSsrv_ipmap) return text;
  room = sql_text_from_client(text);
  return room;
}

void sql_text_for_client(std::string& text) { map_for_client(client_output_map(), text); }

namespace {

// The end of the field of `row` that begins at `from`, its value marks counted on the way.
std::size_t field_end(STR row, std::size_t from, std::uint32_t& marks) {
  const char* at = row.data() + from;
  const char* const stop = row.data() + row.size();
  // Only the value, field and segment marks lie at or above the value mark: one compare a byte.
  for (; at != stop; ++at) {
    if (!is_mark_at_least(*at, mark::value)) continue;
    if (*at == mark::field) break;
    marks += static_cast<std::uint32_t>(*at == mark::value);
  }
  return static_cast<std::size_t>(at - row.data());
}

// Whether the client takes column `i`'s value as the row holds it: no binary column, and no
// conversion but one that gives the value back as it is.
bool shown_as_held(const SQCURSOR& cursor, std::size_t i, STR value, bool hooked) {
  if (is_binary_column(cursor, i)) return false;
  if (i >= cursor.columns.size()) return true;
  const SqlColumnDesc& desc = cursor.columns[i];
  return desc.keeps_raw || desc.conversion.empty() || passes_unconverted(desc, value, hooked);
}

// The client row of a row whose first `count` fields all go to the client as they are held,
// with no map: the row's own bytes up to the end of the last of them, each field followed by
// its mark, taken in one copy. False for any other row, and for a row with fewer fields than
// `count`, which the walk of its fields pads: that walk then makes the client row.
bool client_row_as_held(SQCURSOR& cursor, std::size_t count, bool hooked) {
  const std::string& row = cursor.row;
  const bool by_length = !cursor.row_fields.empty();
  const bool placed = cursor.flags & cursor_flag::opened;
  if (count == 0 || (by_length && cursor.row_fields.size() < count)) return false;
  cursor.places.clear();
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (from > row.size()) return false;
    std::size_t end = from;
    std::uint32_t marks = 0;
    if (by_length) {
      end = from + cursor.row_fields[i];
      // Each field of a row built from the columns is followed by its mark.
      if (end >= row.size() || row[end] != mark::field) return false;
      if (placed) marks = value_marks(STR(row).substr(from, end - from));
    } else {
      end = field_end(row, from, marks);
    }
    if (!shown_as_held(cursor, i, STR(row).substr(from, end - from), hooked)) return false;
    if (placed)
      cursor.places.push_back(
          {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(end - from), marks + 1});
    from = end + 1;
  }
  if (from <= row.size()) {
    cursor.client_row.assign(row, 0, from);
  } else {
    cursor.client_row.assign(row);
    cursor.client_row += mark::field;
  }
  return true;
}

}  // namespace

void sql_row_format(SQCURSOR& cursor) {
  cursor.client_row_current = true;
  const nls_map* map = client_output_map();
  const bool hooked = conversion_settings().locale_hook != nullptr;
  const std::size_t count =
      cursor.columns.empty() ? static_cast<std::size_t>(dcount(cursor.row, "\xFE")) : cursor.columns.size();
  if (!map && !(cursor.flags & cursor_flag::procedure_call) && client_row_as_held(cursor, count, hooked))
    return;
  cursor.client_row.clear();
  cursor.places.clear();
  if (cursor.flags & cursor_flag::procedure_call) {
    // A captured line is one value, whatever bytes it holds.
    cursor.client_row = cursor.row;
    map_for_client(map, cursor.client_row);
    if (cursor.flags & cursor_flag::opened)
      cursor.places.push_back({0, static_cast<std::uint32_t>(cursor.client_row.size()), 1});
    cursor.client_row += mark::field;
    return;
  }
  // One walk over the row: each field is taken where the last one ended, by its kept length
  // when the row was built from the columns (binary columns are bytes already, and may hold
  // any mark), else up to the next field mark.
  const bool by_length = !cursor.row_fields.empty();
  std::size_t from = 0;
  std::string shown;  // a converted value, kept apart until it is whole
  for (std::size_t i = 0; i < count; ++i) {
    STR value;
    if (by_length) {
      if (i < cursor.row_fields.size() && from <= cursor.row.size())
        value = STR(cursor.row).substr(from, cursor.row_fields[i]);
      from += value.size() + 1;
    } else {
      std::size_t end = from <= cursor.row.size() ? cursor.row.find(mark::field, from) : std::string::npos;
      value = from <= cursor.row.size()
                  ? STR(cursor.row).substr(from, end == std::string::npos ? std::string::npos : end - from)
                  : STR();
      from = end == std::string::npos ? cursor.row.size() + 1 : end + 1;
    }
    const SqlColumnDesc* desc = i < cursor.columns.size() ? &cursor.columns[i] : nullptr;
    const std::size_t offset = cursor.client_row.size();
    const bool binary = is_binary_column(cursor, i);
    const bool converted = !binary && desc && !desc->keeps_raw && !desc->conversion.empty() &&
                           !passes_unconverted(*desc, value, hooked);
    if (binary || converted || map) {
      shown.clear();
      if (binary) {
        // Its length is kept, whatever bytes it holds.
        if (by_length)
          shown.assign(value);
        else
          shown = bytes_of_hex(value);
      } else if (converted) {
        if (oconv(value, desc->conversion, shown) != ConvStatus::ok) shown.assign(value);
      } else {
        shown.assign(value);
      }
      if (!binary) map_for_client(map, shown);
      cursor.client_row += shown;
    } else {
      cursor.client_row += value;
    }
    if (cursor.flags & cursor_flag::opened) {
      const STR placed = STR(cursor.client_row).substr(offset);
      ColumnPlace place;
      place.offset = static_cast<std::uint32_t>(offset);
      place.length = static_cast<std::uint32_t>(placed.size());
      place.values = value_marks(placed) + 1;
      cursor.places.push_back(place);
    }
    cursor.client_row += mark::field;
  }
}

}  // namespace kestrune
