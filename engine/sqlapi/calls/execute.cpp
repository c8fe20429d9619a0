// Executing a prepared cursor, many parameter rows in one call, fetching rows into the layer's
// buffers, and closing and cancelling a cursor.

#include <algorithm>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/process/settings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "exec/rows/run/run_state.h"
#include "query/model/block.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/cursor.h"
#include "sqlapi/cursors/prepare.h"
#include "sqlapi/cursors/procedure.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

inline constexpr int done_direct = 930991, done_planned = 930992, query_planned = 930993;

query_block* top_block(SQCURSOR& cursor) { return cursor.query ? cursor.query->top() : nullptr; }

bool is_procedure(const SQCURSOR& cursor) { return cursor.flags & cursor_flag::procedure_call; }

// Whether the statement reads its table neither through a select list nor through copied keys,
// so that the client may prepare it again cheaply; an INSERT always does.
bool reads_directly(SQCURSOR& cursor) {
  if (cursor.flags & cursor_flag::direct_rows) return true;
  query_block* top = top_block(cursor);
  return top && (top->stmt->kind == query_stmt_kind::insert_values ||
                 top->stmt->kind == query_stmt_kind::insert_query);
}

int result_code(SQCURSOR& cursor, int caller) {
  const int revision = sql_client_revision(caller);
  if (revision >= 1 && revision <= 3) return 0;
  if (cursor.kind != 'S') return reads_directly(cursor) ? done_direct : done_planned;
  return reads_directly(cursor) ? 0 : query_planned;
}

// The no-wait setting of the process follows the cursor's; inside a transaction it is only
// raised, and lowered again by the call that raised it.
void take_no_wait(SQCURSOR& cursor) {
  const bool wants = cursor.flags & cursor_flag::no_wait;
  if (TX_active) {
    if (wants && !srverrflg.no_wait) {
      srverrflg.no_wait = true;
      cursor.flags |= cursor_flag::raised_no_wait;
    }
  } else {
    srverrflg.no_wait = wants;
  }
}

void drop_no_wait(SQCURSOR& cursor) {
  if (!(cursor.flags & cursor_flag::raised_no_wait)) return;
  srverrflg.no_wait = false;
  cursor.flags &= ~cursor_flag::raised_no_wait;
}

// One execution of a cursor in the frame; `own` is the transaction begun for it.
struct CursorExecution {
  SQCURSOR& cursor;
  int level;
  TXREC* own = nullptr;

  void run() {
    if (!(cursor.flags & cursor_flag::prepared)) fatal(msg::cursor_bad_state);
    if (cursor.flags & cursor_flag::executed) {
      cursor.flags |= cursor_flag::re_executed;
      todaytime(ATvar[at::sql_date], ATvar[at::sql_time]);
    }
    if (cursor.kind == 'S' && TX_active) {
      cursor.flags &= ~cursor_flag::full_rows;
      cursor.isolation = TX_active->isolation;
      execute();
      return;
    }
    query_block* top = top_block(cursor);
    const bool keep_in_list = top && (top->stmt->server_flags & 0x10);
    if (cursor.kind == 'S' && !(cursor.flags & cursor_flag::result_list) && (level > 1 || keep_in_list))
      cursor.flags |= cursor_flag::result_list | cursor_flag::ids_only | cursor_flag::full_rows;
    if (!is_procedure(cursor) && (cursor.kind != 'S' || level > 1 || keep_in_list)) {
      // The statement's own kind of transaction; a query's is a plain one at its level.
      const int kind = top && top->stmt->sql_operation != 0 ? top->stmt->sql_operation : 1;
      const std::optional<int> failed = run_in_layer(
          LayerKind::client_program, [&] { TXbegin(kind | begin_flag::no_managers, nested_level()); });
      if (failed) fatal(msg::sql_tx_begin_failed);
      own = TX_active;
      cursor.isolation = own->isolation;
    }
    execute();
    if (own) {
      // A commit that fails, by its status or by an unwind, leaves the call's level open for
      // `undo` to roll back.
      if (TXcommit(own) != TxEnd::ended) fatal(msg::sql_tx_commit_failed);
      own = nullptr;
      if (cursor.kind == 'S') cursor.isolation = -1;
    } else if (cursor.kind == 'S' && !TX_active) {
      cursor.isolation = -1;
    }
  }

  // Inside a transaction the call's own level takes its parent's.
  int nested_level() const { return TX_active ? default_isolation : level; }

  void execute() {
    const int result = sql_cursor_execute(cursor);
    if (result == 0) return;
    if (sql_error_queue().count > 0) fatal_error(result > 0 ? result : 930123);
    fatal(msg::query_view_cursors_failed);
  }

  // After a failure: the transaction of the call goes, and one around it is recovered when the
  // failure ended the engine's work.
  void undo(int code) {
    if (TX_active && code >= 50000 && code <= 50020) {
      TXErrorRecovery(TX_active);
    } else if (own && TX_active == own) {
      static_cast<void>(TXrollback(own));  // `own` is the active level: the rollback ends it
    }
    own = nullptr;
  }
};

}  // namespace

void LS_SQExec(int caller, int number, int level, std::int64_t& count, int& isolation, int& result) {
  sql_trace(caller == sql_caller::nested
                ? "L   LS_SQExec              isolation level = %2d, CurNum =     %3d"
                : "B   LS_SQExec              isolation level = %2d, CurNum =     %3d",
            level, number);
  count = 0;
  isolation = TX_active ? TX_active->isolation : level;
  SQCURSOR* ran = nullptr;
  result = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    ran = cursor;
    if (cursor->flags & cursor_flag::definition) return;
    const bool procedure = is_procedure(*cursor);
    if (procedure) ++sql_server().procedure_calls;
    take_no_wait(*cursor);
    CursorExecution run{*cursor, level};
    const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] { run.run(); });
    if (procedure) --sql_server().procedure_calls;
    drop_no_wait(*cursor);
    if (failed) {
      run.undo(*failed);
      fatal_error(*failed);
    }
    cursor->flags |= cursor_flag::executed;
    count = cursor->row_count;
  });
  if (result == 0 && ran && !(ran->flags & cursor_flag::definition)) result = result_code(*ran, caller);
  if (result != 0 && result != done_direct && result != done_planned && result != query_planned) {
    // A failed execution reports the level its undoing left in force; a done one the level it
    // ran at.
    isolation = sql_isolation_in_force();
    count = 0;
    sql_trace("    LS_SQExec              error = %7d", result);
  } else {
    sql_trace("E   LS_SQExec              i/o count =  %7d, return = %7d", count, result);
  }
  sql_trace_end();
}

namespace {

// The blocks of a define-bind-execute call, checked before any of their words is used: the
// header's entries and the values they place.
struct BindBlocks {
  STR header, data;

  std::size_t entries() const { return header.size() / 8; }
  std::pair<std::uint32_t, std::uint32_t> entry(std::size_t i) const {
    std::uint32_t words[2];
    std::memcpy(words, header.data() + i * 8, 8);
    return {words[0], words[1]};
  }
  std::optional<STR> value(std::size_t i) const {
    const auto [length, offset] = entry(i);
    if (offset > data.size() || length > data.size() - offset) return std::nullopt;
    return data.substr(offset, length);
  }
};

}  // namespace

void LS_SQDefBindExec(int caller, int number, int level, int rows, int values, int define, STR header,
                      STR data, std::int16_t& failing_param, std::int16_t& param_row, std::int64_t& count,
                      int& isolation, int& result) {
  sql_trace("B   LS_SQDefBindExec       iNumParam =      %3d, iNumRows =   %3d, iDoDef =  %1d", values, rows,
            define);
  sql_trace("                           iHeader len =%7d, iData len =%5d", header.size(), data.size());
  sql_trace_end();
  failing_param = 0;
  param_row = 0;
  count = 0;
  isolation = sql_isolation_in_force();
  int last = 0;
  const BindBlocks blocks{header, data};
  // The marker being defined or bound, for the trace of its failure: a value of the data block.
  STR failing_value;
  std::string mapped;  // a value through the input map
  int failing_type = 0, failing_kind = 0;
  // Its executes give the result codes of its own caller's revision.
  struct CallerScope {
    int saved = sql_server().bind_exec_caller;
    explicit CallerScope(int caller) { sql_server().bind_exec_caller = caller; }
    ~CallerScope() { sql_server().bind_exec_caller = saved; }
  } caller_scope{caller};
  result = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    const int params = static_cast<int>(cursor->params.size());
    // A remote client's counts are checked before the blocks are read.
    const bool defines = define != 0;
    const std::size_t needed =
        static_cast<std::size_t>(std::max(values, 0)) + (defines ? std::max(params, 0) : 0);
    if (rows < 1 || values < 0 || values % rows != 0 || values / rows != params ||
        blocks.entries() < needed || header.size() % 8 != 0)
      fatal(msg::cursor_bind_block, params);
    // Every value lies inside the data block before any row runs.
    for (std::size_t i = 0, at = 0; i < static_cast<std::size_t>(values); ++i) {
      if (i < static_cast<std::size_t>(params) && defines) ++at;
      if (!blocks.value(at++)) fatal(msg::cursor_bind_block, params);
    }
    std::size_t at = 0;
    ErrorQueue& queue = sql_error_queue();
    for (int row = 1; row <= rows; ++row) {
      param_row = static_cast<std::int16_t>(row);
      for (int i = 1; i <= params; ++i) {
        failing_param = static_cast<std::int16_t>(i);
        const SqlParam& param = cursor->params[static_cast<std::size_t>(i - 1)];
        failing_value = {};
        if (row == 1 && defines) {
          const auto [sql_type, kind] = blocks.entry(at++);
          failing_type = static_cast<int>(sql_type);
          failing_kind = static_cast<int>(kind);
          if (sql_define_param(*cursor, i, failing_type, failing_kind) != 0) fatal(msg::cursor_define_failed);
        }
        failing_type = param.sql_type;
        failing_kind = param.kind;
        failing_value = *blocks.value(at++);
        if (sql_bind_params(*cursor, i, sql_text_from_client(failing_value, mapped)) != 0)
          fatal(msg::cursor_bind_failed);
      }
      failing_param = 0;
      std::int64_t rows_done = 0;
      int level_out = 0;
      const QueueMark before{queue.count, queue.length};
      LS_SQExec(sql_caller::nested, number, level, rows_done, level_out, last);
      count += rows_done;
      // What a row that ran queued (its "1 row inserted") answers no one: the call reports only a
      // failure, and a later row's failure reports its own messages, not those of the rows before.
      if (last == 0 || last == done_direct || last == done_planned || last == query_planned) {
        queue.count = before.count;
        queue.length = before.length;
      }
      if (last != 0 && last != done_direct) break;
      if (row < rows) {
        cursor->error_count = 0;
        cursor->error_text.clear();
      }
    }
  });
  isolation = sql_isolation_in_force();
  if (result == 0) {
    result = last;
    sql_trace("E   LS_SQDefBindExec       i/o count =  %7d, return = %7d", count, result);
  } else {
    if (result == 930109 || result == 930114)
      sql_trace("    Bind error; num = %3d, Val = %14s, SQLtype =    %3d, parTyp =  %1d", failing_param,
                std::string(failing_value.substr(0, 14)), failing_type, failing_kind);
    else if (result == 930121 || result == 930163 || result == 930164)
      sql_trace("    Define error;          num =            %3d, SQLtype =    %3d, parTyp =  %1d",
                failing_param, failing_type, failing_kind);
    sql_trace("    LS_SQDefBindExec       error =      %7d, ParRow =     %3d, num =   %3d", result, param_row,
              failing_param);
  }
  sql_trace_end();
}

namespace {

inline constexpr std::size_t default_data_size = 16000;
inline constexpr int default_column_limit = 400;

// The rows of one fetch, packed into the layer's buffers.
struct FetchPack {
  std::vector<std::uint32_t>& header;
  std::string& data;
  std::size_t data_capacity;
  std::size_t entry_capacity;  // words the header may hold after its first four
  bool narrow;

  std::uint32_t& rows() { return header[0]; }
  std::uint32_t& used() { return header[1]; }
  std::uint32_t& more() { return header[2]; }
  std::uint32_t& columns() { return header[3]; }

  std::size_t entry_words(const SQCURSOR& cursor) const { return narrow ? 1 : cursor.places.size() * 3; }

  // Whether the cursor's current client row still fits.
  bool fits(const SQCURSOR& cursor) const {
    const std::size_t length = row_length(cursor);
    return header[1] + length < data_capacity && header.size() - 4 + entry_words(cursor) <= entry_capacity;
  }

  static std::size_t row_length(const SQCURSOR& cursor) {
    // The client row ends with a field mark, which the buffer does not keep.
    return cursor.client_row.empty() ? 0 : cursor.client_row.size() - 1;
  }

  void pack(const SQCURSOR& cursor) {
    const std::size_t length = row_length(cursor);
    const std::uint32_t start = used();
    data.append(cursor.client_row, 0, length);
    if (narrow) {
      header.push_back(static_cast<std::uint32_t>(length));
    } else {
      for (const ColumnPlace& place : cursor.places) {
        header.push_back(start + place.offset);
        header.push_back(place.length);
        header.push_back(place.values);
      }
      columns() += static_cast<std::uint32_t>(cursor.places.size());
    }
    used() = static_cast<std::uint32_t>(data.size());
    ++rows();
  }
};

// The cursor whose rows a fetch reads: a procedure call's result cursor when the call has one.
SQCURSOR& fetch_source(SQCURSOR& cursor) { return sql_procedure_result(cursor); }

}  // namespace

void LS_SQFetch(int caller, int number, std::int64_t buffer_size, int column_limit, SqlFetchResult& out,
                std::int16_t& rows, int& isolation, int& error) {
  sql_trace("B   LS_SQFetch             maxCols =      %5d, maxBuf = %7d", column_limit, buffer_size);
  SQSERVER& server = sql_server();
  out = {};
  rows = 0;
  isolation = sql_isolation_in_force();
  const int revision = sql_client_revision(caller);
  const bool narrow = revision > 9;
  const std::size_t capacity = buffer_size <= 0
                                   ? default_data_size
                                   : std::min(static_cast<std::size_t>(buffer_size), sql_fetch_buffer_limit);
  const std::size_t limit = static_cast<std::size_t>(column_limit > 0 ? column_limit : default_column_limit);
  server.header.assign({0, 0, 1, 0});
  server.data.clear();
  server.data.reserve(capacity);
  FetchPack pack{server.header, server.data, capacity, limit * 3, narrow};
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* found) {
    SQCURSOR& cursor = fetch_source(*found);
    if (cursor.kind != 'S' || cursor.columns.empty()) fatal(msg::cursor_not_a_query);
    if (revision >= 1 && revision <= 6 && (cursor.flags & cursor_flag::binary))
      fatal(msg::cursor_binary_old_client);
    // National character columns are text in the client's character set, which only national
    // language support gives them.
    if ((cursor.flags & cursor_flag::national) && !settings().nls_on) fatal(msg::cursor_national_off);
    if (TX_active) {
      if (cursor.isolation == -1) fatal(msg::cursor_fetch_outside_tx);
      if (cursor.isolation != TX_active->isolation) fatal(msg::cursor_other_isolation);
    }
    take_no_wait(cursor);
    if (cursor.flags & cursor_flag::row_held) {
      if (!pack.fits(cursor)) fatal(msg::cursor_row_too_long);
      pack.pack(cursor);
      cursor.flags &= ~cursor_flag::row_held;
    }
    bool full = false;
    while (!full) {
      const int fetched = sql_cursor_fetch(cursor);
      if (fetched == 0) {
        // An opened cursor's fetch has formatted the row already.
        if (!cursor.client_row_current) sql_row_format(cursor);
        if (!pack.fits(cursor)) {
          full = true;
          break;
        }
        pack.pack(cursor);
        if (server.procedure_calls > 0) break;
      } else if (fetched == -1) {
        pack.more() = 0;
        break;
      } else if (fetched == -8) {
        if (pack.used() > capacity / 4) break;
      } else if (fetched == 950251) {
        if (pack.rows() > 0) {
          cursor.error_count = 0;
          cursor.error_text.clear();
          sql_error_queue().count = 0;
          sql_error_queue().length = 0;
          break;
        }
        if ((cursor.flags & cursor_flag::result_list) && sql_cursor_close(cursor, true) != 0)
          fatal(msg::cursor_cancel_failed);
        fatal_error(950251);
      } else {
        fatal(msg::cursor_fetch_error);
      }
    }
    drop_no_wait(cursor);
    if (full) {
      if (pack.rows() == 0) fatal(msg::cursor_row_too_long);
      cursor.flags |= cursor_flag::row_held;
    }
    rows = static_cast<std::int16_t>(pack.rows());
  });
  isolation = sql_isolation_in_force();
  if (error != 0) {
    rows = 0;
    sql_trace("    LS_SQFetch             error = %7d", error);
    return;
  }
  out.header = server.header;
  out.data = server.data;
  // Old clients take the buffer's whole size as the data's length.
  if (revision >= 1 && revision < 5) {
    server.data.resize(capacity);
    out.data = server.data;
  }
  sql_trace("E   LS_SQFetch             data size =   %6d, rows ret = %5d, more = %1d", server.header[1],
            rows, server.header[2]);
}

void LS_SQClose(int caller, int number, int& error) {
  sql_trace("C   LS_SQClose             CurNum =         %3d", number);
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    if (sql_cursor_free(*cursor) != 0) fatal(msg::cursor_close_free_failed);
    SQSERVER& server = sql_server();
    const CriticalSection critical;
    const auto node = std::find_if(server.cursors.begin(), server.cursors.end(),
                                   [&](const SQSERVER::KeyedCursor& n) { return n.cursor == cursor; });
    // A cursor the layer did not open stays in the table, so that the failure has it.
    if (node == server.cursors.end()) fatal(msg::cursor_close_no_node);
    server.cursors.erase(node);
    CursorFree(cursor);
  });
  if (error != 0) sql_trace("    LS_SQClose             error = %7d", error);
}

void LS_SQCancel(int caller, int number, int& error) {
  sql_trace("C   LS_SQCancel            CurNum =         %3d", number);
  error = sql_call_frame(caller, number, true, [&](SQCURSOR* cursor) {
    if (sql_cursor_close(*cursor, true) != 0) fatal(msg::cursor_cancel_failed);
    cursor->flags &= ~cursor_flag::row_held;
  });
  if (error != 0) sql_trace("    LS_SQCancel            error = %7d", error);
}

}  // namespace kestrune
