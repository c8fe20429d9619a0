// The back end of a connection to an ODBC data source: ODBC 2 calls on the connection's own
// environment and connection handles, and one statement handle for each cursor the client opens.

#include <algorithm>
#include <cctype>
#include <map>

#include "sqlapi/cursors/prepare.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/odbc/odbc_driver.h"
#include "sqlclient/odbc_source.h"
#include "sqlclient/statement.h"

namespace kestrune {

namespace {

static_assert(sizeof(SQLLEN) == sizeof(std::int64_t), "lengths are kept as 64-bit words");

constexpr std::size_t column_name_size = 128;
constexpr std::size_t driver_text_size = 1024;

SQLCHAR* text_of(std::string& text) { return reinterpret_cast<SQLCHAR*>(text.data()); }

// An argument text of a catalog call: none when absent.
SQLCHAR* optional_text(std::optional<std::string>& text) { return text ? text_of(*text) : nullptr; }
SQLSMALLINT optional_length(const std::optional<std::string>& text) {
  return text ? static_cast<SQLSMALLINT>(text->size()) : 0;
}

// Whether a statement text calls a procedure: its first word, up to a blank or a tab.
bool calls_procedure(STR text) {
  const std::size_t end = text.find_first_of(" \t");
  std::string word(text.substr(0, end));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "CALL" || word == "{CALL" || word == "EXEC" || word == "{EXEC" || word == "EXECUTE" ||
         word == "{EXECUTE";
}

int result_of(SQLRETURN result) {
  switch (result) {
    case SQL_SUCCESS: return sql_rc::success;
    case SQL_SUCCESS_WITH_INFO: return sql_rc::with_info;
    case SQL_NO_DATA: return sql_rc::no_data;
    default: return sql_rc::error;
  }
}

class OdbcBackend final : public SqlBackend, public OdbcSource {
 public:
  ~OdbcBackend() override { release(); }

  ConnectionKind kind() const override { return ConnectionKind::odbc; }
  OdbcSource* odbc() override { return this; }

  int connect(SQLCONN& connection) override {
    calls_ = odbc::driver_manager();
    if (!calls_ || !odbc::succeeded(calls_->SQLAllocEnv(&environment_)) ||
        !odbc::succeeded(calls_->SQLAllocConnect(environment_, &connection_))) {
      release();
      return sql_post_error_text(connection.last, "IM976", "ODB930071", 0, 0,
                                 "Data source name not found, or ODBC is not installed on the system");
    }
    const SQLRETURN result =
        calls_->SQLConnect(connection_, text_of(connection.source), SQL_NTS, text_of(connection.os_user),
                           SQL_NTS, text_of(connection.os_password), SQL_NTS);
    if (!odbc::succeeded(result)) {
      // The back end goes with the failed connection: the driver's text is taken now.
      std::string text;
      (void)read_driver_text(SQL_NULL_HSTMT, text);
      release();
      return sql_post_error_text(connection.last, "S1000", "ODB930027", 0, -1, text);
    }
    connected_ = true;
    SQLUINTEGER mask = 0, level = 0;
    (void)calls_->SQLGetInfo(connection_, SQL_TXN_ISOLATION_OPTION, &mask, sizeof mask, nullptr);
    (void)calls_->SQLGetInfo(connection_, SQL_DEFAULT_TXN_ISOLATION, &level, sizeof level, nullptr);
    isolation_levels_ = static_cast<int>(mask);
    default_isolation_ = static_cast<int>(level);
    return result_of(result);
  }

  int disconnect(SQLCONN& connection) override {
    for (auto& [number, cursor] : cursors_) (void)calls_->SQLFreeStmt(cursor.handle, SQL_DROP);
    cursors_.clear();
    if (!connected_) return sql_rc::success;
    if (!odbc::succeeded(calls_->SQLDisconnect(connection_))) {
      std::string text;
      (void)read_driver_text(SQL_NULL_HSTMT, text);
      return sql_post_error_text(connection.last, "S1000", "ODB930027", 0, -1, text);
    }
    connected_ = false;
    return sql_rc::success;
  }

  int close_statement(SQLSTMT& statement, bool drop) override {
    return drop ? sql_server_close(statement) : sql_server_cancel(statement);
  }

  int error_text(int cursor, int, std::string& text, int& next) override {
    next = 0;
    return read_driver_text(statement_handle(cursor), text);
  }

  void open(int, std::optional<STR>, std::int16_t& cursor, int& error) override {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!odbc::succeeded(calls_->SQLAllocStmt(connection_, &handle))) {
      error = -1;
      return;
    }
    while (cursors_.contains(next_cursor_) || next_cursor_ == 0) ++next_cursor_;
    cursors_[next_cursor_].handle = handle;
    cursor = static_cast<std::int16_t>(next_cursor_++);
    error = 0;
  }

  void associate(int cursor, STR text, std::int16_t& markers, int& error, int& statement_class) override {
    SQLHSTMT handle = statement_handle(cursor);
    std::string copy(text);
    if (!odbc::succeeded(calls_->SQLPrepare(handle, text_of(copy), static_cast<SQLINTEGER>(copy.size())))) {
      error = -1;
      return;
    }
    error = 0;
    SQLSMALLINT count = 0;
    if (!odbc::succeeded(calls_->SQLNumParams(handle, &count))) {
      markers = -1;  // the driver cannot count them: the bound parameters are taken instead
    } else {
      markers = count;
      if (count == 0) (void)calls_->SQLFreeStmt(handle, SQL_RESET_PARAMS);
    }
    SQLSMALLINT columns = 0;
    if (calls_procedure(text))
      statement_class = statement_class::procedure;
    else if (odbc::succeeded(calls_->SQLNumResultCols(handle, &columns)) && columns > 0)
      statement_class = statement_class::query;
    else
      statement_class = statement_class::change;
  }

  // The driver reads its parameters from their buffers: nothing is defined or sent apart.
  void define(int, int, int, int, int, int, int, int& error) override { error = 0; }
  void bind(int, int, STR, int& error) override { error = 0; }

  void exec(int cursor, int, std::int64_t& count, int&, int& result) override {
    SQLHSTMT handle = statement_handle(cursor);
    const SQLRETURN executed = calls_->SQLExecute(handle);
    count = 0;
    if (executed == SQL_NO_DATA) {
      result = 0;
      return;
    }
    if (!odbc::succeeded(executed)) {
      result = -1;
      return;
    }
    SQLLEN rows = 0;
    if (odbc::succeeded(calls_->SQLRowCount(handle, &rows))) count = rows;
    result = 0;
  }

  void def_bind_exec(int, int, int, int, int, STR, STR, std::int16_t&, std::int16_t&, std::int64_t&, int&,
                     int& result) override {
    result = -1;
  }
  void fetch(int, std::int64_t, int, SqlRowBuffer&, std::int16_t&, int&, int& error) override { error = -1; }

  void describe(int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& count, int& error) override {
    SQLHSTMT handle = statement_handle(cursor);
    columns.clear();
    SQLSMALLINT found = 0;
    if (!odbc::succeeded(calls_->SQLNumResultCols(handle, &found))) {
      error = -1;
      return;
    }
    for (SQLUSMALLINT number = 1; number <= found; ++number) {
      SQCOLDESC& desc = columns.emplace_back();
      const auto number_of = [&](SQLUSMALLINT attribute, std::int32_t& into) {
        SQLLEN value = 0;
        const SQLRETURN r = calls_->SQLColAttributes(handle, number, attribute, nullptr, 0, nullptr, &value);
        into = static_cast<std::int32_t>(value);
        return odbc::succeeded(r);
      };
      std::string name(column_name_size, '\0');
      SQLSMALLINT length = 0;
      const bool ok = number_of(SQL_COLUMN_DISPLAY_SIZE, desc.display_size) &&
                      number_of(SQL_COLUMN_PRECISION, desc.precision) &&
                      number_of(SQL_COLUMN_SCALE, desc.scale) && number_of(SQL_COLUMN_TYPE, desc.sql_type) &&
                      odbc::succeeded(calls_->SQLColAttributes(handle, number, SQL_COLUMN_NAME, name.data(),
                                                               column_name_size, &length, nullptr)) &&
                      number_of(SQL_COLUMN_LENGTH, desc.octet_length) &&
                      number_of(SQL_COLUMN_NULLABLE, desc.nullable);
      if (!ok) {
        error = -1;
        return;
      }
      name.resize(std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), column_name_size - 1));
      desc.name = std::move(name);
    }
    count = found;
    error = 0;
  }

  void out_params(int, int& count, std::vector<std::string>& values) override {
    count = 0;
    values.clear();
  }

  void close(int cursor, int& error) override {
    const auto found = cursors_.find(cursor);
    error = 0;
    if (found == cursors_.end()) return;
    if (!odbc::succeeded(calls_->SQLFreeStmt(found->second.handle, SQL_DROP))) error = -1;
    cursors_.erase(found);
  }

  void cancel(int cursor, int& error) override {
    error = odbc::succeeded(calls_->SQLFreeStmt(statement_handle(cursor), SQL_CLOSE)) ? 0 : -1;
  }

  int connect_options(int, int, STR, int& answer) override { return answer = -1; }
  void get_info(int, std::string&, int, int&, int& error) override { error = -1; }

  void commit(int, std::int16_t&, int& error) override { error = transact(SQL_COMMIT); }
  void rollback(int, std::int16_t&, int& error) override { error = transact(SQL_ROLLBACK); }

  // A client transaction: the engine's level as ODBC's, or the driver's default when it does
  // not support that one; then autocommit off.
  void begin(int, int level, std::int16_t&, int& error) override {
    int wanted = odbc_isolation::read_committed;
    if (level == 1) wanted = odbc_isolation::read_uncommitted;
    if (level == 3) wanted = odbc_isolation::repeatable_read;
    if (level == 4) wanted = odbc_isolation::serializable;
    if (!(isolation_levels_ & wanted)) wanted = default_isolation_;
    error = 0;
    if (wanted != 0 && !odbc::succeeded(calls_->SQLSetConnectOption(connection_, SQL_TXN_ISOLATION, wanted)))
      error = -1;
    else if (!odbc::succeeded(calls_->SQLSetConnectOption(connection_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)))
      error = -1;
  }

  // The calls of an ODBC source.

  int bind_parameter(int cursor, SQLPARAM& param) override {
    SQLSMALLINT host_type = SQL_C_CHAR;
    if ((param.sql_type == SQL_BINARY || param.sql_type == SQL_VARBINARY ||
         param.sql_type == SQL_LONGVARBINARY) &&
        param.precision == param.element_size)
      host_type = SQL_C_BINARY;
    if (param.sql_type == SQL_WCHAR || param.sql_type == SQL_WVARCHAR || param.sql_type == SQL_WLONGVARCHAR)
      host_type = SQL_C_WCHAR;
    return result_of(calls_->SQLBindParameter(
        statement_handle(cursor), static_cast<SQLUSMALLINT>(param.number),
        static_cast<SQLSMALLINT>(param.kind), host_type, static_cast<SQLSMALLINT>(param.sql_type),
        static_cast<SQLULEN>(std::max(param.precision, 0)), static_cast<SQLSMALLINT>(param.scale),
        param.odbc_values.data(), param.element_size, reinterpret_cast<SQLLEN*>(param.odbc_lengths.data())));
  }

  int reset_parameters(int cursor) override {
    return result_of(calls_->SQLFreeStmt(statement_handle(cursor), SQL_RESET_PARAMS));
  }

  int parameter_rows(int cursor, int rows) override {
    const auto found = cursors_.find(cursor);
    if (found == cursors_.end()) return sql_rc::error;
    return result_of(calls_->SQLParamOptions(found->second.handle, static_cast<SQLULEN>(rows),
                                             &found->second.parameter_row));
  }

  int bind_column(int cursor, SQLCOLUMN& column, bool binary) override {
    const SQLLEN room = static_cast<SQLLEN>(column.odbc_buffer.size());
    return result_of(calls_->SQLBindCol(statement_handle(cursor), static_cast<SQLUSMALLINT>(column.number),
                                        binary ? SQL_C_BINARY : SQL_C_CHAR, column.odbc_buffer.data(), room,
                                        reinterpret_cast<SQLLEN*>(&column.odbc_indicator)));
  }

  int unbind_columns(int cursor) override {
    return result_of(calls_->SQLFreeStmt(statement_handle(cursor), SQL_UNBIND));
  }

  int fetch_row(int cursor) override { return result_of(calls_->SQLFetch(statement_handle(cursor))); }

  int column_attribute(int cursor, int column, int attribute, std::string& text, int size,
                       std::int64_t& number) override {
    std::string buffer(static_cast<std::size_t>(std::max(size, 1)), '\0');
    SQLSMALLINT length = 0;
    SQLLEN value = 0;
    const SQLRETURN result = calls_->SQLColAttributes(
        statement_handle(cursor), static_cast<SQLUSMALLINT>(column), static_cast<SQLUSMALLINT>(attribute),
        buffer.data(), static_cast<SQLSMALLINT>(buffer.size()), &length, &value);
    if (odbc::succeeded(result)) {
      buffer.resize(std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), buffer.size() - 1));
      text = std::move(buffer);
      number = value;
    }
    return result_of(result);
  }

  int information(int type, int kind, std::string& text, int size, std::int64_t& number) override {
    SQLSMALLINT length = 0;
    SQLRETURN result = SQL_ERROR;
    if (kind == 2) {
      SQLUSMALLINT value = 0;
      result =
          calls_->SQLGetInfo(connection_, static_cast<SQLUSMALLINT>(type), &value, sizeof value, &length);
      number = value;
    } else if (kind == 3) {
      SQLUINTEGER value = 0;
      result =
          calls_->SQLGetInfo(connection_, static_cast<SQLUSMALLINT>(type), &value, sizeof value, &length);
      number = value;
    } else {
      std::string buffer(static_cast<std::size_t>(std::max(size, 1)), '\0');
      std::copy_n(text.begin(), std::min(text.size(), buffer.size()), buffer.begin());
      result = calls_->SQLGetInfo(connection_, static_cast<SQLUSMALLINT>(type), buffer.data(),
                                  static_cast<SQLSMALLINT>(buffer.size()), &length);
      if (odbc::succeeded(result)) {
        buffer.resize(std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), buffer.size() - 1));
        text = std::move(buffer);
      }
    }
    return result_of(result);
  }

  int set_option(int option, std::int64_t value, std::optional<STR> text) override {
    std::string copy(text.value_or(STR()));
    const SQLULEN given = text ? reinterpret_cast<SQLULEN>(copy.c_str()) : static_cast<SQLULEN>(value);
    return result_of(calls_->SQLSetConnectOption(connection_, static_cast<SQLUSMALLINT>(option), given));
  }

  int catalog(int cursor, const CatalogRequest& request) override {
    CatalogRequest r = request;
    SQLHSTMT handle = statement_handle(cursor);
    using Call = CatalogRequest::Call;
    SQLRETURN result = SQL_ERROR;
    switch (r.which) {
      case Call::type_info:
        result = calls_->SQLGetTypeInfo(handle, static_cast<SQLSMALLINT>(r.sql_type));
        break;
      case Call::tables:
        result = calls_->SQLTables(handle, optional_text(r.qualifier), optional_length(r.qualifier),
                                   optional_text(r.owner), optional_length(r.owner), optional_text(r.name),
                                   optional_length(r.name), optional_text(r.type_or_column),
                                   optional_length(r.type_or_column));
        break;
      case Call::columns:
        result = calls_->SQLColumns(handle, optional_text(r.qualifier), optional_length(r.qualifier),
                                    optional_text(r.owner), optional_length(r.owner), optional_text(r.name),
                                    optional_length(r.name), optional_text(r.type_or_column),
                                    optional_length(r.type_or_column));
        break;
      case Call::special_columns:
        result = calls_->SQLSpecialColumns(
            handle, static_cast<SQLUSMALLINT>(r.kind), optional_text(r.qualifier),
            optional_length(r.qualifier), optional_text(r.owner), optional_length(r.owner),
            optional_text(r.name), optional_length(r.name), static_cast<SQLUSMALLINT>(r.scope),
            static_cast<SQLUSMALLINT>(r.nullable));
        break;
      case Call::statistics:
        result = calls_->SQLStatistics(
            handle, optional_text(r.qualifier), optional_length(r.qualifier), optional_text(r.owner),
            optional_length(r.owner), optional_text(r.name), optional_length(r.name),
            static_cast<SQLUSMALLINT>(r.unique), static_cast<SQLUSMALLINT>(r.accuracy));
        break;
    }
    return result_of(result);
  }

  int isolation_levels() const override { return isolation_levels_; }
  int default_isolation() const override { return default_isolation_; }

 private:
  struct CursorState {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    SQLULEN parameter_row = 0;  // the driver's counter of parameter rows done
  };

  SQLHSTMT statement_handle(int cursor) const {
    const auto found = cursors_.find(cursor);
    return found == cursors_.end() ? SQL_NULL_HSTMT : found->second.handle;
  }

  int transact(SQLUSMALLINT operation) {
    return odbc::succeeded(calls_->SQLTransact(environment_, connection_, operation)) ? 0 : -1;
  }

  // The driver's next message about the statement, else about the connection: 0, or 100 when
  // the driver has none.
  int read_driver_text(SQLHSTMT statement, std::string& text) {
    if (!calls_ || !environment_) return sql_rc::no_data;
    for (SQLHSTMT handle : {statement, SQLHSTMT{SQL_NULL_HSTMT}}) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      std::string message(driver_text_size, '\0');
      SQLSMALLINT length = 0;
      const SQLRETURN result =
          calls_->SQLError(environment_, connection_, handle, state, &native, text_of(message),
                           static_cast<SQLSMALLINT>(message.size()), &length);
      if (odbc::succeeded(result)) {
        message.resize(std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), message.size() - 1));
        text = std::move(message);
        return sql_rc::success;
      }
      if (handle == SQL_NULL_HSTMT) break;
    }
    return sql_rc::no_data;
  }

  void release() {
    if (!calls_) return;
    for (auto& [number, cursor] : cursors_) (void)calls_->SQLFreeStmt(cursor.handle, SQL_DROP);
    cursors_.clear();
    if (connected_) (void)calls_->SQLDisconnect(connection_);
    connected_ = false;
    if (connection_) (void)calls_->SQLFreeConnect(connection_);
    if (environment_) (void)calls_->SQLFreeEnv(environment_);
    connection_ = SQL_NULL_HDBC;
    environment_ = SQL_NULL_HENV;
  }

  const odbc::DriverManager* calls_ = nullptr;
  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::map<int, CursorState> cursors_;
  int next_cursor_ = 1;
  int isolation_levels_ = 0, default_isolation_ = 0;
};

}  // namespace

std::unique_ptr<SqlBackend> make_odbc_backend() { return std::make_unique<OdbcBackend>(); }

}  // namespace kestrune
