// Statements of the SQL client: prepared, executed and fetched on the connection's server.

#include "sqlclient/statement.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/process/critical.h"
#include "base/text/strings.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/prepare.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/odbc_source.h"
#include "sqlclient/transact.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

inline constexpr int done_direct = 930991, done_planned = 930992, query_planned = 930993;
inline constexpr std::size_t cursor_name_limit = 18;
inline constexpr std::size_t batch_step = 8192;
// The largest value an ODBC column's buffer takes, less its terminator.
inline constexpr int odbc_column_limit = 65534;
inline constexpr std::int64_t odbc_null_length = -1, odbc_no_total = -4;

// SQL types by name.
namespace sqlt {
inline constexpr int char_ = 1, numeric = 2, decimal = 3, integer = 4, smallint = 5, float_ = 6, real = 7,
                     double_ = 8, date = 9, time = 10, timestamp = 11, varchar = 12, longvarchar = -1,
                     binary = -2, varbinary = -3, longvarbinary = -4, bigint = -5, tinyint = -6, bit = -7,
                     wchar = -8, wvarchar = -9, wlongvarchar = -10;
}

bool is_binary(int type) {
  return type == sqlt::binary || type == sqlt::varbinary || type == sqlt::longvarbinary;
}

std::shared_ptr<SQLCONN> connection_of(SQLSTMT& statement) { return statement.connection.lock(); }

bool live(SQLSTMT* statement) { return statement && statement->alive(HandleTag::statement); }

bool is_kestrune(const SQLCONN& connection) { return connection.mode & conn_mode::kestrune; }

// Whether the server takes the definitions of the parameters with their values in one call.
bool combined_path(const SQLSTMT& statement, const SQLCONN& connection) {
  const int revision = connection.server_revision;
  return is_kestrune(connection) && statement.statement_class != statement_class::procedure &&
         (revision == 0 || revision >= 5);
}

// The calls of an ODBC source, when the connection is to one.
OdbcSource* odbc_of(const SQLCONN& connection) {
  return connection.backend ? connection.backend->odbc() : nullptr;
}

// The back end of the statement's connection; null once the connection is gone.
SqlBackend* backend_of(SQLSTMT& statement) {
  const std::shared_ptr<SQLCONN> connection = connection_of(statement);
  return connection ? connection->backend.get() : nullptr;
}

// An error number from the server: S1000 with the number. When the exchange with the server
// failed, the connection's server-error pair with the exchange's status instead.
int server_error(SQLSTMT& statement, int number) {
  if (const std::shared_ptr<SQLCONN> connection = connection_of(statement); connection && connection->backend)
    if (const int status = connection->backend->take_failure(); status != 0)
      return sql_post_error_ex(statement.last, connection->net.error_state, connection->net.error_id, status,
                               0);
  return sql_post_error_ex(statement.last, "S1000", "ODB930027", 0, number);
}

// The record numbered `number` of a list kept in order of number, added when there is none.
template <typename Record>
Record& numbered_record(std::vector<Record>& records, int number) {
  const auto numbered = [number](const Record& record) { return record.number == number; };
  if (const auto found = std::find_if(records.begin(), records.end(), numbered); found != records.end())
    return *found;
  records.emplace_back().number = number;
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.number < b.number; });
  return *std::find_if(records.begin(), records.end(), numbered);
}

SQLPARAM& param_record(SQLSTMT& statement, int number) { return numbered_record(statement.params, number); }

SQLCOLUMN& column_record(SQLSTMT& statement, int number) {
  return numbered_record(statement.columns, number);
}

void forget_rows(SQLSTMT& statement) {
  statement.rows = SqlRowBuffer{};
  statement.current_row = -1;
  statement.at_end = false;
}

// The size of an ODBC column's values: by its display size.
int odbc_value_size(const SQCOLDESC& desc) {
  const int display = desc.display_size;
  switch (desc.sql_type) {
    case sqlt::char_:
    case sqlt::date:
    case sqlt::time:
    case sqlt::timestamp:
    case sqlt::wchar:
    case sqlt::binary: return display;
    case sqlt::longvarbinary:
      if (display <= 0 || display > 65535) return 65535;
      break;
    default: break;
  }
  return display > 22 ? display + 1 : 23;
}

// Binds the statement's bound result columns to the ODBC driver, each onto its buffer: the bytes
// for a binary variable (half the value size, the value size being that of their hexadecimal
// text), else text.
int bind_odbc_columns(SQLSTMT& statement, OdbcSource& odbc) {
  for (SQLCOLUMN& column : statement.columns) {
    if (!(column.flags & bind_flag::bound) || column.odbc_buffer.empty()) continue;
    const bool binary = column.client_type == -2;
    const int room = std::min(binary ? column.value_size / 2 : column.value_size, odbc_column_limit);
    column.odbc_buffer.assign(static_cast<std::size_t>(std::max(room, 0)) + 1, 0);
    if (odbc.bind_column(statement.cursor, column, binary) == sql_rc::error)
      return sql_post_error_ex(statement.last, "S1000", "ODB930027", 0, -1);
  }
  statement.odbc_columns_bound = true;
  return sql_rc::success;
}

constexpr int no_columns_to_describe = 930115;

// Describes the statement's result: its columns, each bound record given its description.
int describe(SQLSTMT& statement, SQLCONN& connection) {
  const bool plain_kestrune =
      is_kestrune(connection) && (connection.server_revision == 0 || connection.server_revision >= 5);
  std::vector<SQCOLDESC> descriptions;
  if (!(plain_kestrune && statement.statement_class != statement_class::procedure &&
        statement.statement_class != statement_class::query)) {
    std::int16_t count = 0;
    int error = 0;
    connection.backend->describe(statement.cursor, descriptions, count, error);
    // Our server answers a change statement's describe with "no columns to describe" (930115):
    // a sibling engine's source asks it, and the statement has no columns.
    if (error == connection.profile.eod_code ||
        (error == no_columns_to_describe && statement.statement_class == statement_class::change)) {
      error = 0;
      descriptions.clear();
    }
    if (error != 0) return server_error(statement, error);
  }
  statement.column_count = static_cast<int>(descriptions.size());
  statement.flags |= stmt_flag::described;
  statement.current_row = -1;
  for (int i = 1; i <= statement.column_count; ++i) {
    SQLCOLUMN& column = column_record(statement, i);
    column.desc = std::move(descriptions[i - 1]);
    column.sql_type = column.desc.sql_type;
    column.flags |= bind_flag::described;
    if (column.sql_type == 0) return sql_post_error(statement.last, "S1004", "ODB930032");
    column.value_size = odbc_of(connection) ? odbc_value_size(column.desc) : column.desc.precision;
    column.precision = column.desc.precision;
    if (odbc_of(connection)) column.odbc_buffer.assign(std::min(column.value_size, odbc_column_limit) + 1, 0);
  }
  statement.odbc_columns_bound = false;
  if (statement.column_count > 0) statement.flags |= stmt_flag::has_columns;
  return sql_rc::success;
}

// Prepares the statement's text on the server, in a cursor opened for it.
int prepare_on_server(SQLSTMT& statement, SQLCONN& connection) {
  statement.server_closed = false;
  int error = 0;
  if (statement.cursor_open && statement.cursor != 0) {
    connection.backend->close(statement.cursor, error);
    statement.cursor = 0;
    statement.cursor_open = false;
    if (error != 0) return server_error(statement, error);
  }
  std::int16_t number = 0;
  const std::optional<STR> name =
      statement.cursor_name.empty() ? std::nullopt : std::optional<STR>(statement.cursor_name);
  connection.backend->open(connection.logon_key, name, number, error);
  if (error != 0) return server_error(statement, error);
  statement.cursor = number;
  statement.flags &= ~(stmt_flag::described | stmt_flag::has_columns);
  statement.params_defined = false;
  statement.cursor_open = true;
  std::int16_t markers = 0;
  int statement_class = 0;
  connection.backend->associate(statement.cursor, statement.text, markers, error, statement_class);
  if (error != 0) return server_error(statement, error);
  // A driver that cannot count the markers: the parameters bound at execute count instead.
  statement.count_bound = markers < 0;
  statement.markers = std::max<int>(markers, 0);
  for (int i = 1; i <= statement.markers; ++i) (void)param_record(statement, i);
  statement.flags |= stmt_flag::prepared;
  statement.flags &= ~(stmt_flag::class_change | stmt_flag::class_query | stmt_flag::class_procedure);
  statement.statement_class = statement_class;
  if (statement_class == statement_class::procedure) statement.flags |= stmt_flag::class_procedure;
  if (statement_class == statement_class::query) statement.flags |= stmt_flag::class_query;
  if (statement_class == statement_class::change) statement.flags |= stmt_flag::class_change;
  if (connection.profile.describe_before_exec && statement_class != statement_class::procedure)
    return describe(statement, connection);
  return sql_rc::success;
}

// After a failed prepare the statement is as allocated: the cursor opened for it is closed too,
// so that a refused call leaves nothing open on the server.
void reset_after_failure(SQLSTMT& statement, SQLCONN& connection) {
  if (statement.cursor_open && statement.cursor != 0) {
    // The server's texts of the failure are kept in the cursor: they are taken before it goes.
    for (std::size_t i = 0; i < statement.last.size(); ++i) {
      SQLDIAG& diag = statement.last[i];
      if (diag.native == 0 || diag.transport != 0 || diag.text) continue;
      std::string text;
      int next = 0;
      if (connection.backend->error_text(statement.cursor, diag.native, text, next) != 0) continue;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      diag.text = std::move(text);
      if (next != 0) (void)sql_post_error_ex(statement.last, "S1000", "ODB930027", 0, next);
    }
    int error = 0;
    connection.backend->close(statement.cursor, error);
    statement.cursor = 0;
    statement.cursor_open = false;
    statement.params_defined = false;
  }
  const bool unsupported = std::any_of(statement.columns.begin(), statement.columns.end(),
                                       [](const SQLCOLUMN& c) { return c.flags & bind_flag::unsupported; });
  if (!unsupported) {
    statement.current_row = -1;
    statement.flags &= ~(stmt_flag::described | stmt_flag::has_columns | stmt_flag::prepared);
  }
  statement.state = 1;
}

// The statement's text; the engine takes it ended by ";", other sources as given.
void take_text(SQLSTMT& statement, STR text, const SQLCONN& connection) {
  statement.text.assign(text);
  if (!(connection.mode & conn_mode::engine)) return;
  if (statement.text.empty() || statement.text.back() != ';') statement.text.push_back(';');
}

// The bound parameters match the markers.
int check_params(SQLSTMT& statement) {
  int inputs = 0, outputs = 0, output_only = 0;
  for (const SQLPARAM& param : statement.params) {
    if (!(param.flags & bind_flag::bound)) continue;
    if (param.kind == 1 || param.kind == 2) ++inputs;
    if (param.kind == 2 || param.kind == 4) ++outputs;
    if (param.kind == 4) ++output_only;
  }
  if (statement.statement_class == statement_class::procedure) {
    if (inputs + output_only < statement.markers) return sql_post_error(statement.last, "07001", "ODB930010");
    return sql_rc::success;
  }
  if (output_only > 0) return sql_post_error(statement.last, "IM975", "ODB930074");
  if (inputs < statement.markers) return sql_post_error(statement.last, "07001", "ODB930010");
  return sql_rc::success;
}

bool bound(const SQLPARAM& param) { return param.flags & bind_flag::bound; }

// The isolation level an execute asks of the server: inside a client transaction the one the
// server has; otherwise the connection's own setting, which for a connection that does not run
// its own transactions is the engine's level in force (the process default outside a
// transaction). The engine of this process has no transaction of the client's own, so the level
// in force is the one it has.
int execute_level(const SQLCONN& connection) {
  if (connection.own_transactions) return connection.isolation;
  if (connection.tx_nesting == 0 || connection.kind == ConnectionKind::in_process)
    return sql_isolation_in_force();
  return default_isolation;
}

// The index and data of one batch of parameter rows: a value entry {length, offset} for every
// row and parameter, the first row's each after the parameter's definition {SQL type, kind}
// when the parameters are defined with it.
struct ParameterBatch {
  SQLSTMT& statement;
  int count;  // parameters a row
  bool define;
  bool first_row = true;

  void start() {
    statement.batch_index.clear();
    statement.batch_data.clear();
    if (statement.batch_data.capacity() < batch_step) statement.batch_data.reserve(batch_step);
  }

  void add_row() {
    for (int i = 1; i <= count; ++i) {
      const SQLPARAM& param = param_record(statement, i);
      if (define && first_row) {
        const int type = is_binary(param.sql_type) && (param.client_type == 1 || param.client_type == 100)
                             ? -66
                             : param.sql_type;
        statement.batch_index.push_back(static_cast<std::uint32_t>(type));
        statement.batch_index.push_back(static_cast<std::uint32_t>(param.kind));
      }
      const std::size_t length = param.kind == 4 ? 0 : param.value.size();
      statement.batch_index.push_back(static_cast<std::uint32_t>(length));
      statement.batch_index.push_back(static_cast<std::uint32_t>(statement.batch_data.size()));
      if (statement.batch_data.size() + length > statement.batch_data.capacity())
        statement.batch_data.reserve((statement.batch_data.size() + length + batch_step) / batch_step *
                                     batch_step);
      statement.batch_data.append(param.value, 0, length);
    }
    first_row = false;
  }

  STR header() const {
    return {reinterpret_cast<const char*>(statement.batch_index.data()), statement.batch_index.size() * 4};
  }
};

// Converts the parameters of the current row: 0, 1 after a warning, -1.
int convert_row(SQLSTMT& statement, int count, ParamConverter to_sql, bool& warned) {
  for (SQLPARAM& param : statement.params) {
    if (!bound(param) || param.number > count) continue;
    const int result = to_sql(statement, param);
    if (result == sql_rc::error) return sql_rc::error;
    if (result == sql_rc::with_info) warned = true;
  }
  return sql_rc::success;
}

// The outcome of an execute's server call: 0, or -1 after its diagnostic.
int take_result(SQLSTMT& statement, int result) {
  if (result == 0 || result == done_direct || result == done_planned || result == query_planned) return 0;
  statement.server_closed = true;
  return server_error(statement, result);
}

// Marks the statement and its connection as executing while a run lasts.
struct ExecutingMark {
  SQLSTMT& statement;
  SQLCONN& connection;
  ExecutingMark(SQLSTMT& s, SQLCONN& c) : statement(s), connection(c) {
    statement.executing = true;
    connection.mode |= conn_mode::executing;
  }
  ~ExecutingMark() {
    statement.executing = false;
    connection.mode &= ~conn_mode::executing;
  }
  ExecutingMark(const ExecutingMark&) = delete;
  ExecutingMark& operator=(const ExecutingMark&) = delete;
};

// The run on an ODBC source: the parameters are bound onto their buffers, every row's values are
// converted into them, and the driver executes the rows at once. A row that cannot be converted
// ends the rows before it, which still run, and the execute fails.
int run_odbc(SQLSTMT& statement, SQLCONN& connection, OdbcSource& odbc, ParamConverter to_sql, bool& warned) {
  int count = statement.markers;
  if (statement.count_bound)
    count = static_cast<int>(std::count_if(statement.params.begin(), statement.params.end(), bound));
  for (int i = 1; i <= count; ++i) {
    SQLPARAM& param = param_record(statement, i);
    if (!bound(param)) continue;
    if (odbc.bind_parameter(statement.cursor, param) == sql_rc::error) return server_error(statement, -1);
  }
  statement.params_defined = true;
  if ((statement.flags & stmt_flag::described) && !statement.odbc_columns_bound &&
      bind_odbc_columns(statement, odbc) != 0)
    return sql_rc::error;
  statement.exec_nesting = connection.tx_nesting;
  const ExecutingMark mark(statement, connection);
  if (connection.tx_nesting > 1) return sql_post_error(statement.last, "IM983", "ODB930061");
  const int total = (statement.flags & stmt_flag::param_arrays) ? statement.param_rows : 1;
  int rows = 0, failed = 0;
  for (; rows < total; ++rows) {
    statement.param_row = rows;
    if (count > 0 && convert_row(statement, count, to_sql, warned) == sql_rc::error) {
      failed = sql_rc::error;
      break;
    }
  }
  if (rows == 0) return sql_rc::error;
  if (odbc.parameter_rows(statement.cursor, rows) == sql_rc::error) return server_error(statement, -1);
  std::int64_t done = 0;
  int isolation = 0, result = 0;
  connection.backend->exec(statement.cursor, 0, done, isolation, result);
  statement.row_count += done;
  if (take_result(statement, result) != 0) return sql_rc::error;
  return failed;
}

// Sends the statement's parameter rows and runs it: 0, 1 or -1.
int run(SQLSTMT& statement, SQLCONN& connection, ParamConverter to_sql, bool& warned) {
  if (OdbcSource* odbc = odbc_of(connection)) return run_odbc(statement, connection, *odbc, to_sql, warned);
  const int count = statement.markers;
  const bool combined = combined_path(statement, connection) && count > 0;
  const bool arrays = statement.flags & stmt_flag::param_arrays;
  if (!combined && !statement.params_defined) {
    for (int i = 1; i <= count; ++i) {
      const SQLPARAM& param = param_record(statement, i);
      int error = 0;
      connection.backend->define(statement.cursor, i, param.kind, param.client_type, param.sql_type,
                                 param.precision, param.scale, error);
      if (error != 0) return server_error(statement, error);
    }
    statement.params_defined = true;
  }
  if (arrays) {
    if (statement.statement_class == statement_class::procedure)
      return sql_post_error(statement.last, "IM001", "ODB930183");
    if (statement.outputs > 0 && is_kestrune(connection))
      return sql_post_error(statement.last, "IM001", "ODB930184");
    if (combined) {
      std::string head = statement.text.substr(0, 2);
      for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!head.starts_with("DE") && !head.starts_with("I") && !head.starts_with("U"))
        return sql_post_error(statement.last, "IM001", "ODB930183");
    }
  }
  const int level = execute_level(connection);
  statement.exec_nesting = connection.tx_nesting;
  const ExecutingMark mark(statement, connection);

  if (!combined) {
    statement.param_row = 0;
    if (count > 0) {
      if (convert_row(statement, count, to_sql, warned) == sql_rc::error) return sql_rc::error;
      for (int i = 1; i <= count; ++i) {
        const SQLPARAM& param = param_record(statement, i);
        int error = 0;
        connection.backend->bind(statement.cursor, i, param.kind == 4 ? STR() : STR(param.value), error);
        if (error != 0) return server_error(statement, error);
      }
      int error = 0;
      connection.backend->bind(statement.cursor, -count, STR(), error);
      if (error != 0) return server_error(statement, error);
    }
    std::int64_t rows = 0;
    int isolation = 0, result = 0;
    connection.backend->exec(statement.cursor, level, rows, isolation, result);
    statement.row_count += rows;
    statement.exec_isolation = isolation;
    return take_result(statement, result);
  }

  // The combined path: batches of rows, each with the values of its parameters.
  const int total = arrays ? statement.param_rows : 1;
  const int per_batch_limit =
      std::max(1, 2 * std::max(connection.profile.max_fetch_cols, 1) / std::max(count, 1));
  bool define = !statement.params_defined;
  int failed = 0;
  for (statement.param_row = 0; statement.param_row < total && failed == 0;) {
    ParameterBatch rows{statement, count, define};
    rows.start();
    const int first = statement.param_row;
    const int wanted = std::min(total - first, per_batch_limit);
    int taken = 0;
    for (; taken < wanted; ++taken) {
      statement.param_row = first + taken;
      if (convert_row(statement, count, to_sql, warned) == sql_rc::error) {
        failed = -1;
        break;
      }
      rows.add_row();
    }
    if (taken == 0) return sql_rc::error;
    std::int16_t failing_param = 0, param_row = 0;
    std::int64_t done = 0;
    int isolation = 0, result = 0;
    connection.backend->def_bind_exec(statement.cursor, level, taken, taken * count, define ? 1 : 0,
                                      rows.header(), statement.batch_data, failing_param, param_row, done,
                                      isolation, result);
    // The server stops after a row whose plan it does not keep for the next: the rest go again.
    const int reached = std::clamp<int>(param_row, 1, taken);
    statement.param_row = first + (result == done_planned || result == query_planned ? reached : taken);
    statement.row_count += done;
    statement.exec_isolation = isolation;
    if (take_result(statement, result) != 0) return sql_rc::error;
    statement.params_defined = true;
    define = false;
  }
  return failed;
}

// The values of the output parameters that an ODBC driver left in their buffers: each measured
// by its length, the null value by its own.
std::vector<std::string> odbc_outputs(const SQLSTMT& statement) {
  std::vector<std::string> values;
  for (const SQLPARAM& param : statement.params) {
    if (!bound(param) || (param.kind != 2 && param.kind != 4) || param.odbc_lengths.empty()) continue;
    const std::int64_t length = param.odbc_lengths[0];
    if (length == odbc_null_length)
      values.emplace_back(sql_null_text());
    else
      values.emplace_back(param.odbc_values.data(),
                          static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, param.element_size)));
  }
  return values;
}

// Stores the values of the output parameters in their records and variables.
int fetch_outputs(SQLSTMT& statement, ColumnConverter to_var) {
  int count = statement.outputs;
  std::vector<std::string> values;
  const std::shared_ptr<SQLCONN> connection = connection_of(statement);
  if (connection && odbc_of(*connection))
    values = odbc_outputs(statement);
  else if (SqlBackend* backend = backend_of(statement))
    backend->out_params(statement.cursor, count, values);
  std::size_t next = 0;
  for (SQLPARAM& param : statement.params) {
    if (!bound(param) || (param.kind != 2 && param.kind != 4)) continue;
    if (next >= values.size()) break;
    param.value = std::move(values[next++]);
    if (!param.variable || !to_var) continue;
    SQLCOLUMN out;
    out.number = param.number;
    out.flags = bind_flag::bound;
    out.variable = param.variable;
    out.sql_type = param.sql_type;
    // A basic parameter comes back in its natural form.
    out.client_type = param.client_type == 100 ? 99 : param.client_type;
    out.value = param.value;
    out.values = 1 + static_cast<int>(std::count(param.value.begin(), param.value.end(), mark::value));
    const int result = to_var(statement, out);
    if (result != 0 && result != 1) return result;
  }
  return sql_rc::success;
}

int execute(SQLSTMT& statement, SQLCONN& connection, ParamConverter to_sql, ColumnConverter to_var,
            bool direct) {
  const bool bracket = (!connection.autocommit && connection.tx_nesting == 0) ||
                       (connection.autocommit && !connection.profile.tx_behavior);
  if (bracket) (void)(odbc_of(connection) ? sql_client_mark_begin(connection) : sql_client_begin(connection));
  statement.row_count = 0;
  bool warned = false;
  int result = run(statement, connection, to_sql, warned);
  if (result == 0 && !(statement.flags & stmt_flag::described)) result = describe(statement, connection);
  if (result == 0 && !statement.odbc_columns_bound)
    if (OdbcSource* odbc = odbc_of(connection)) result = bind_odbc_columns(statement, *odbc);
  if (result == 0) {
    statement.executed = true;
    forget_rows(statement);
    if (statement.outputs > 0 && !warned) {
      const int outputs = fetch_outputs(statement, to_var);
      if (outputs != 0) result = outputs;
    }
  }
  const bool autocommit_commit =
      connection.autocommit && !connection.profile.tx_behavior && !(statement.flags & stmt_flag::has_columns);
  if (result == 0 || result == 1) {
    if (autocommit_commit && sql_client_commit(connection, true) != 0) {
      (void)sql_post_error(connection.last, "08007", "ODB930038");
      (void)sql_client_commit(connection, false);
      return sql_rc::error;
    }
    statement.state = 3;
    if (direct)
      statement.flags |= stmt_flag::direct;
    else
      statement.flags &= ~stmt_flag::direct;
    return warned && result == 0 ? sql_rc::with_info : result;
  }
  if (autocommit_commit) (void)sql_client_commit(connection, false);
  return result;
}

// What every prepare and execute refuses before it starts.
int refuse_executing(SQLSTMT& statement) {
  if (statement.executing) return sql_post_error(statement.last, "S1010", "ODB930011");
  return sql_rc::success;
}

}  // namespace

int ZESQLSetCursorName(SQLSTMT* statement, STR name) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (statement->state != 1 && statement->state != 2)
    return sql_post_error(statement->last, "24000", "ODB930007");
  if (name.empty() || name.size() > cursor_name_limit)
    return sql_post_error(statement->last, "34000", "ODB930024");
  if (const std::shared_ptr<SQLCONN> connection = connection_of(*statement))
    for (const std::shared_ptr<SQLSTMT>& other : connection->statements)
      if (other.get() != statement && other->cursor_name == name)
        return sql_post_error(statement->last, "3C000", "ODB930025");
  statement->cursor_name.assign(name);
  return sql_rc::success;
}

int ZESQLGetCursorName(SQLSTMT* statement, std::string& name, int size) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (size < 0) return sql_post_error(statement->last, "S1090", "ODB930004");
  if (statement->cursor_name.empty()) return sql_post_error(statement->last, "S1015", "ODB930026");
  const std::size_t room = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
  name = statement->cursor_name.substr(0, room);
  return name.size() < statement->cursor_name.size() ? sql_rc::with_info : sql_rc::success;
}

namespace {

// What preparing and executing directly share: the text is checked and taken as the
// statement's, and prepared on the server through its live connection, which comes back in
// `connection`. A failure on the server resets the statement. Success, or the return code of
// the error posted.
int prepare_text(SQLSTMT& statement, STR text, std::shared_ptr<SQLCONN>& connection) {
  if (text.empty()) return sql_post_error(statement.last, "S1090", "ODB930073");
  connection = connection_of(statement);
  if (!connection || connection->state != 3) return sql_post_error(statement.last, "08003", "ODB930003");
  take_text(statement, text, *connection);
  forget_rows(statement);
  if (prepare_on_server(statement, *connection) != 0) {
    reset_after_failure(statement, *connection);
    return sql_rc::error;
  }
  return sql_rc::success;
}

}  // namespace

int ZESQLPrepare(SQLSTMT* statement, STR text) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (statement->state == 4) return sql_post_error(statement->last, "24000", "ODB930007");
  if (refuse_executing(*statement) != 0) return sql_rc::error;
  std::shared_ptr<SQLCONN> connection;
  if (const int prepared = prepare_text(*statement, text, connection); prepared != sql_rc::success)
    return prepared;
  statement->state = 2;
  return sql_rc::success;
}

namespace {

// A parameter's binding: its kind counted, its types, variable and release link kept, and the
// old binding's undone.
SQLPARAM& take_binding(SQLSTMT& statement, int number, int kind, int client_type, int sql_type, VAR* variable,
                       BindRelease release, void* release_argument) {
  SQLPARAM& param = param_record(statement, number);
  if (bound(param)) {
    if (statement.params_defined && param.sql_type != sql_type) statement.params_defined = false;
    if (param.release) param.release(param.release_argument);
    if (param.kind == 1 || param.kind == 2) --statement.inputs;
    if (param.kind == 2 || param.kind == 4) --statement.outputs;
  } else if (statement.params_defined) {
    statement.params_defined = false;
  }
  if (kind == 1 || kind == 2) ++statement.inputs;
  if (kind == 2 || kind == 4) ++statement.outputs;
  param.kind = kind;
  param.client_type = client_type;
  param.sql_type = sql_type;
  param.variable = variable;
  param.release = release;
  param.release_argument = release_argument;
  param.flags = bind_flag::bound | bind_flag::kind_recorded | (kind != 4 ? bind_flag::input : 0) |
                (kind != 1 ? bind_flag::output : 0);
  return param;
}

// The buffers an ODBC driver reads a parameter's rows from.
void size_odbc_buffers(SQLPARAM& param, int rows) {
  param.odbc_values.assign(static_cast<std::size_t>(param.element_size) * static_cast<std::size_t>(rows), 0);
  param.odbc_lengths.assign(static_cast<std::size_t>(rows), 0);
}

// A parameter on an ODBC source: its precision and element size by its SQL type, the profile
// giving what the program leaves out; text of the basic client type takes twice the bytes of
// the wide and binary types.
int bind_odbc_parameter(SQLSTMT& statement, const SQLCONN& connection, int number, int kind, int client_type,
                        int sql_type, int precision, int scale, VAR* variable, BindRelease release,
                        void* release_argument) {
  SQLPARAM& param =
      take_binding(statement, number, kind, client_type, sql_type, variable, release, release_argument);
  const DSNPROFILE& p = connection.profile;
  // A precision the program and the profile both leave out takes the engine's fixed default.
  const auto given_or = [&](int from_profile, int fixed = 254) {
    return precision > 0 ? precision : from_profile > 0 ? from_profile : fixed;
  };
  const int doubled = client_type == 100 ? 2 : 1;
  param.scale = 0;
  switch (sql_type) {
    case sqlt::char_: param.precision = param.element_size = given_or(p.max_char); break;
    case sqlt::numeric:
    case sqlt::decimal:
      param.precision = given_or(0, 38);
      param.scale = scale;
      param.element_size = 2 * param.precision;
      break;
    case sqlt::integer: param.precision = param.element_size = p.int_prec > 0 ? p.int_prec : 10; break;
    case sqlt::smallint: param.precision = param.element_size = p.smint_prec > 0 ? p.smint_prec : 5; break;
    case sqlt::float_:
    case sqlt::real:
      param.precision = given_or(p.float_prec, 7);
      param.element_size = 2 * param.precision;
      break;
    case sqlt::double_:
      param.precision = given_or(p.dbl_prec, 15);
      param.element_size = 2 * param.precision;
      break;
    case sqlt::date: param.precision = param.element_size = given_or(p.date_prec, 10); break;
    case sqlt::timestamp:
      param.precision = param.element_size = given_or(0, 26);
      param.scale = scale;
      break;
    case sqlt::varchar: param.precision = param.element_size = given_or(p.max_varchar); break;
    case sqlt::longvarchar: param.precision = param.element_size = given_or(p.max_long_varchar, 65534); break;
    case sqlt::wlongvarchar:
      param.precision = given_or(p.max_long_varchar, 65534);
      param.element_size = 2 * param.precision;
      break;
    case sqlt::longvarbinary:
      param.precision = given_or(p.max_long_varchar, 65534);
      param.element_size = doubled * param.precision;
      break;
    case sqlt::wvarchar:
      param.precision = given_or(p.max_varchar);
      param.element_size = 2 * param.precision;
      break;
    case sqlt::varbinary:
      param.precision = given_or(p.max_varchar);
      param.element_size = doubled * param.precision;
      break;
    case sqlt::wchar:
      param.precision = given_or(p.max_char);
      param.element_size = 2 * param.precision;
      break;
    case sqlt::binary:
      param.precision = given_or(p.max_char);
      param.element_size = doubled * param.precision;
      break;
    default: param.precision = param.element_size = 511; break;
  }
  param.element_size = std::max(param.element_size, 1);
  size_odbc_buffers(param, statement.param_rows);
  return sql_rc::success;
}

}  // namespace

int ZESQLBindParameter(SQLSTMT* statement, int number, int kind, int client_type, int sql_type, int precision,
                       int scale, VAR* variable, BindRelease release, void* release_argument) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (refuse_executing(*statement) != 0) return sql_rc::error;
  if (number <= 0) return sql_post_error(statement->last, "S1093", "ODB930031");
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  if (!connection) return sql_rc::invalid_handle;
  if (odbc_of(*connection))
    return bind_odbc_parameter(*statement, *connection, number, kind, client_type, sql_type, precision, scale,
                               variable, release, release_argument);
  // The engine takes these types, TIME and TIMESTAMP only as input.
  if (sql_type < sqlt::wlongvarchar || sql_type > sqlt::varchar || sql_type == 0 ||
      sql_type == sqlt::bigint || sql_type == sqlt::tinyint || sql_type == sqlt::bit)
    return sql_post_error(statement->last, "S1003", "ODB930028");
  if ((sql_type == sqlt::time || sql_type == sqlt::timestamp) && kind != 1)
    return sql_post_error(statement->last, "S1003", "ODB930028");
  SQLPARAM& param =
      take_binding(*statement, number, kind, client_type, sql_type, variable, release, release_argument);
  const DSNPROFILE& p = connection->profile;
  const bool fixed = connection->fixed_precisions;
  const auto pick = [&](int from_profile, int fixed_value) {
    if (precision > 0) return precision;
    return fixed ? fixed_value : (from_profile > 0 ? from_profile : fixed_value);
  };
  param.scale = scale;
  switch (sql_type) {
    case sqlt::time:
    case sqlt::timestamp: param.precision = 8; break;
    case sqlt::numeric:
    case sqlt::decimal: param.precision = precision; break;
    case sqlt::char_:
    case sqlt::wchar:
    case sqlt::binary: param.precision = pick(p.max_char, 254); break;
    case sqlt::integer: param.precision = pick(p.int_prec, 10); break;
    case sqlt::smallint: param.precision = pick(p.smint_prec, 5); break;
    case sqlt::float_:
    case sqlt::double_: param.precision = pick(p.dbl_prec, 15); break;
    case sqlt::real: param.precision = pick(p.float_prec, 7); break;
    case sqlt::date: param.precision = pick(p.date_prec, 10); break;
    default: param.precision = pick(p.max_varchar, 254); break;
  }
  return sql_rc::success;
}

int ZESQLParamOptions(SQLSTMT* statement, int rows) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  if (!connection) return sql_rc::invalid_handle;
  const bool engine = connection->mode & conn_mode::engine;
  if (engine &&
      (!is_kestrune(*connection) || (connection->server_revision >= 1 && connection->server_revision <= 4)))
    return sql_post_error(statement->last, "S1C00", "ODB930072");
  if (refuse_executing(*statement) != 0) return sql_rc::error;
  if (rows < 1) return sql_post_error(statement->last, "S1009", "ODB930029");
  // An ODBC driver reads every row from the parameters' buffers, which grow with the rows.
  if (odbc_of(*connection) && rows > statement->param_rows) {
    const CriticalSection guard;
    for (SQLPARAM& param : statement->params)
      if (bound(param)) size_odbc_buffers(param, rows);
  }
  statement->param_rows = rows;
  statement->flags |= stmt_flag::param_arrays;
  return sql_rc::success;
}

int ZESQLNumParams(SQLSTMT* statement, int* count) {
  if (!live(statement)) return sql_rc::invalid_handle;
  if (!count) return sql_post_error(statement->last, "S1009", "ODB930029");
  if (statement->executing || statement->state == 1)
    return sql_post_error(statement->last, "S1010", "ODB930011");
  *count = statement->markers;
  return sql_rc::success;
}

namespace {

// What executing a prepared statement and executing directly check first: a live statement
// and a converter, no call still executing on it, and no cursor open on its rows. Success, or
// the return code.
int refuse_execution(SQLSTMT* statement, ParamConverter to_sql) {
  if (!live(statement) || !to_sql) return sql_rc::invalid_handle;
  statement->last.clear();
  if (refuse_executing(*statement) != 0) return sql_rc::error;
  if ((statement->state == 3 && statement->statement_class == statement_class::query) ||
      statement->state == 4)
    return sql_post_error(statement->last, "24000", "ODB930007");
  return sql_rc::success;
}

}  // namespace

int ZESQLExecute(SQLSTMT* statement, ParamConverter to_sql, ColumnConverter to_var) {
  if (const int refused = refuse_execution(statement, to_sql); refused != sql_rc::success) return refused;
  if (!(statement->flags & stmt_flag::prepared) || statement->state == 1)
    return sql_post_error(statement->last, "S1010", "ODB930011");
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  if (!connection || connection->state != 3) return sql_post_error(statement->last, "08003", "ODB930003");
  if (statement->server_closed && prepare_on_server(*statement, *connection) != 0) {
    reset_after_failure(*statement, *connection);
    return sql_rc::error;
  }
  if (statement->markers > 0 && !odbc_of(*connection) && check_params(*statement) != 0) return sql_rc::error;
  return execute(*statement, *connection, to_sql, to_var, false);
}

int ZESQLExecDirect(SQLSTMT* statement, STR text, ParamConverter to_sql, ColumnConverter to_var) {
  if (const int refused = refuse_execution(statement, to_sql); refused != sql_rc::success) return refused;
  std::shared_ptr<SQLCONN> connection;
  if (const int prepared = prepare_text(*statement, text, connection); prepared != sql_rc::success)
    return prepared;
  if (statement->markers > 0 && !odbc_of(*connection) && check_params(*statement) != 0) {
    reset_after_failure(*statement, *connection);
    return sql_rc::error;
  }
  const int result = execute(*statement, *connection, to_sql, to_var, true);
  if (result == sql_rc::error) reset_after_failure(*statement, *connection);
  return result;
}

int ZESQLBindCol(SQLSTMT* statement, int number, int client_type, VAR* variable, int buffer_length,
                 BindRelease release, void* release_argument) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  if (!variable) return sql_post_error(statement->last, "S1009", "ODB930029");
  if (buffer_length < 0) return sql_post_error(statement->last, "S1090", "ODB930004");
  if (number <= 0) return sql_post_error(statement->last, "S1002", "ODB930013");
  if ((statement->flags & stmt_flag::described) && number > statement->column_count)
    return sql_post_error(statement->last, "S1002", "ODB930013");
  SQLCOLUMN& column = column_record(*statement, number);
  if (column.flags & bind_flag::bound) {
    if (column.release) column.release(column.release_argument);
  } else {
    ++statement->bound_columns;
  }
  column.client_type = client_type;
  column.variable = variable;
  column.release = release;
  column.release_argument = release_argument;
  column.flags = (column.flags & ~bind_flag::unbound) | bind_flag::bound;
  statement->highest_bound = std::max(statement->highest_bound, number);
  // An ODBC driver takes the columns again, the new binding with them.
  if (const std::shared_ptr<SQLCONN> connection = connection_of(*statement))
    if (OdbcSource* odbc = odbc_of(*connection); odbc && (statement->flags & stmt_flag::described))
      return bind_odbc_columns(*statement, *odbc);
  return sql_rc::success;
}

namespace {

// Takes the next row of the row buffer into the column records.
void take_row(SQLSTMT& statement) {
  SqlRowBuffer& rows = statement.rows;
  const std::size_t base = 4 + static_cast<std::size_t>(rows.next) * rows.columns * 3;
  for (SQLCOLUMN& column : statement.columns) {
    if (column.number > rows.columns) continue;
    const std::size_t at = base + static_cast<std::size_t>(column.number - 1) * 3;
    const std::uint32_t offset = rows.index[at], length = rows.index[at + 1];
    column.value = offset <= rows.data.size() ? STR(rows.data).substr(offset, length) : STR();
    column.values = static_cast<int>(rows.index[at + 2]);
  }
  ++rows.next;
  statement.current_row = rows.next - 1;
}

// The next row of an ODBC source's statement, fetched into its columns' buffers. A column whose
// value did not fit is cut to its buffer and marked; the null value is the engine's null text.
int next_odbc_row(SQLSTMT& statement, OdbcSource& odbc) {
  const int fetched = odbc.fetch_row(statement.cursor);
  if (fetched == sql_rc::no_data) {
    statement.state = 3;
    statement.at_end = true;
    return sql_rc::no_data;
  }
  if (fetched == sql_rc::error) return sql_post_error_ex(statement.last, "S1000", "ODB930027", 0, -1);
  for (SQLCOLUMN& column : statement.columns) {
    column.flags &= ~bind_flag::truncated;
    if (column.odbc_buffer.empty()) continue;
    const std::int64_t indicator = column.odbc_indicator;
    if (indicator == odbc_null_length) {
      column.value = sql_null_text();
      column.values = 1;
      continue;
    }
    // A text's buffer ends in a terminator; the bytes of a binary column fill theirs.
    const bool binary = column.client_type == -2;
    const std::int64_t room = static_cast<std::int64_t>(column.odbc_buffer.size()) - (binary ? 0 : 1);
    std::int64_t length = indicator;
    if (indicator == odbc_no_total || indicator > room) {
      column.flags |= bind_flag::truncated;
      length = room;
    }
    column.value =
        STR(column.odbc_buffer.data(), static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    column.values = 1 + static_cast<int>(std::count(column.value.begin(), column.value.end(), mark::value));
  }
  statement.current_row = statement.current_row < 0 ? 0 : statement.current_row + 1;
  return sql_rc::success;
}

// The next row of an engine connection's statement: 0, 100 at the end, -1.
int next_row(SQLSTMT& statement, SQLCONN& connection) {
  if (OdbcSource* odbc = odbc_of(connection)) return next_odbc_row(statement, *odbc);
  SqlRowBuffer& rows = statement.rows;
  if (rows.next < rows.rows) {
    take_row(statement);
    return sql_rc::success;
  }
  if (rows.filled && !rows.more) {
    statement.state = 3;
    statement.at_end = true;
    return sql_rc::no_data;
  }
  std::int16_t count = 0;
  int isolation = 0, error = 0;
  connection.backend->fetch(statement.cursor, connection.profile.max_fetch_buff,
                            connection.profile.max_fetch_cols, rows, count, isolation, error);
  if (error != 0) return server_error(statement, error);
  rows.filled = true;
  rows.next = 0;
  rows.rows = count;
  rows.more = rows.index.size() > 2 && rows.index[2] != 0;
  if (count <= 0) {
    rows.rows = 0;
    statement.state = 3;
    statement.at_end = true;
    return sql_rc::no_data;
  }
  rows.columns = static_cast<int>(rows.index[3] / static_cast<std::uint32_t>(count));
  take_row(statement);
  return sql_rc::success;
}

// Names the statement's connection to its converter for the conversion of one row.
class ConvertingOn {
 public:
  ConvertingOn(SQLSTMT& statement, SQLCONN& connection) : statement_(statement) {
    statement_.converting_on = &connection;
  }
  ~ConvertingOn() { statement_.converting_on = nullptr; }
  ConvertingOn(const ConvertingOn&) = delete;
  ConvertingOn& operator=(const ConvertingOn&) = delete;

 private:
  SQLSTMT& statement_;
};

}  // namespace

int ZESQLFetch(SQLSTMT* statement, ColumnConverter to_var) {
  if (!live(statement) || !to_var) return sql_rc::invalid_handle;
  if (!statement->last.empty()) statement->last.clear();
  if (statement->state == 1 || statement->state == 2 || statement->executing)
    return sql_post_error(statement->last, "S1010", "ODB930011");
  if (statement->column_count == 0) return sql_post_error(statement->last, "24000", "ODB930007");
  if (statement->highest_bound > statement->column_count)
    return sql_post_error(statement->last, "S1002", "ODB930013");
  if (statement->at_end) return sql_rc::no_data;
  if (std::any_of(statement->columns.begin(), statement->columns.end(),
                  [](const SQLCOLUMN& c) { return c.flags & bind_flag::unsupported; }))
    return sql_post_error(statement->last, "S1C00", "ODB930016");
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  if (!connection) return sql_rc::invalid_handle;
  if ((connection->mode & conn_mode::engine) && !connection->own_transactions &&
      statement->exec_nesting > 0 && sql_isolation_in_force() != statement->exec_isolation)
    return sql_post_error_ex(statement->last, "S1000", "ODB930027", 0, 930149);
  const int got = next_row(*statement, *connection);
  if (got != 0) return got;
  int result = 0;
  bool failed = false;
  const ConvertingOn converting(*statement, *connection);
  for (SQLCOLUMN& column : statement->columns) {
    if (!(column.flags & bind_flag::bound)) continue;
    const int converted = to_var(*statement, column);
    if (converted == sql_rc::error) failed = true;
    if (converted != 0) result = converted;
  }
  statement->state = 4;
  return failed ? sql_rc::error : result;
}

int ZESQLNumResultCols(SQLSTMT* statement, int* count) {
  if (!live(statement)) return sql_rc::invalid_handle;
  if (!count) return sql_post_error(statement->last, "S1009", "ODB930029");
  const bool unsupported = std::any_of(statement->columns.begin(), statement->columns.end(),
                                       [](const SQLCOLUMN& c) { return c.flags & bind_flag::unsupported; });
  if (statement->state == 1 && !unsupported) return sql_post_error(statement->last, "S1010", "ODB930011");
  if (!(statement->flags & stmt_flag::described) && !unsupported)
    return sql_post_error(statement->last, "S1010", "ODB930181");
  *count = statement->column_count;
  return sql_rc::success;
}

int ZESQLRowCount(SQLSTMT* statement, std::int64_t* count) {
  if (!live(statement)) return sql_rc::invalid_handle;
  if (!count) return sql_post_error(statement->last, "S1009", "ODB930029");
  if (statement->state == 1 || statement->state == 2)
    return sql_post_error(statement->last, "S1010", "ODB930011");
  *count = statement->row_count;
  return sql_rc::success;
}

namespace {

// The checks that describing a column and asking its attributes share; the column or null.
SQLCOLUMN* described_column(SQLSTMT& statement, int number, int& refused) {
  const bool unsupported = std::any_of(statement.columns.begin(), statement.columns.end(),
                                       [](const SQLCOLUMN& c) { return c.flags & bind_flag::unsupported; });
  refused = 0;
  if ((statement.state <= 1 || !(statement.flags & stmt_flag::described)) && !unsupported) {
    refused = sql_post_error(statement.last, "S1010", "ODB930011");
    return nullptr;
  }
  if (statement.column_count == 0) {
    refused = sql_post_error(statement.last, "24000", "ODB930007");
    return nullptr;
  }
  if (number < 1 || number > statement.column_count) {
    refused = sql_post_error(statement.last, "S1002", "ODB930013");
    return nullptr;
  }
  return &column_record(statement, number);
}

bool numeric_or_decimal(int type) { return type == sqlt::numeric || type == sqlt::decimal; }

const char* type_name(int type) {
  switch (type) {
    case sqlt::binary: return "SQL_BINARY";
    case sqlt::char_: return "SQL_CHAR";
    case sqlt::wchar: return "SQL_WCHAR";
    case sqlt::date: return "SQL_DATE";
    case sqlt::time: return "SQL_TIME";
    case sqlt::varbinary: return "SQL_VARBINARY";
    case sqlt::varchar: return "SQL_VARCHAR";
    case sqlt::wvarchar: return "SQL_WVARCHAR";
    case sqlt::longvarbinary: return "SQL_LONGVARBINARY";
    case sqlt::longvarchar: return "SQL_LONGVARCHAR";
    case sqlt::wlongvarchar: return "SQL_WLONGVARCHAR";
    case sqlt::decimal: return "SQL_DECIMAL";
    case sqlt::numeric: return "SQL_NUMERIC";
    case sqlt::float_: return "SQL_FLOAT";
    case sqlt::double_: return "SQL_DOUBLE";
    case sqlt::real: return "SQL_REAL";
    case sqlt::integer: return "SQL_INTEGER";
    case sqlt::smallint: return "SQL_SMALLINT";
    default: return nullptr;
  }
}

bool character_type(int type) {
  return type == sqlt::char_ || type == sqlt::varchar || type == sqlt::longvarchar || type == sqlt::wchar ||
         type == sqlt::wvarchar || type == sqlt::wlongvarchar;
}

// A text cut to the buffer: 1 with 01004 when cut.
int give_text(SQLSTMT& statement, const std::string& value, std::string& out, int size) {
  const std::size_t room = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
  out = value.substr(0, room);
  if (out.size() < value.size()) {
    (void)sql_post_error(statement.last, "01004", "ODB930012");
    return sql_rc::with_info;
  }
  return sql_rc::success;
}

}  // namespace

int ZESQLDescribeCol(SQLSTMT* statement, int number, ColumnDescription* out, int size) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  int refused = 0;
  SQLCOLUMN* column = described_column(*statement, number, refused);
  if (!column) return refused;
  if (!out) return sql_post_error(statement->last, "S1009", "ODB930029");
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  const DSNPROFILE profile = connection ? connection->profile : DSNPROFILE{};
  int result = give_text(*statement, column->desc.name.empty() ? column->desc.label : column->desc.name,
                         out->name, size);
  out->sql_type = column->sql_type;
  out->precision = numeric_or_decimal(column->sql_type) && !(profile.describe & describe_bit::precision)
                       ? -1
                       : column->desc.precision;
  out->scale = (profile.describe & describe_bit::scale) ? column->desc.scale : -1;
  out->nullable = (profile.describe & describe_bit::nullable) ? column->desc.nullable : 2;
  if (column->flags & bind_flag::unsupported) {
    (void)sql_post_error(statement->last, "S1004", "ODB930032");
    result = sql_rc::with_info;
  }
  return result;
}

namespace {

// The attributes that an ODBC driver answers itself, asked by its numbering (one less than the
// client's), and those it has not; none for the attributes the client answers alike.
std::optional<int> odbc_attribute(SQLSTMT& statement, OdbcSource& odbc, int number, int attribute,
                                  std::string* text, int size, std::int32_t* value) {
  static constexpr int driver_attributes[] = {4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19};
  if (attribute >= 1001 && attribute <= 1004) return sql_post_error(statement.last, "S1091", "ODB930030");
  if (std::find(std::begin(driver_attributes), std::end(driver_attributes), attribute) ==
      std::end(driver_attributes))
    return std::nullopt;
  std::string answer;
  std::int64_t answered = 0;
  if (odbc.column_attribute(statement.cursor, number, attribute - 1, answer, std::max(size, 1) + 1,
                            answered) == sql_rc::error)
    return sql_post_error_ex(statement.last, "S1000", "ODB930027", 0, -1);
  if (value) *value = static_cast<std::int32_t>(answered);
  const bool gives_text = attribute == 15 || attribute == 16 || attribute == 17 || attribute == 19;
  return gives_text ? give_text(statement, answer, *text, size) : sql_rc::success;
}

}  // namespace

int ZESQLColAttributes(SQLSTMT* statement, int number, int attribute, std::string* text, int size,
                       std::int32_t* value) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  int refused = 0;
  SQLCOLUMN* column = described_column(*statement, number, refused);
  if (!column) return refused;
  if (!text) return sql_post_error(statement->last, "S1009", "ODB930029");
  const bool numeric_attribute = attribute == 1 || (attribute >= 3 && attribute <= 14) || attribute == 1001;
  if (numeric_attribute && !value) return sql_post_error(statement->last, "S1009", "ODB930029");
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  const DSNPROFILE profile = connection ? connection->profile : DSNPROFILE{};
  const SQCOLDESC& desc = column->desc;
  const int type = column->sql_type;
  int result = sql_rc::success;
  if (OdbcSource* odbc = connection ? odbc_of(*connection) : nullptr)
    if (const std::optional<int> answered =
            odbc_attribute(*statement, *odbc, number, attribute, text, size, value))
      return *answered;
  switch (attribute) {
    case 1: *value = statement->column_count; break;
    case 2: result = give_text(*statement, desc.name, *text, size); break;
    case 3: *value = type; break;
    case 4: *value = column->value_size; break;
    case 5:
      *value =
          numeric_or_decimal(type) && !(profile.describe & describe_bit::precision) ? -1 : desc.precision;
      break;
    case 6: *value = (profile.describe & describe_bit::scale) ? desc.scale : -1; break;
    case 7: *value = desc.display_size; break;
    case 8: *value = desc.nullable; break;
    case 9: *value = character_type(type) || is_binary(type) ? 1 : 0; break;
    case 11: *value = desc.updatable; break;
    case 12: *value = desc.next_available; break;
    case 13: *value = character_type(type) ? 1 : 0; break;
    case 14: *value = 3; break;
    case 15: {
      const char* name = type_name(type);
      // A type without a name leaves the text as it was.
      if (name) result = give_text(*statement, name, *text, size);
      break;
    }
    case 16: result = give_text(*statement, desc.table, *text, size); break;
    case 19: result = give_text(*statement, desc.label, *text, size); break;
    case 1001: *value = (desc.flags & 0x80000000U) ? 1 : 0; break;
    case 1002: result = give_text(*statement, desc.format, *text, size); break;
    case 1003: result = give_text(*statement, desc.conversion, *text, size); break;
    case 1004: *value = (desc.flags & 0x20000000U) ? 1 : 0; break;
    default: return sql_post_error(statement->last, "S1091", "ODB930030");
  }
  if (column->flags & bind_flag::unsupported) {
    (void)sql_post_error(statement->last, "S1004", "ODB930032");
    result = sql_rc::with_info;
  }
  return result;
}

namespace {

// An argument of a catalog call: an empty text is none.
std::optional<std::string> catalog_text(STR text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The catalog calls, which only ODBC sources answer: the driver's result set becomes the
// statement's, described, its columns bound, as a statement executed directly.
int catalog_call(SQLSTMT* statement, const CatalogRequest& request) {
  if (!live(statement)) return sql_rc::invalid_handle;
  statement->last.clear();
  const std::shared_ptr<SQLCONN> connection = connection_of(*statement);
  OdbcSource* odbc = connection && connection->state == 3 ? odbc_of(*connection) : nullptr;
  if (!odbc) return sql_post_error(statement->last, "S1C00", "ODB930072");
  if (refuse_executing(*statement) != 0) return sql_rc::error;
  if (statement->state == 4) return sql_post_error(statement->last, "24000", "ODB930007");
  int error = 0;
  if (statement->cursor_open && statement->cursor != 0) {
    connection->backend->close(statement->cursor, error);
    statement->cursor = 0;
    statement->cursor_open = false;
  }
  std::int16_t number = 0;
  connection->backend->open(connection->logon_key, std::nullopt, number, error);
  if (error != 0) return sql_post_error_ex(statement->last, "S1000", "ODB930027", 0, -1);
  statement->cursor = number;
  statement->cursor_open = true;
  forget_rows(*statement);
  if (odbc->catalog(statement->cursor, request) == sql_rc::error)
    return sql_post_error_ex(statement->last, "S1000", "ODB930027", 0, -1);
  statement->flags |= stmt_flag::prepared | stmt_flag::class_query | stmt_flag::direct;
  statement->statement_class = statement_class::query;
  statement->markers = 0;
  if (describe(*statement, *connection) != 0 || bind_odbc_columns(*statement, *odbc) != 0)
    return sql_rc::error;
  statement->executed = true;
  statement->state = 3;
  return sql_rc::success;
}

using CatalogCall = CatalogRequest::Call;

}  // namespace

int ZESQLGetTypeInfo(SQLSTMT* statement, int sql_type) {
  CatalogRequest request;
  request.which = CatalogCall::type_info;
  request.sql_type = sql_type;
  return catalog_call(statement, request);
}

int ZESQLTables(SQLSTMT* statement, STR qualifier, STR owner, STR name, STR type) {
  return catalog_call(statement, {CatalogCall::tables, catalog_text(qualifier), catalog_text(owner),
                                  catalog_text(name), catalog_text(type)});
}

int ZESQLColumns(SQLSTMT* statement, STR qualifier, STR owner, STR table, STR column) {
  return catalog_call(statement, {CatalogCall::columns, catalog_text(qualifier), catalog_text(owner),
                                  catalog_text(table), catalog_text(column)});
}

int ZESQLSpecialColumns(SQLSTMT* statement, int kind, STR qualifier, STR owner, STR table, int scope,
                        int nullable) {
  CatalogRequest request{CatalogCall::special_columns, catalog_text(qualifier), catalog_text(owner),
                         catalog_text(table), std::nullopt};
  request.kind = kind;
  request.scope = scope;
  request.nullable = nullable;
  return catalog_call(statement, request);
}

int ZESQLStatistics(SQLSTMT* statement, STR qualifier, STR owner, STR table, int unique, int accuracy) {
  CatalogRequest request{CatalogCall::statistics, catalog_text(qualifier), catalog_text(owner),
                         catalog_text(table), std::nullopt};
  request.unique = unique;
  request.accuracy = accuracy;
  return catalog_call(statement, request);
}

int sql_server_cancel(SQLSTMT& statement) {
  if (statement.cursor == 0) return sql_rc::success;
  int error = 0;
  if (SqlBackend* backend = backend_of(statement)) backend->cancel(statement.cursor, error);
  if (error != 0 && !(statement.flags & stmt_flag::released)) return server_error(statement, error);
  forget_rows(statement);
  return sql_rc::success;
}

int sql_server_close(SQLSTMT& statement) {
  if (statement.cursor == 0) return sql_rc::success;
  int error = 0;
  if (SqlBackend* backend = backend_of(statement)) backend->close(statement.cursor, error);
  if (error != 0) return server_error(statement, error);
  statement.cursor = 0;
  statement.cursor_open = false;
  statement.executed = false;
  statement.params_defined = false;
  statement.flags &= ~(stmt_flag::prepared | stmt_flag::has_columns | stmt_flag::described);
  forget_rows(statement);
  return sql_rc::success;
}

bool sql_var_is_bound(const VAR* first, const VAR* last) {
  const auto inside = [&](const VAR* v) { return v && v >= first && v <= last; };
  for (const std::shared_ptr<SQLENV>& environment : sql_environment_list())
    for (const std::shared_ptr<SQLCONN>& connection : environment->connections)
      for (const std::shared_ptr<SQLSTMT>& statement : connection->statements) {
        for (const SQLCOLUMN& c : statement->columns)
          if ((c.flags & bind_flag::bound) && inside(c.variable)) return true;
        for (const SQLPARAM& p : statement->params)
          if ((p.flags & bind_flag::bound) && inside(p.variable)) return true;
      }
  return false;
}

namespace {

int highest_bound_column(const SQLSTMT& statement) {
  int highest = 0;
  for (const SQLCOLUMN& column : statement.columns)
    if (column.flags & bind_flag::bound) highest = std::max(highest, column.number);
  return highest;
}

}  // namespace

int sql_stmt_unbind(SQLSTMT& statement, BindList list, const VAR* variable, bool keep) {
  if (list == BindList::columns) {
    const auto column = std::find_if(
        statement.columns.begin(), statement.columns.end(),
        [&](const SQLCOLUMN& c) { return (c.flags & bind_flag::bound) && c.variable == variable; });
    if (column == statement.columns.end()) return -1;
    column->release = nullptr;
    if (keep) return 0;
    column->variable = nullptr;
    column->flags = (column->flags & ~bind_flag::bound) | bind_flag::unbound;
    statement.bound_columns = std::max(0, statement.bound_columns - 1);
    statement.highest_bound = highest_bound_column(statement);
    return 0;
  }
  const auto param = std::find_if(statement.params.begin(), statement.params.end(),
                                  [&](const SQLPARAM& p) { return bound(p) && p.variable == variable; });
  if (param == statement.params.end()) return -1;
  param->release = nullptr;
  if (keep) return 0;
  if (param->kind == 1 || param->kind == 2) statement.inputs = std::max(0, statement.inputs - 1);
  if (param->kind == 2 || param->kind == 4) statement.outputs = std::max(0, statement.outputs - 1);
  param->variable = nullptr;
  param->flags = bind_flag::unbound;
  return 0;
}

void sql_unbind(SQLSTMT& statement, bool columns, bool params) {
  if (columns) {
    for (SQLCOLUMN& column : statement.columns) {
      if (!(column.flags & bind_flag::bound)) continue;
      if (column.release) column.release(column.release_argument);
      column.flags = (column.flags & ~bind_flag::bound) | bind_flag::unbound;
      column.variable = nullptr;
      column.release = nullptr;
    }
    statement.bound_columns = 0;
    statement.highest_bound = 0;
  }
  if (params) {
    for (SQLPARAM& param : statement.params) {
      if (!bound(param)) continue;
      if (param.release) param.release(param.release_argument);
      param.flags = bind_flag::unbound;
      param.variable = nullptr;
      param.release = nullptr;
    }
    statement.inputs = statement.outputs = 0;
    statement.params_defined = false;
  }
}

}  // namespace kestrune
