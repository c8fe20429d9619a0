#pragma once
// The SQL client's handles: environments, connections under an environment and statements under
// a connection. Program variables hold them (`VarType::sql_handle`); a copied variable is one more
// holder, and the handle is released when its last holder lets go. A freed handle is dead (its tag
// is 0): every call on it gives `sql_rc::invalid_handle`, and nothing of it is read again.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/var.h"
#include "sqlclient/config.h"

namespace kestrune {

/// Results of the client calls.
namespace sql_rc {
inline constexpr int success = 0, with_info = 1, no_data = 100, error = -1, invalid_handle = -2;
}

enum class handle_tag : int { dead = 0, environment = 21, connection = 32, statement = 43 };

/// One diagnostic of a handle.
struct SQLDIAG {
  std::string sqlstate;  // five characters
  int native = 0;        // the server's error number, or a program's code
  int transport = 0;     // an error of the remote-call layer; -3103 a failed network connect
  std::string id;        // "ODB930027": the message of the client's own diagnostics
  std::optional<std::string> text;
};
using diag_list = std::deque<SQLDIAG>;

struct SQLENV;
struct SQLCONN;
struct SQLSTMT;

/// What the three kinds share: the tag, the state, the holders and the two diagnostic lists.
struct sql_handle : VarHandle, std::enable_shared_from_this<sql_handle> {
  handle_tag tag = handle_tag::dead;
  int state = 0;
  int holders = 0;  // variables that hold it
  diag_list last;   // of the last call
  diag_list user;   // posted by the program
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;
  bool alive(handle_tag expected) const { return tag == expected; }
};

/// Kinds of connection, and the back end each calls.
enum class connection_kind { none, in_process, remote, odbc };

/// Bits of `SQLCONN::mode`.
namespace conn_mode {
inline constexpr std::uint32_t engine = 0x4000000, odbc = 0x8000000, kestrune = 0x1000000,
                               morvesk = 0x2000000;
inline constexpr std::uint32_t executing = 0x80000000, send_logon_values = 0x40000000;
inline constexpr std::uint32_t tx_open = 0x40000, autocommit = 0x20000, dropping = 0x10000;
inline constexpr std::uint32_t initial = 0x40280000;
}  // namespace conn_mode

struct SQLENV : sql_handle {
  bool next_is_local = false;  // the next connection is the local one
  std::vector<std::shared_ptr<SQLCONN>> connections;
};

/// The server a connection talks to: the engine in this process, another process's engine, or an
/// ODBC data source. Each call gives 0, or -1 after a diagnostic on the handle it was given.
class sql_backend {
 public:
  virtual ~sql_backend() = default;
  virtual connection_kind kind() const = 0;
  virtual int connect(SQLCONN& connection) = 0;
  virtual int disconnect(SQLCONN& connection) = 0;
  /// Closes the statement's result; `drop` closes its server cursor too.
  virtual int close_statement(SQLSTMT& statement, bool drop) = 0;
  /// The server's text of its error `native` for cursor `cursor` (0: none), and the number of
  /// the message after it (0: none). 0, or -1 when the text cannot be had.
  virtual int error_text(int cursor, int native, std::string& text, int& next) = 0;
};

struct SQLCONN : sql_handle {
  bool local = false;      // the process's own connection to its engine
  bool this_host = false;  // the source's host is this machine
  std::uint32_t mode = conn_mode::initial;
  connection_kind kind = connection_kind::none;
  std::string os_user, os_password;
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
  std::unique_ptr<sql_backend> backend;  // set at connect
  std::vector<std::shared_ptr<SQLSTMT>> statements;
  int logon_key = 0;
  int server_pid = 0, server_version = 0, server_revision = 0;
  int tx_nesting = 0, isolation = 0, next_isolation = 0;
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

struct SQLSTMT : sql_handle {
  std::uint32_t flags = 0;
  int cursor = 0;  // the server cursor's number
  std::int64_t row_count = 0;
  std::string text;
  std::string cursor_name;
  int current_row = -1;
  int param_rows = 1;
  std::weak_ptr<SQLCONN> connection;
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
sql_handle* handle_of(const VAR& variable);
/// Makes `variable` a holder of `handle`.
void hold_handle(VAR& variable, const std::shared_ptr<sql_handle>& handle);

/// The connected connections of every environment, at most 15: {source, DBMSTYPE, host}.
struct connection_entry {
  std::string source, dbms_type, host;
};
std::vector<connection_entry> sql_list_connections();

/// Forgets every environment of the process (its end).
void sql_client_reset();

}  // namespace kestrune
