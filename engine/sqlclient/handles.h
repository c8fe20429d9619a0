#pragma once
// The SQL client's handles: environments, connections under an environment and statements under
// a connection. Program variables hold them (`VarType::SqlHandle`); a copied variable is one more
// holder, and the handle is released when its last holder lets go. A freed handle is dead (its tag
// is 0): every call on it gives `sql_rc::invalid_handle`, and nothing of it is read again.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/values/var.h"
#include "sqlapi/calls/column_desc.h"
#include "sqlclient/config.h"

namespace kestrune {

/// Results of the client calls.
namespace sql_rc {
inline constexpr int success = 0, with_info = 1, no_data = 100, error = -1, invalid_handle = -2;
}

enum class HandleTag : int { dead = 0, environment = 21, connection = 32, statement = 43 };

/// One diagnostic of a handle.
struct SQLDIAG {
  std::string sqlstate;  // five characters
  int native = 0;        // the server's error number, or a program's code
  int transport = 0;     // an error of the remote-call layer; -3103 a failed network connect
  std::string id;        // "ODB930027": the message of the client's own diagnostics
  std::optional<std::string> text;
};
using DiagList = std::deque<SQLDIAG>;

struct SQLENV;
struct SQLCONN;
struct SQLSTMT;

/// What the three kinds share: the tag, the state, the holders and the two diagnostic lists.
struct SqlHandle : VarHandle, std::enable_shared_from_this<SqlHandle> {
  HandleTag tag = HandleTag::dead;
  int state = 0;
  int holders = 0;  // variables that hold it
  DiagList last;    // of the last call
  DiagList user;    // posted by the program
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;
  bool alive(HandleTag expected) const { return tag == expected; }
};

/// Kinds of connection, and the back end each calls.
enum class ConnectionKind { none, in_process, remote, odbc };

/// Bits of `SQLCONN::mode`.
namespace conn_mode {
inline constexpr std::uint32_t engine = 0x4000000, odbc = 0x8000000, kestrune = 0x1000000,
                               morvesk = 0x2000000;
inline constexpr std::uint32_t executing = 0x80000000, send_logon_values = 0x40000000,
                               option_1002 = 0x10000000;
inline constexpr std::uint32_t tx_open = 0x40000, autocommit = 0x20000, dropping = 0x10000;
inline constexpr std::uint32_t initial = 0x40280000;
}  // namespace conn_mode

struct SQLENV : SqlHandle {
  bool next_is_local = false;  // the next connection is the local one
  std::vector<std::shared_ptr<SQLCONN>> connections;
};

struct SqlRowBuffer;
class OdbcSource;

/// The calls of the SQL call layer, made on the connection's server: each has the arguments of
/// the layer's call of that name, less the caller word. A call whose exchange with another
/// process failed writes none of its outputs and leaves its status to `take_failure`.
class SqlBackend {
 public:
  virtual ~SqlBackend() = default;
  virtual ConnectionKind kind() const = 0;
  virtual int connect(SQLCONN& connection) = 0;
  virtual int disconnect(SQLCONN& connection) = 0;
  /// Closes the statement's result; `drop` closes its server cursor too.
  virtual int close_statement(SQLSTMT& statement, bool drop) = 0;
  /// The server's text of its error `native` for cursor `cursor` (0: none), and the number of
  /// the message after it (0: none). 0, or -1 when the text cannot be had.
  virtual int error_text(int cursor, int native, std::string& text, int& next) = 0;

  virtual void open(int key, std::optional<STR> name, std::int16_t& cursor, int& error) = 0;
  virtual void associate(int cursor, STR text, std::int16_t& markers, int& error, int& statement_class) = 0;
  virtual void define(int cursor, int parameter, int kind, int client_type, int sql_type, int precision,
                      int scale, int& error) = 0;
  virtual void bind(int cursor, int parameter, STR value, int& error) = 0;
  virtual void exec(int cursor, int level, std::int64_t& count, int& isolation, int& result) = 0;
  /// `header` as the call layer takes it: 32-bit words in the process's order.
  virtual void def_bind_exec(int cursor, int level, int rows, int values, int define, STR header, STR data,
                             std::int16_t& failing_param, std::int16_t& param_row, std::int64_t& count,
                             int& isolation, int& result) = 0;
  /// Fills `rows` with the fetched rows in the wide layout: {offset, length, values} for each
  /// column of each row after the four header words.
  virtual void fetch(int cursor, std::int64_t buffer_size, int column_limit, SqlRowBuffer& rows,
                     std::int16_t& count, int& isolation, int& error) = 0;
  virtual void describe(int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& count, int& error) = 0;
  virtual void out_params(int cursor, int& count, std::vector<std::string>& values) = 0;
  virtual void close(int cursor, int& error) = 0;
  virtual void cancel(int cursor, int& error) = 0;
  /// 0, -1 after an error, 1 after a warning.
  virtual int connect_options(int option, int option_flags, STR text, int& answer) = 0;
  virtual void get_info(int type, std::string& text, int buffer_size, int& length, int& error) = 0;
  virtual void commit(int key, std::int16_t& isolation, int& error) = 0;
  virtual void rollback(int key, std::int16_t& isolation, int& error) = 0;
  virtual void begin(int key, int level, std::int16_t& isolation, int& error) = 0;
  /// The status of the last failed exchange with the server (0: none), taken once.
  virtual int take_failure() { return 0; }
  /// The calls that only an ODBC source has; null for the engine's back ends.
  virtual OdbcSource* odbc() { return nullptr; }
};

struct SQLCONN : SqlHandle {
  bool local = false;      // the process's own connection to its engine
  bool this_host = false;  // the source's host is this machine
  std::uint32_t mode = conn_mode::initial;
  ConnectionKind kind = ConnectionKind::none;
  std::string os_user, os_password;
  std::string account;  // a remote log-on's: the user argument of the connect, else the source's ACCOUNT
  std::string source, dbms_type;
  std::string host;
  DSNPROFILE profile;
  DSNNETINFO net;
  bool remote = false;                                  // the server is another process
  std::vector<std::pair<int, std::string>> map_errors;  // a server error number and its SQLSTATE
  std::uint8_t euro_code = 128, vchar_empty = 0;
  bool date_form_overridden = false, date_prec_overridden = false;
  bool send_nls_options = false;
  std::weak_ptr<SQLENV> environment;
  std::unique_ptr<SqlBackend> backend;  // set at connect
  std::vector<std::shared_ptr<SQLSTMT>> statements;
  int logon_key = 0;
  int server_pid = 0, server_version = 0, server_revision = 0;
  int tx_nesting = 0, isolation = 0, next_isolation = 0;
  bool autocommit = true;         // option 102
  bool own_transactions = false;  // option 1004: the connection runs its own transactions
  // Options 997, 998 and 999: a lost fraction is a warning; numbers are formatted without
  // rounding; values without a precision take fixed defaults.
  bool fraction_warns = true, no_rounding = false, fixed_precisions = true;
  int empty_null = 0;  // option 1003
  int option_101 = 0, option_1025 = 0;
  std::string logon_text, logon_key_text, logon_extra;  // options 1019 and 1021
  int logon_flags = 0;
  std::string nls_map;
  std::array<std::string, 5> locale_names;
};

/// Bits of `SQLSTMT::flags`.
namespace stmt_flag {
inline constexpr std::uint32_t persistent = 0x80000000, class_change = 0x40000000, class_query = 0x20000000,
                               class_procedure = 0x10000000, has_columns = 0x8000000, described = 0x4000000,
                               direct = 0x2000000, prepared = 0x1000000, released = 0x100000,
                               param_arrays = 0x80000;
}

/// Bits of `SQLPARAM::flags` and `SQLCOLUMN::flags`.
namespace bind_flag {
inline constexpr std::uint32_t bound = 1, unbound = 2, kind_recorded = 4, input = 8, output = 16;
inline constexpr std::uint32_t described = 4, unsupported = 8, truncated = 16;
}  // namespace bind_flag

/// What a program's variable is released from when its binding goes.
using BindRelease = void (*)(void* argument);

/// One parameter marker of a statement.
struct SQLPARAM {
  int number = 0;
  std::uint32_t flags = bind_flag::unbound;
  VAR* variable = nullptr;  // with parameter arrays, row n's value is the n-th variable after it
  int sql_type = 0;
  int client_type = 0;
  std::string value;  // the converted value the server receives
  int kind = 1;       // 1 input, 2 input and output, 4 output
  int precision = 0, scale = 0;
  BindRelease release = nullptr;
  void* release_argument = nullptr;
  // On an ODBC connection the driver reads the values from buffers of the parameter's own: one
  // element a parameter row, and each row's length (-1 for the null value).
  int element_size = 0;
  std::vector<char> odbc_values;
  std::vector<std::int64_t> odbc_lengths;
};

/// One column of a statement's result, bound or described.
struct SQLCOLUMN {
  int number = 0;
  std::uint32_t flags = bind_flag::unbound;
  VAR* variable = nullptr;
  int sql_type = 0;
  int client_type = 0;
  STR value;  // the current row's value, in the statement's row buffer
  int values = 1;
  int value_size = 0, precision = 0;
  BindRelease release = nullptr;
  void* release_argument = nullptr;
  SQCOLDESC desc;
  // On an ODBC connection the driver fetches into the column's buffer (its value size, at most
  // 65534, and a terminator) and sets the indicator: the value's length, or -1 for the null value.
  std::vector<char> odbc_buffer;
  std::int64_t odbc_indicator = 0;
};

/// The rows of the last fetch of an engine connection's statement: the data, and for each row
/// and column {offset, length, values}.
struct SqlRowBuffer {
  std::string data;
  std::vector<std::uint32_t> index;
  int rows = 0, columns = 0;
  int next = 0;  // the row the next fetch takes
  bool more = false;
  bool filled = false;
};

struct SQLSTMT : SqlHandle {
  std::uint32_t flags = 0;
  int cursor = 0;  // the server cursor's number
  std::int64_t row_count = 0;
  std::string text;
  std::string cursor_name;
  int current_row = -1;
  int param_rows = 1;
  int param_row = 0;  // the parameter row being converted or sent
  std::weak_ptr<SQLCONN> connection;
  // The connection while a fetch converts its row into the bound columns, so that the
  // converter need not look it up for each column; null at any other time.
  SQLCONN* converting_on = nullptr;

  std::vector<SQLPARAM> params;    // by number
  std::vector<SQLCOLUMN> columns;  // by number
  int markers = 0, statement_class = 0, column_count = 0;
  int inputs = 0, outputs = 0, bound_columns = 0, highest_bound = 0;
  bool cursor_open = false, server_closed = false, params_defined = false, executed = false;
  bool at_end = false, executing = false;
  bool count_bound = false;         // the ODBC driver could not count the markers: the bound ones count
  bool odbc_columns_bound = false;  // the result columns are bound to the ODBC driver
  int exec_isolation = -1, exec_nesting = 0;
  SqlRowBuffer rows;
  std::vector<std::uint32_t> batch_index;  // the define-bind-execute blocks, kept between executes
  std::string batch_data;
};

/// Allocation and freeing. `holder` is the variable that receives or gives up the handle; null
/// for a caller that keeps the handle itself.
int ZESQLAllocEnv(std::shared_ptr<SQLENV>& environment, VAR* holder);
int ZESQLFreeEnv(SQLENV* environment, VAR* holder);
int ZESQLAllocConnect(SQLENV* environment, std::shared_ptr<SQLCONN>& connection, VAR* holder);
int ZESQLFreeConnect(SQLCONN* connection, VAR* holder);
int ZESQLAllocStmt(SQLCONN* connection, std::shared_ptr<SQLSTMT>& statement, VAR* holder);
/// `option`: 1 close, 2 drop, 3 unbind the columns, 4 reset the parameters.
int ZESQLFreeStmt(SQLSTMT* statement, int option, VAR* holder);
int ZESQLCancel(SQLSTMT* statement, VAR* holder);

namespace free_option {
inline constexpr int close = 1, drop = 2, unbind = 3, reset_params = 4;
}

/// The handle a variable holds, or null.
SqlHandle* handle_of(const VAR& variable);
/// Makes `variable` a holder of `handle`.
void hold_handle(VAR& variable, const std::shared_ptr<SqlHandle>& handle);

/// Prints on the terminal what the handle that `variable` holds is: an environment with its
/// connection count, a connection with its statement count when connected, a statement with its
/// text. Nothing for a variable that holds no live handle.
void sql_handle_print(const VAR& variable);

/// The connected connections of every environment, at most 15: {source, DBMSTYPE, host}.
struct ConnectionEntry {
  std::string source, dbms_type, host;
};
std::vector<ConnectionEntry> sql_list_connections();

/// The environments of the process, in allocation order.
const std::vector<std::shared_ptr<SQLENV>>& sql_environment_list();

/// Forgets every environment of the process (its end).
void sql_client_reset();

}  // namespace kestrune
