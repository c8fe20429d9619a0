// The engine in this process, reached through the SQL call layer; and the kinds this client
// refuses to connect to.

#include "sqlclient/backend.h"

#include "sqlapi/calls.h"
#include "sqlapi/pointers.h"
#include "sqlapi/server.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/statement.h"

namespace kestrune {

namespace {

// The engine of this process: the process is logged on already, so log-on only hands out a key.
class in_process_backend final : public sql_backend {
 public:
  connection_kind kind() const override { return connection_kind::in_process; }

  int connect(SQLCONN& connection) override {
    sql_server_pointers_init();
    std::int16_t connection_number = 0;
    LS_SQConnectp(0, connection_number);
    std::int16_t key = 0;
    int error = 0, pid = 0, version = 0;
    LS_SQLogonp(sql_caller::in_process, connection.os_user, std::nullopt, std::nullopt, key, 0, error, pid,
                version, 0);
    if (error != 0) return sql_post_error_ex(connection.last, "08001", "ODB930021", 0, error);
    connection.logon_key = key;
    connection.server_pid = pid;
    connection.server_version = decimal_version(version);
    connection.server_revision = 0;
    return 0;
  }

  int disconnect(SQLCONN& connection) override {
    int error = 0;
    LS_SQLogoffp(sql_caller::in_process, connection.logon_key, error);
    LS_SQDisconnectp();
    return 0;
  }

  int close_statement(SQLSTMT& statement, bool drop) override {
    return drop ? sql_server_close(statement) : sql_server_cancel(statement);
  }

  int error_text(int cursor, int native, std::string& text, int& next) override {
    const int number = LS_SQErrorMessagep(sql_caller::in_process, cursor, native, text, next);
    return number == 100 ? -1 : 0;
  }

 private:
  // Four digits packed one a nibble: 0xA100 is 10100.
  static int decimal_version(int packed) {
    return ((packed >> 12) & 0xF) * 1000 + ((packed >> 8) & 0xF) * 100 + ((packed >> 4) & 0xF) * 10 +
           (packed & 0xF);
  }
};

// A kind this client cannot reach: its connect is refused with the kind's own diagnostic.
class refused_backend final : public sql_backend {
 public:
  explicit refused_backend(connection_kind kind) : kind_(kind) {}
  connection_kind kind() const override { return kind_; }
  int connect(SQLCONN& connection) override {
    if (kind_ == connection_kind::odbc)
      return sql_post_error_text(connection.last, "IM976", "ODB930071", 0, 0,
                                 "Data source name not found, or ODBC is not installed on the system");
    return sql_post_error(connection.last, "08001", "ODB930021");
  }
  int disconnect(SQLCONN& connection) override {
    return sql_post_error(connection.last, "IM984", "ODB930060");
  }
  int close_statement(SQLSTMT&, bool) override { return 0; }
  int error_text(int, int, std::string&, int&) override { return -1; }

 private:
  connection_kind kind_;
};

}  // namespace

std::unique_ptr<sql_backend> make_backend(connection_kind kind) {
  if (kind == connection_kind::in_process) return std::make_unique<in_process_backend>();
  return std::make_unique<refused_backend>(kind);
}

}  // namespace kestrune
