// The engine in this process, reached through the SQL call layer; the engine of another process,
// reached through the remote SQL procedures. ODBC sources have a back end of their own
// (`odbc_source.h`).

#include "sqlclient/backend.h"

#include <algorithm>
#include <deque>
#include <span>
#include <utility>

#include "nls/session/session.h"
#include "os/process/login_name.h"
#include "rpc/connection.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"
#include "sqlapi/calls/server.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/odbc_source.h"
#include "sqlclient/remote_procedures.h"
#include "sqlclient/statement.h"

namespace kestrune {

namespace {

// The bytes `c` in `text`, counted without a branch a byte.
std::size_t count_of(STR text, char c) {
  std::size_t found = 0;
  for (const char b : text) found += static_cast<std::size_t>(b == c);
  return found;
}

// Four digits packed one a nibble: 0xA100 is 10100.
int decimal_version(int packed) {
  return ((packed >> 12) & 0xF) * 1000 + ((packed >> 8) & 0xF) * 100 + ((packed >> 4) & 0xF) * 10 +
         (packed & 0xF);
}

// The engine of this process: the process is logged on already, so log-on only hands out a key.
class InProcessBackend final : public SqlBackend {
 public:
  ConnectionKind kind() const override { return ConnectionKind::in_process; }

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
    if (NLSon && ISZEapislave == 0) {
      int answer = 0;
      (void)LS_SQConnectOptsp(sql_caller::in_process, 1005, 0, "NONE", answer);
    }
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

  void open(int key, std::optional<STR> name, std::int16_t& cursor, int& error) override {
    LS_SQOpenp(sql_caller::in_process, key, name, cursor, error);
  }
  void associate(int cursor, STR text, std::int16_t& markers, int& error, int& statement_class) override {
    LS_SQAssociatep(sql_caller::in_process, cursor, text, markers, error, statement_class);
  }
  void define(int cursor, int parameter, int kind, int client_type, int sql_type, int precision, int scale,
              int& error) override {
    LS_SQDefinep(sql_caller::in_process, cursor, parameter, kind, client_type, sql_type, precision, scale,
                 error);
  }
  void bind(int cursor, int parameter, STR value, int& error) override {
    LS_SQBindp(sql_caller::in_process, cursor, parameter, value, error);
  }
  void exec(int cursor, int level, std::int64_t& count, int& isolation, int& result) override {
    LS_SQExecp(sql_caller::in_process, cursor, level, count, isolation, result);
  }
  void def_bind_exec(int cursor, int level, int rows, int values, int define, STR header, STR data,
                     std::int16_t& failing_param, std::int16_t& param_row, std::int64_t& count,
                     int& isolation, int& result) override {
    LS_SQDefBindExecp(sql_caller::in_process, cursor, level, rows, values, define, header, data,
                      failing_param, param_row, count, isolation, result);
  }
  void fetch(int cursor, std::int64_t buffer_size, int column_limit, SqlRowBuffer& rows, std::int16_t& count,
             int& isolation, int& error) override {
    SqlFetchResult out;
    LS_SQFetchp(sql_caller::in_process, cursor, buffer_size, column_limit, out, count, isolation, error);
    if (error != 0) return;
    // One copy: the layer's buffers are reused by the next fetch of any cursor.
    rows.data.assign(out.data);
    rows.index.assign(out.header.begin(), out.header.end());
  }
  void describe(int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& count, int& error) override {
    LS_SQnDescribep(sql_caller::in_process, cursor, columns, count, error);
  }
  void out_params(int cursor, int& count, std::vector<std::string>& values) override {
    LS_SQOutParamsp(sql_caller::in_process, cursor, count, values);
  }
  void close(int cursor, int& error) override { LS_SQClosep(sql_caller::in_process, cursor, error); }
  void cancel(int cursor, int& error) override { LS_SQCancelp(sql_caller::in_process, cursor, error); }
  int connect_options(int option, int option_flags, STR text, int& answer) override {
    return LS_SQConnectOptsp(sql_caller::in_process, option, option_flags, text, answer);
  }
  void get_info(int type, std::string& text, int buffer_size, int& length, int& error) override {
    LS_SQGetInfop(sql_caller::in_process, type, text, buffer_size, length, error);
  }
  // The process's own transactions are the engine's: nothing is sent for them.
  void commit(int, std::int16_t&, int& error) override { error = 0; }
  void rollback(int, std::int16_t&, int& error) override { error = 0; }
  void begin(int, int, std::int16_t&, int& error) override { error = 0; }
};

// The engine of another process or host, over one RPC connection. A failed exchange leaves its
// status for `take_failure`; after a lost connection every call fails with that status at once.
class RemoteBackend final : public SqlBackend {
 public:
  ~RemoteBackend() override { drop_link(); }

  ConnectionKind kind() const override { return ConnectionKind::remote; }

  int connect(SQLCONN& connection) override {
    link_.engine_source = true;
    link_.euro_code = connection.euro_code;
    std::string address = connection.net.host;
    if (connection.net.network == network_kind::lan)
      address = address == "localhost" ? ".:LAN" : address + ":LAN";
    static const bool initialised = [] {
      (void)rpc_initialise();
      return true;
    }();
    (void)initialised;
    int status = 0;
    link_.connection = rpc_open(address, connection.net.service, status);
    if (link_.connection == 0) {
      if (status < 81001) return sql_post_error_ex(connection.last, "08001", "ODB930021", -3103, status);
      return sql_post_error_ex(connection.last, "08001", "ODB930021", status, 0);
    }
    // On this machine the log-on is the process's own user, known to the server without a password.
    std::string user, password;
    if (connection.this_host) {
      user = os::login_name().value_or("");
    } else {
      user = !connection.os_user.empty() ? connection.os_user : connection.profile.user_name;
      password = connection.os_password;
    }
    SqlrpcLogonValues values;
    values.send = connection.mode & conn_mode::send_logon_values;
    values.have = !connection.logon_key_text.empty();
    values.text12 = connection.logon_key_text;
    values.text24 = connection.logon_extra;
    values.number = connection.logon_flags >> 4;
    values.option_1019 = connection.logon_text;
    values.option_1020 = connection.logon_flags;
    std::int16_t key = 0;
    int flags = (connection.mode & conn_mode::option_1002) ? 1 : 0;
    int error = 0, pid = 0, version = 0, fourth = 0, revision = 0;
    status = RPC_SQLogon(link_, user, password, connection.account, key, flags, error, pid, version, fourth,
                         revision, values);
    if (status != 0) {
      if (status < 930001)
        (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id, status,
                                0);
      else
        (void)sql_post_error(connection.last, "08001", "ODB930021");
      drop_link();
      return sql_rc::error;
    }
    if (error != 0) {
      (void)sql_post_error_text(connection.last, "S1000", "ODB930027", 0, error, server_text(error));
      drop_link();
      return sql_rc::error;
    }
    connection.logon_key = key;
    connection.server_pid = pid;
    connection.server_version = decimal_version(version);
    connection.server_revision = revision;
    // The server may change the flag of option 1002.
    if (flags & 1)
      connection.mode |= conn_mode::option_1002;
    else
      connection.mode &= ~conn_mode::option_1002;
    return send_connect_options(connection);
  }

  int disconnect(SQLCONN& connection) override {
    if (link_.connection != 0) {
      int error = 0;
      (void)RPC_SQLogoff(link_, connection.logon_key, error);
    }
    drop_link();
    return 0;
  }

  int close_statement(SQLSTMT& statement, bool drop) override {
    return drop ? sql_server_close(statement) : sql_server_cancel(statement);
  }

  int error_text(int cursor, int native, std::string& text, int& next) override {
    int number = 0;
    if (RPC_SQErrorMessage(link_, cursor, native, text, number, next) != 0) return -1;
    return number == 100 ? -1 : 0;
  }

  void open(int key, std::optional<STR> name, std::int16_t& cursor, int& error) override {
    note(RPC_SQOpen(link_, key, name.value_or(STR()), cursor, error), error);
  }
  void associate(int cursor, STR text, std::int16_t& markers, int& error, int& statement_class) override {
    note(RPC_SQAssociate(link_, cursor, text, markers, error, statement_class), error);
  }
  void define(int cursor, int parameter, int kind, int client_type, int sql_type, int precision, int scale,
              int& error) override {
    note(RPC_SQDefine(link_, cursor, parameter, kind, client_type, sql_type, precision, scale, error), error);
  }
  void bind(int cursor, int parameter, STR value, int& error) override {
    // The values are staged until the last call sends them: each is kept until then.
    if (parameter == 1) staged_.clear();
    if (parameter > 0) {
      staged_.emplace_back(value);
      value = staged_.back();
    }
    note(RPC_SQBind(link_, cursor, parameter, value, error), error);
    if (parameter < 0) staged_.clear();
  }
  void exec(int cursor, int level, std::int64_t& count, int& isolation, int& result) override {
    note(RPC_SQExec(link_, cursor, level, count, isolation, result), result);
  }
  void def_bind_exec(int cursor, int level, int rows, int values, int define, STR header, STR data,
                     std::int16_t& failing_param, std::int16_t& param_row, std::int64_t& count,
                     int& isolation, int& result) override {
    std::vector<std::uint32_t> words(header.size() / 4);
    std::copy_n(header.data(), words.size() * 4, reinterpret_cast<char*>(words.data()));
    note(RPC_SQDefBindExec(link_, cursor, level, rows, values, define, words, data, failing_param, param_row,
                           count, isolation, result),
         result);
  }
  void fetch(int cursor, std::int64_t buffer_size, int column_limit, SqlRowBuffer& rows, std::int16_t& count,
             int& isolation, int& error) override {
    SqlrpcRows out;
    const int limited = static_cast<int>(std::clamp<std::int64_t>(buffer_size, 0, sql_fetch_buffer_limit));
    if (note(RPC_SQFetch(link_, cursor, limited, column_limit, out, count, isolation, error), error)) return;
    if (error != 0 || count <= 0) return;
    widen(out, count, rows);
  }
  void describe(int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& count, int& error) override {
    note(RPC_SQnDescribe(link_, cursor, columns, count, error), error);
  }
  void out_params(int cursor, int& count, std::vector<std::string>& values) override {
    int ignored = 0;
    if (note(RPC_SQOutParams(link_, cursor, count, values), ignored)) values.clear();
  }
  void close(int cursor, int& error) override { note(RPC_SQClose(link_, cursor, error), error); }
  void cancel(int cursor, int& error) override { note(RPC_SQCancel(link_, cursor, error), error); }
  int connect_options(int option, int option_flags, STR text, int& answer) override {
    answer = 0;
    const int status = RPC_SQConnectOpts(link_, option, option_flags, text, answer);
    if (status == 0) return answer == 0 ? 0 : -1;
    failure_ = status;
    return status;
  }
  void get_info(int type, std::string& text, int buffer_size, int& length, int& error) override {
    note(RPC_SQGetInfo(link_, type, text, buffer_size, length, error), error);
  }
  void commit(int key, std::int16_t& isolation, int& error) override {
    note(RPC_SQCommit(link_, key, isolation, error), error);
  }
  void rollback(int key, std::int16_t& isolation, int& error) override {
    note(RPC_SQRollback(link_, key, isolation, error), error);
  }
  void begin(int key, int level, std::int16_t& isolation, int& error) override {
    note(RPC_SQTXBegin(link_, key, level, isolation, error), error);
  }

  int take_failure() override { return std::exchange(failure_, 0); }

 private:
  // Keeps a failed exchange's status, and stands it in for the call's error so that the caller
  // stops; true when the exchange failed.
  bool note(int status, int& error) {
    if (status == 0) return false;
    failure_ = status;
    error = status;
    return true;
  }

  void drop_link() {
    if (link_.connection != 0) (void)rpc_close(link_.connection);
    link_.connection = 0;
  }

  // The options a new connection sends: its empty-value rule; a sibling engine's server also the
  // options set on the connection; without a host program serving the calls, no map of the
  // server's; then the locale names set on it.
  int send_connect_options(SQLCONN& connection) {
    const bool morvesk = connection.mode & conn_mode::morvesk;
    const bool takes = morvesk || connection.server_version == 0 || connection.server_version > 9300;
    if (!takes) return 0;
    int answer = 0;
    if (connect_options(1003, connection.empty_null, {}, answer) != 0) {
      const int status = take_failure();
      (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id,
                              status != 0 ? status : answer, 0);
      return refused_at_connect(connection);
    }
    if (morvesk) {
      const int option_1002 = (connection.mode & conn_mode::option_1002) ? 1 : 0;
      const std::pair<int, int> options[] = {{1023, connection.vchar_empty},
                                             {1025, connection.option_1025},
                                             {1002, option_1002},
                                             {101, connection.option_101}};
      for (const auto& [option, value] : options) {
        if (value == 0) continue;
        answer = 0;
        if (connect_options(option, value, {}, answer) == 0) continue;
        if (take_failure() != 0 || answer == 0) {
          (void)sql_post_error_ex(connection.last, "S1000", "ODB930027", 0, answer);
          return refused_at_connect(connection);
        }
        // The server's text is asked for now: the connection does not stay.
        (void)sql_post_error_text(connection.last, "S1000", "ODB930027", 0, answer, server_text(answer));
        return refused_at_connect(connection);
      }
    }
    if (!morvesk && connection.server_version >= 1 && connection.server_version <= 9320) return 0;
    if (NLSon && ISZEapislave == 0) {
      // Its answer does not matter.
      answer = 0;
      (void)connect_options(1005, 0, "NONE", answer);
      (void)take_failure();
    }
    if (!connection.send_nls_options) return 0;
    for (std::size_t i = 0; i < connection.locale_names.size(); ++i) {
      if (connection.locale_names[i].empty()) continue;
      answer = 0;
      if (connect_options(1007 + static_cast<int>(i), 0, connection.locale_names[i], answer) == 0) continue;
      const int status = take_failure();
      switch (answer) {
        case 930077: (void)sql_post_error(connection.last, "IM960", "ODB930077"); break;
        case 930078: (void)sql_post_error(connection.last, "IM961", "ODB930078"); break;
        case 930079: (void)sql_post_error(connection.last, "IM962", "ODB930079"); break;
        default:
          if (status != 0)
            (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id,
                                    status, 0);
          else
            (void)sql_post_error(connection.last, "IM967", "ODB930084");
      }
      return 0;
    }
    return 0;
  }

  // The server's text of its error `error`, without its line end.
  std::string server_text(int error) {
    std::string text;
    int number = 0, next = 0;
    if (RPC_SQErrorMessage(link_, 0, error, text, number, next) != 0 || number == 100)
      text = "Unable to retrieve server error text";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // A connection refused after its log-on: logged off and closed, so that its server ends.
  int refused_at_connect(SQLCONN& connection) {
    if (link_.connection != 0) {
      int error = 0;
      (void)RPC_SQLogoff(link_, connection.logon_key, error);
    }
    drop_link();
    return sql_rc::error;
  }

  // The narrow rows, one length a row with its columns between field marks, as the wide entries
  // of the row buffer: {offset, length, values} for each column of each row. A row of fewer
  // columns than the widest is given empty ones, so that every row has as many entries.
  static void widen(const SqlrpcRows& out, int count, SqlRowBuffer& rows) {
    rows.data.assign(out.data);
    const STR data = rows.data;
    const std::span<const std::uint32_t> lengths(out.header.data() + 4, static_cast<std::size_t>(count));
    std::size_t columns = 0, at = 0;
    for (const std::uint32_t length : lengths) {
      const STR row = data.substr(at, length);
      columns = std::max(columns, count_of(row, '\xFE') + 1);
      at += length;
    }
    rows.index.assign(out.header.begin(), out.header.begin() + 4);
    rows.index.reserve(4 + columns * lengths.size() * 3);
    at = 0;
    for (const std::uint32_t length : lengths) {
      const std::size_t end = at + length;
      std::size_t from = at;
      for (std::size_t taken = 0; taken < columns; ++taken) {
        if (from > end) {
          rows.index.insert(rows.index.end(), {static_cast<std::uint32_t>(end), 0, 1});
          continue;
        }
        const std::size_t mark = data.substr(0, end).find('\xFE', from);
        const std::size_t stop = mark == STR::npos ? end : mark;
        const STR value = data.substr(from, stop - from);
        rows.index.push_back(static_cast<std::uint32_t>(from));
        rows.index.push_back(static_cast<std::uint32_t>(value.size()));
        rows.index.push_back(static_cast<std::uint32_t>(count_of(value, '\xFD') + 1));
        from = stop + 1;
      }
      at = end;
    }
    rows.index[3] = static_cast<std::uint32_t>(columns * lengths.size());
  }

  SqlrpcLink link_;
  std::deque<std::string> staged_;
  int failure_ = 0;
};

}  // namespace

std::unique_ptr<SqlBackend> make_backend(ConnectionKind kind) {
  if (kind == ConnectionKind::in_process) return std::make_unique<InProcessBackend>();
  if (kind == ConnectionKind::remote) return std::make_unique<RemoteBackend>();
  if (kind == ConnectionKind::odbc) return make_odbc_backend();
  return nullptr;
}

}  // namespace kestrune
