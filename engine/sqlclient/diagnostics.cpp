// Posting diagnostics, reading them back with their prefixes, and passing them to and from the
// call layer's error queue.

#include "sqlclient/diagnostics.h"

#include <fmt/format.h>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/cursors/cursor.h"

namespace kestrune {

namespace {

inline constexpr std::size_t user_diag_limit = 2048;

int number_after_prefix(STR id) {
  int number = 0;
  for (const char c : id.substr(std::min<std::size_t>(3, id.size()))) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return number;
}

SQLCONN* connection_of(SqlHandle& handle) {
  if (handle.tag == HandleTag::connection) return &static_cast<SQLCONN&>(handle);
  if (handle.tag == HandleTag::statement) return static_cast<SQLSTMT&>(handle).connection.lock().get();
  return nullptr;
}

bool is_engine(const SQLCONN* connection) { return connection && (connection->mode & conn_mode::engine); }

// The native code in base 36, five characters, as a sibling engine's SQLSTATE.
std::string base36_state(int native) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out(5, '0');
  unsigned value = static_cast<unsigned>(native);
  for (int i = 4; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value % 36];
    value /= 36;
  }
  return out;
}

// The server's text of its error `native`, asked of the connection's back end. `no_data`: an ODBC
// driver has no message left to give.
std::optional<std::string> server_text(SqlHandle& handle, SQLCONN* connection, int native, int& next,
                                       bool& no_data) {
  next = 0;
  no_data = false;
  if (!connection || !connection->backend) return std::nullopt;
  const int cursor = handle.tag == HandleTag::statement ? static_cast<SQLSTMT&>(handle).cursor : 0;
  std::string text;
  const int told = connection->backend->error_text(cursor, native, text, next);
  no_data = told == sql_rc::no_data && (connection->mode & conn_mode::odbc);
  if (told != 0) return std::nullopt;
  return text;
}

SqlHandle* chosen_handle(SQLENV* environment, SQLCONN* connection, SQLSTMT* statement) {
  if (statement) return statement;
  if (connection) return connection;
  return environment;
}

HandleTag expected_tag(SQLENV* environment, SQLCONN* connection, SQLSTMT* statement) {
  (void)environment;
  if (statement) return HandleTag::statement;
  if (connection) return HandleTag::connection;
  return HandleTag::environment;
}

}  // namespace

int sql_post_error(DiagList& list, STR sqlstate, STR id) {
  return sql_post_error_ex(list, sqlstate, id, 0, 0);
}

int sql_post_error_ex(DiagList& list, STR sqlstate, STR id, int transport, int native) {
  SQLDIAG diag;
  diag.sqlstate.assign(sqlstate);
  diag.id.assign(id);
  diag.transport = transport;
  diag.native = native;
  list.push_back(std::move(diag));
  return sql_rc::error;
}

int sql_post_error_text(DiagList& list, STR sqlstate, STR id, int transport, int native, STR text) {
  (void)sql_post_error_ex(list, sqlstate, id, transport, native);
  list.back().text.emplace(text);
  return sql_rc::error;
}

// A message's text without the line end the catalogue gives its last line.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == mark::field || text.back() == '\n')) text.pop_back();
  return text;
}

std::string readmsg_by_code(STR id) { return without_line_end(readmsg(number_after_prefix(id))); }

int ZESQLError(SQLENV* environment, SQLCONN* connection, SQLSTMT* statement, std::string& sqlstate,
               int& native, std::string& message, int size, int options) {
  sqlstate = "00000";
  native = 0;
  message.clear();
  SqlHandle* handle = chosen_handle(environment, connection, statement);
  if (!handle) return sql_rc::no_data;
  if (!handle->alive(expected_tag(environment, connection, statement))) return sql_rc::invalid_handle;
  DiagList* list = &handle->last;
  if (list->empty() && (options & diag_option::user_when_empty) && handle->tag == HandleTag::statement)
    list = &handle->user;
  if (list->empty()) return sql_rc::no_data;
  const SQLDIAG diag = std::move(list->front());
  list->pop_front();
  SQLCONN* owner = connection_of(*handle);
  const bool prefixes = !(options & diag_option::no_prefixes);
  std::string text = prefixes ? "[Ostrel][SQL Client]" : "";
  int native_out = 0;
  if (diag.native == 0 && diag.transport == 0) {
    text += diag.text ? *diag.text : readmsg_by_code(diag.id);
  } else if (diag.transport == 0) {
    native_out = diag.native;
    if (prefixes) text += "[" + (owner ? owner->dbms_type : std::string()) + "]";
    if (diag.text) {
      text += *diag.text;
    } else {
      int next = 0;
      bool no_data = false;
      const std::optional<std::string> told = server_text(*handle, owner, diag.native, next, no_data);
      if (no_data) return sql_rc::no_data;
      if (told) {
        text += without_line_end(*told);
        if (next != 0) (void)sql_post_error_ex(*list, "S1000", "ODB930027", 0, next);
      } else {
        native_out = 0;
        text += "Unable to retrieve server error text";
      }
    }
  } else if (diag.transport == -3103) {
    native_out = diag.native;
    if (prefixes)
      text += fmt::format("{} Connect error, subcode: {}", is_engine(owner) ? "[RPC]" : "[SequeLink]",
                          diag.native);
  } else {
    native_out = diag.transport;
    if (prefixes)
      text += fmt::format("{} error code = {}", is_engine(owner) ? "[RPC]" : "[SequeLink]", diag.transport);
  }
  sqlstate = diag.sqlstate;
  if (owner && (owner->mode & conn_mode::morvesk) && native_out != 0) {
    sqlstate = base36_state(native_out);
    native_out = 0;
  } else if (owner) {
    for (const auto& [number, state] : owner->map_errors)
      if (number == native_out && native_out != 0) {
        sqlstate = state;
        break;
      }
  }
  native = native_out;
  const std::size_t room = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
  const bool cut = text.size() > room;
  if (cut) text.resize(room);
  message = std::move(text);
  return cut ? sql_rc::with_info : sql_rc::success;
}

int sql_diag_set(SqlHandle* handle, int code, STR text) {
  if (!handle || handle->tag != HandleTag::statement) return 3;
  if (text.empty() || text.find(mark::field) != STR::npos || text.find(mark::value) != STR::npos) return 1;
  std::size_t used = text.size() + 10;
  for (const SQLDIAG& diag : handle->user) used += (diag.text ? diag.text->size() : 0) + 10;
  if (used > user_diag_limit) return 2;
  (void)sql_post_error_text(handle->user, "S1000", "ODB930027", 0, code, text);
  return 0;
}

std::string sql_diag_get(SqlHandle* handle, int options) {
  if (!handle) return {};
  std::string sqlstate, message;
  int native = 0;
  SQLENV* environment = handle->tag == HandleTag::environment ? static_cast<SQLENV*>(handle) : nullptr;
  SQLCONN* connection = handle->tag == HandleTag::connection ? static_cast<SQLCONN*>(handle) : nullptr;
  SQLSTMT* statement = handle->tag == HandleTag::statement ? static_cast<SQLSTMT*>(handle) : nullptr;
  if (!environment && !connection && !statement) return {};
  (void)ZESQLError(environment, connection, statement, sqlstate, native, message, 2048,
                   options | diag_option::user_when_empty);
  return message;
}

int sql_diag_clear(SqlHandle* handle) {
  if (!handle || handle->tag == HandleTag::dead) return -1;
  if (handle->last.empty() && handle->user.empty()) return 1;
  handle->last.clear();
  handle->user.clear();
  return 0;
}

int sql_diag_test(SqlHandle* handle) {
  if (!handle || handle->tag == HandleTag::dead) return -1;
  return handle->last.empty() && handle->user.empty() ? 0 : 1;
}

int sql_diag_merge(SQLSTMT& target, SQLSTMT& source) {
  if (source.last.empty() && source.user.empty()) return 0;
  if (&target == &source) return 1;
  SQCURSOR* cursor = CursorFind(source.cursor);
  for (SQLDIAG& diag : source.last) {
    if (diag.text || !cursor) continue;
    std::string text;
    int next = 0;
    if (ls_error_next(*cursor, text, next) != 0) diag.text = std::move(text);
  }
  for (DiagList* from : {&source.last, &source.user}) {
    for (SQLDIAG& diag : *from) target.last.push_back(std::move(diag));
    from->clear();
  }
  return 1;
}

int sql_diag_from_engine(SqlHandle& handle, int options) {
  SQCURSOR carrier;
  (void)ls_error_collect(carrier);
  bool first = true;
  for (;;) {
    std::string text;
    int next = 0;
    const int number = ls_error_next(carrier, text, next);
    if (number == 0 && carrier.error_count == 0 && text.empty()) break;
    if (number != 0 && (first || !(options & 1)))
      (void)sql_post_error_text(handle.last, "S1000", "ODB930027", 0, number, text);
    if (number != 0) first = false;
    if (next == 0) break;
  }
  return 0;
}

namespace {

// One diagnostic into the queue of the call under way; false when it does not fit.
bool queue_diagnostic(const SQLDIAG& diag) {
  std::string text;
  int number = diag.native;
  if (diag.text) {
    text = *diag.text;
  } else if (!diag.id.empty()) {
    text = readmsg_by_code(diag.id);
    number = number_after_prefix(diag.id);
  } else {
    text = without_line_end(readmsg(msg::sql_diag_no_message.number));
    number = msg::sql_diag_no_message.number;
  }
  const std::string record = fmt::format("{:06d}{}W{}{}", number, mark::value, mark::value, text);
  return ls_error_queue_put(record);
}

}  // namespace

int sql_diag_to_engine(SQLSTMT& statement, int options) {
  for (const int bit : {1, 2}) {
    if (!(options & bit)) continue;
    DiagList& list = bit == 1 ? statement.user : statement.last;
    while (!list.empty()) {
      if (sql_error_queue().in_flight > 0) {
        // A diagnostic that does not fit stays, with those after it.
        if (!queue_diagnostic(list.front())) return 0;
      } else {
        const SQLDIAG& diag = list.front();
        (void)warning(msg::sql_client_diagnostic, diag.text ? *diag.text : readmsg_by_code(diag.id));
      }
      list.pop_front();
    }
  }
  return 0;
}

std::string sqldiag_item(int condition, STR item) {
  if (condition < 0 || condition > 9) fatal(msg::sqldiag_condition, condition);
  if (condition == 0) {
    if (item == "NUMBER" || item == "ROW_COUNT") return "0";
    if (item == "MORE") return "N";
    if (item == "FUNCTION") return {};
    fatal(msg::sqldiag_item_unknown, item);
  }
  // No operation makes condition records.
  (void)warning(msg::sqldiag_condition, condition);
  return {};
}

}  // namespace kestrune
