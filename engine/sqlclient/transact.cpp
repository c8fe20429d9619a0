// Client transactions, connection options and information requests.

#include "sqlclient/transact.h"

#include <algorithm>

#include "base/numbers/number.h"
#include "interp/machine/level.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/odbc_source.h"
#include "sqlclient/statement.h"
#include "txn/transaction.h"
#include "txn/xa.h"

namespace kestrune {

namespace {

bool is_kestrune(const SQLCONN& connection) { return connection.mode & conn_mode::kestrune; }

bool is_morvesk(const SQLCONN& connection) { return connection.mode & conn_mode::morvesk; }

bool connected(const SQLCONN& connection) { return connection.state == 3; }

bool is_engine(const SQLCONN& connection) { return connection.mode & conn_mode::engine; }

OdbcSource* odbc_of(const SQLCONN& connection) {
  return connection.backend ? connection.backend->odbc() : nullptr;
}

// Whether the server of the connection takes connect options.
bool takes_options(const SQLCONN& connection) {
  return is_engine(connection) && (connection.server_version == 0 || is_morvesk(connection) ||
                                   (is_kestrune(connection) && connection.server_version > 9300));
}

// A call the ODBC driver refused: S1000 with native code -1, the driver keeping its own text.
int driver_refused(SQLCONN& connection, int result) {
  (void)sql_post_error_ex(connection.last, "S1000", "ODB930027", 0, -1);
  return result;
}

}  // namespace

namespace {

// A transaction call that failed on the server: the exchange's failure, or the server's error.
// The result for a failed exchange, else the one for an error number.
int transaction_failed(SQLCONN& connection, int error, int lost_result, int error_result) {
  if (const int status = connection.backend->take_failure(); status != 0) {
    (void)sql_post_error(connection.last, "08007", "ODB930038");
    (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id, status, 0);
    return lost_result;
  }
  (void)sql_post_error_ex(connection.last, "S1000", "ODB930027", 0, error);
  return error_result;
}

}  // namespace

int sql_client_mark_begin(SQLCONN& connection) {
  ++connection.tx_nesting;
  connection.mode |= conn_mode::tx_open;
  return sql_rc::success;
}

int sql_client_begin(SQLCONN& connection) {
  if (odbc_of(connection)) {
    // The driver begins at the engine's level in force.
    std::int16_t isolation = 0;
    int error = 0;
    connection.backend->begin(connection.logon_key, sql_isolation_in_force(), isolation, error);
    if (error != 0) return driver_refused(connection, 104);
    return sql_client_mark_begin(connection);
  }
  if (connection.kind == ConnectionKind::remote && connection.backend) {
    std::int16_t isolation = static_cast<std::int16_t>(connection.next_isolation);
    int error = 0;
    connection.backend->begin(connection.logon_key, connection.next_isolation, isolation, error);
    if (error != 0) return transaction_failed(connection, error, sql_rc::error, sql_rc::error);
    connection.isolation = isolation;
  }
  ++connection.tx_nesting;
  connection.mode |= conn_mode::tx_open;
  return sql_rc::success;
}

int sql_client_commit(SQLCONN& connection, bool commit) {
  if (connection.kind == ConnectionKind::none) {
    // A connection to no source has no transaction of its own to end.
    if (connection.profile.use_tgitx) return sql_post_error(connection.last, "IM984", "ODB930060");
    connection.mode &= ~conn_mode::tx_open;
    return sql_rc::success;
  }
  if (connection.tx_nesting <= 0) return sql_rc::success;
  if (OdbcSource* odbc = odbc_of(connection)) {
    std::int16_t isolation = 0;
    int error = 0;
    if (commit)
      connection.backend->commit(connection.logon_key, isolation, error);
    else
      connection.backend->rollback(connection.logon_key, isolation, error);
    if (error != 0) return driver_refused(connection, 104);
    // The outermost transaction's end gives the driver its autocommit back.
    if (connection.tx_nesting == 1 && odbc->set_option(102, 1, std::nullopt) == sql_rc::error)
      return driver_refused(connection, 104);
  } else if (connection.kind == ConnectionKind::remote && connection.backend) {
    std::int16_t isolation = 0;
    int error = 0;
    if (commit)
      connection.backend->commit(connection.logon_key, isolation, error);
    else
      connection.backend->rollback(connection.logon_key, isolation, error);
    if (error != 0) {
      const int result = transaction_failed(connection, error, 101, 104);
      if (result == 101 && !commit && --connection.tx_nesting == 0) connection.mode &= ~conn_mode::tx_open;
      return result;
    }
  }
  // The statements executed inside the ending transaction lose their results.
  for (const std::shared_ptr<SQLSTMT>& statement : connection.statements) {
    if (statement->exec_nesting != connection.tx_nesting || !(statement->flags & stmt_flag::prepared))
      continue;
    if (statement->state != 3 && statement->state != 4) continue;
    if (sql_server_cancel(*statement) != 0) continue;
    statement->state = (statement->flags & stmt_flag::direct) ? 1 : 2;
  }
  if (--connection.tx_nesting == 0) connection.mode &= ~conn_mode::tx_open;
  return sql_rc::success;
}

int ZESQLTransact(SQLENV* environment, SQLCONN* connection, int operation, bool own_too) {
  std::vector<SQLCONN*> concerned;
  if (connection) {
    if (!connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
    concerned.push_back(connection);
  } else {
    if (!environment || !environment->alive(HandleTag::environment)) return sql_rc::invalid_handle;
    if (environment->connections.empty()) return sql_post_error(environment->last, "08003", "ODB930003");
    for (const std::shared_ptr<SQLCONN>& each : environment->connections) concerned.push_back(each.get());
  }
  static constexpr int operations[] = {transact_op::commit,  transact_op::rollback, transact_op::begin,
                                       transact_op::begin_1, transact_op::begin_2,  transact_op::begin_3,
                                       transact_op::begin_4};
  if (std::find(std::begin(operations), std::end(operations), operation) == std::end(operations)) {
    for (SQLCONN* each : concerned) (void)sql_post_error(each->last, "S1012", "ODB930015");
    return sql_rc::error;
  }
  for (SQLCONN* each : concerned) {
    if (!connected(*each)) return sql_post_error(each->last, "08003", "ODB930003");
    if (each->mode & conn_mode::executing) return sql_post_error(each->last, "S1010", "ODB930011");
  }
  const bool ends = operation == transact_op::commit || operation == transact_op::rollback;
  if (ends) {
    int nesting = 0;
    for (const SQLCONN* each : concerned) nesting += each->tx_nesting;
    if (nesting == 0) return sql_rc::success;
  }
  int first_failure = 0;
  for (SQLCONN* each : concerned) {
    int result = 0;
    if (each->own_transactions) {
      // A connection that runs its own transactions (this engine's in another process, or an
      // ODBC driver's) takes part only when asked; a commit or rollback ends the one open and,
      // while autocommit is off, begins the next.
      if (!own_too) continue;
      result = ends ? sql_client_commit(*each, operation == transact_op::commit) : 0;
      if (result == 0 && (!ends || !each->autocommit)) result = sql_client_begin(*each);
    } else if (ends) {
      result = sql_client_commit(*each, operation == transact_op::commit);
    } else {
      switch (operation) {
        case transact_op::begin_1: each->next_isolation = 1; break;
        case transact_op::begin_2: each->next_isolation = 2; break;
        case transact_op::begin_3: each->next_isolation = 3; break;
        case transact_op::begin_4: each->next_isolation = 4; break;
        default: each->next_isolation = each->tx_nesting > 0 ? default_isolation : each->isolation; break;
      }
      result = sql_client_begin(*each);
    }
    if (result != 0 && first_failure == 0) first_failure = result;
  }
  return first_failure;
}

namespace {

int option_value_refused(SQLCONN& connection) {
  return sql_post_error(connection.last, "S1009", "ODB930036");
}

// An option sent to the engine; 0, or -1 after the diagnostic that fits the option.
int send_option(SQLCONN& connection, int option, int flags, STR text) {
  int answer = 0;
  const int result = connection.backend->connect_options(option, flags, text, answer);
  if (const int status = connection.backend->take_failure(); status != 0) {
    if (option == 1003 || option == 1025) {
      (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id, status,
                              0);
      return sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id, -1, 0);
    }
    (void)sql_post_error_ex(connection.last, connection.net.error_state, connection.net.error_id, status, 0);
    if (option == 101 || option == 102) return sql_post_error_ex(connection.last, "S1000", "ODB930027", 0, 0);
    return sql_rc::error;
  }
  if (result == 0 && answer == 0) return sql_rc::success;
  if (result == 1) return sql_rc::success;  // a default entry stood in for the name
  if (option >= 1006 && option <= 1012) {
    switch (answer) {
      case 930077: return sql_post_error(connection.last, "IM960", "ODB930077");
      case 930078: return sql_post_error(connection.last, "IM961", "ODB930078");
      case 930079: return sql_post_error(connection.last, "IM962", "ODB930079");
      default: return sql_post_error_ex(connection.last, "S1000", "ODB930027", answer != 0 ? answer : -1, 0);
    }
  }
  return sql_post_error_ex(connection.last, "S1000", "ODB930027", answer, 0);
}

bool zero_or_one(std::int32_t value) { return value == 0 || value == 1; }

// One call of `ZESQLSetConnectOption`.
struct OptionCall {
  int option;
  std::int32_t value;
  STR text;                   // the text given, or empty
  std::optional<STR> passed;  // as given, for an option the ODBC driver takes
};

// The commit or begin that switching a transaction mode runs: a refusal of the server comes
// after the call's own diagnostics as S1000 carrying the server's answer, and the mode stays.
int mode_transaction(SQLCONN& c, bool commit) {
  if (!commit) c.next_isolation = c.isolation;
  const int result = commit ? sql_client_commit(c, true) : sql_client_begin(c);
  if (result == 0) return sql_rc::success;
  const int answer = c.last.empty() ? 0 : c.last.back().native;
  return sql_post_error_ex(c.last, "S1000", "ODB930027", answer, 0);
}

int set_101(SQLCONN& c, const OptionCall& call) {
  c.option_101 = call.value;
  if (connected(c) && is_morvesk(c)) return send_option(c, 101, call.value, {});
  return sql_rc::success;
}

// Autocommit. A sibling engine's server keeps it itself; elsewhere it is the client's, for a
// connection that runs its own transactions: switching it on commits what is open, off begins.
int set_autocommit(SQLCONN& c, const OptionCall& call) {
  if (!zero_or_one(call.value)) return option_value_refused(c);
  if (!connected(c)) return sql_post_error(c.last, "08003", "ODB930003");
  const bool on = call.value == 1;
  if (is_morvesk(c)) {
    if (const int refused = send_option(c, 102, call.value, {}); refused != 0) return refused;
  } else {
    if (!c.own_transactions) return sql_post_error(c.last, "S1011", "ODB930076");
    if (on && !c.autocommit && c.tx_nesting > 0)
      if (const int failed = mode_transaction(c, true); failed != 0) return failed;
    if (!on && c.autocommit)
      if (const int failed = mode_transaction(c, false); failed != 0) return failed;
  }
  c.autocommit = on;
  return sql_rc::success;
}

int set_isolation(SQLCONN& c, const OptionCall& call) {
  static constexpr std::int32_t levels[] = {1, 2, 4, 8, 16};
  if (std::find(std::begin(levels), std::end(levels), call.value) == std::end(levels))
    return option_value_refused(c);
  if (!connected(c)) return sql_post_error(c.last, "08003", "ODB930003");
  if (is_morvesk(c)) return sql_post_error(c.last, "S1C00", "ODB930072");
  if (!c.own_transactions) return sql_post_error(c.last, "S1011", "ODB930076");
  if (OdbcSource* odbc = odbc_of(c)) {
    if (odbc->set_option(108, call.value, std::nullopt) == sql_rc::error)
      return driver_refused(c, sql_rc::error);
    return sql_rc::success;
  }
  if (c.autocommit) c.isolation = call.value;
  return sql_rc::success;
}

// Options 993 and 994 put a value of the connection's own in place of the profile's, which is
// kept once and comes back with 0 or an empty text.
template <class Value>
void override_profile(Value& current, Value& saved, bool& overridden, const std::optional<Value>& given) {
  if (given) {
    if (!overridden) saved = current;
    overridden = true;
    current = *given;
  } else if (overridden) {
    current = saved;
    overridden = false;
  }
}

int set_date_precision(SQLCONN& c, const OptionCall& call) {
  const std::optional<int> given = call.value != 0 ? std::optional<int>(call.value) : std::nullopt;
  override_profile(c.profile.date_prec, c.profile.saved_date_prec, c.date_prec_overridden, given);
  return sql_rc::success;
}

int set_date_form(SQLCONN& c, const OptionCall& call) {
  const std::optional<std::string> given =
      call.text.empty() ? std::nullopt : std::optional<std::string>(std::string(call.text));
  override_profile(c.profile.date_form, c.profile.saved_date_form, c.date_form_overridden, given);
  return sql_rc::success;
}

int set_credential(SQLCONN& c, const OptionCall& call) {
  (call.option == 995 ? c.os_password : c.os_user).assign(call.text.substr(0, 127));
  return sql_rc::success;
}

// Options 997, 998 and 999: flags of the conversions.
int set_conversion_flag(SQLCONN& c, const OptionCall& call) {
  if (!zero_or_one(call.value)) return option_value_refused(c);
  bool& flag = call.option == 997   ? c.fraction_warns
               : call.option == 998 ? c.no_rounding
                                    : c.fixed_precisions;
  flag = call.value == 1;
  return sql_rc::success;
}

int refuse_option(SQLCONN& c, const OptionCall&) { return sql_post_error(c.last, "S1092", "ODB930033"); }

int set_empty_null(SQLCONN& c, const OptionCall& call) {
  if (!zero_or_one(call.value)) return option_value_refused(c);
  c.empty_null = call.value;
  if (connected(c) && takes_options(c)) return send_option(c, 1003, call.value, {});
  return sql_rc::success;
}

// Own-transaction mode. Switching it on needs an ODBC driver, which takes autocommit back, or
// another process's engine; switching it off commits what is open.
int set_own_transactions(SQLCONN& c, const OptionCall& call) {
  if (!zero_or_one(call.value)) return option_value_refused(c);
  if (!connected(c)) return sql_post_error(c.last, "08003", "ODB930003");
  if (TX_active) return sql_post_error(c.last, "25000", "ODB930017");
  if (is_morvesk(c)) return sql_post_error(c.last, "S1C00", "ODB930072");
  if (call.value == 1 && odbc_of(c)) {
    if (odbc_of(c)->set_option(102, 1, std::nullopt) == sql_rc::error)
      return driver_refused(c, sql_rc::error);
  } else if (call.value == 1) {
    if (!c.remote) return sql_post_error(c.last, "S1011", "ODB930076");
    c.isolation = tx_process_isolation();
  } else if (c.tx_nesting > 0) {
    if (const int failed = mode_transaction(c, true); failed != 0) return failed;
  }
  c.own_transactions = call.value == 1;
  c.autocommit = true;
  return sql_rc::success;
}

// Options 1006 and 1012: the five locale category names at once.
int set_locale_names(SQLCONN& c, const OptionCall& call) {
  const STR given = call.text;
  if (call.option == 1012 && std::count(given.begin(), given.end(), '/') != 4)
    return sql_post_error(c.last, "IM966", "ODB930083");
  std::size_t at = 0;
  for (std::string& name : c.locale_names) {
    const std::size_t end = given.find_first_of(call.option == 1012 ? "/" : "/\xFE", at);
    name.assign(given.substr(at, end == STR::npos ? STR::npos : end - at));
    at = end == STR::npos ? given.size() : end + 1;
  }
  if (connected(c) && is_engine(c)) return send_option(c, call.option, 0, given);
  return sql_rc::success;
}

// Options 1007 to 1011: one locale category name, which an older server does not take.
int set_locale_name(SQLCONN& c, const OptionCall& call) {
  c.locale_names[call.option - 1007].assign(call.text);
  c.send_nls_options = true;
  if (!connected(c) || !is_engine(c)) return sql_rc::success;
  if (c.server_version == 0 || (is_kestrune(c) && c.server_version < 9321))
    return sql_post_error(c.last, "IM961", "ODB930078");
  return send_option(c, call.option, 0, call.text);
}

int set_logon_text(SQLCONN& c, const OptionCall& call) {
  c.logon_text.assign(call.text);
  return sql_rc::success;
}

int set_logon_flags(SQLCONN& c, const OptionCall& call) {
  if (call.value & 1)
    c.mode &= ~conn_mode::send_logon_values;
  else
    c.mode |= conn_mode::send_logon_values;
  c.logon_flags = call.value & 0xE;
  return sql_rc::success;
}

// Option 1021: a key of 12 characters, 24 more and a number, or nothing.
int set_logon_key(SQLCONN& c, const OptionCall& call) {
  const STR given = call.text;
  c.logon_flags &= 0xE;
  if (given.size() <= 36) {
    c.logon_key_text.clear();
    c.logon_extra.clear();
    return sql_rc::success;
  }
  c.logon_key_text.assign(given.substr(0, 12));
  c.logon_extra.assign(given.substr(12, 24));
  c.logon_flags |= static_cast<int>(stf(given.substr(36))) << 4;
  return sql_rc::success;
}

int set_1025(SQLCONN& c, const OptionCall& call) {
  const bool sent = connected(c) && is_morvesk(c);
  if (sent && !zero_or_one(call.value)) return option_value_refused(c);
  c.option_1025 = call.value;
  return sent ? send_option(c, 1025, call.value, {}) : sql_rc::success;
}

// Any option the engine does not know goes to an ODBC driver as it is.
int pass_to_driver(SQLCONN& c, const OptionCall& call) {
  if (!connected(c)) return sql_post_error(c.last, "08003", "ODB930003");
  OdbcSource* odbc = odbc_of(c);
  if (!odbc) return sql_post_error(c.last, "S1C00", "ODB930072");
  if (odbc->set_option(call.option, call.value, call.passed) == sql_rc::error)
    return driver_refused(c, sql_rc::error);
  return sql_rc::success;
}

struct OptionRule {
  int first, last;
  int (*set)(SQLCONN&, const OptionCall&);
};

constexpr OptionRule option_rules[] = {
    {101, 101, set_101},
    {102, 102, set_autocommit},
    {108, 108, set_isolation},
    {993, 993, set_date_precision},
    {994, 994, set_date_form},
    {995, 996, set_credential},
    {997, 999, set_conversion_flag},
    {1002, 1002, refuse_option},
    {1003, 1003, set_empty_null},
    {1004, 1004, set_own_transactions},
    {1005, 1005, refuse_option},
    {1006, 1006, set_locale_names},
    {1007, 1011, set_locale_name},
    {1012, 1012, set_locale_names},
    {1019, 1019, set_logon_text},
    {1020, 1020, set_logon_flags},
    {1021, 1021, set_logon_key},
    {1025, 1025, set_1025},
};

}  // namespace

int ZESQLSetConnectOption(SQLCONN* connection, int option, std::int32_t value, std::optional<STR> text) {
  if (!connection || !connection->alive(HandleTag::connection) ||
      (connection->state != 2 && connection->state != 3))
    return sql_rc::invalid_handle;
  const OptionCall call{option, value, text.value_or(STR()), text};
  for (const OptionRule& rule : option_rules)
    if (option >= rule.first && option <= rule.last) return rule.set(*connection, call);
  return pass_to_driver(*connection, call);
}

namespace {

// How an ODBC information type is answered: text, a 16-bit or a 32-bit number; 0 for a type
// that has none.
int odbc_info_kind(int type) {
  static constexpr int short_types[] = {0,  1,  9,  12, 15, 22, 23, 24, 28, 30, 31,  32,  33,  34,  35,
                                        46, 74, 75, 84, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114};
  static constexpr int text_types[] = {2,  6,  7,  10, 11, 13, 14, 17, 18, 19, 20, 21, 25, 27,  29,  36, 37,
                                       38, 39, 40, 41, 42, 45, 47, 73, 77, 87, 89, 90, 94, 103, 111, 113};
  const auto in = [type](const auto& types) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
  };
  if (in(short_types)) return info_kind::short_number;
  if (in(text_types)) return info_kind::text;
  if ((type >= 3 && type <= 5) || type == 8 || type == 26 || type == 43 || type == 44 ||
      (type >= 48 && type <= 114))
    return info_kind::long_number;
  return 0;
}

int odbc_information(SQLCONN& connection, int type, std::string& text, int size, int& kind,
                     std::int32_t& number) {
  if (type == 16) return sql_post_error(connection.last, "IM001", "ODB930014");
  const int answer_kind = odbc_info_kind(type);
  if (answer_kind == 0) return sql_post_error(connection.last, "S1096", "ODB930053");
  // Type 5 takes its value in the text buffer and gives it back there.
  const int asked_kind = type == 5 ? info_kind::text : answer_kind;
  std::int64_t answered = 0;
  const int result = odbc_of(connection)->information(type, asked_kind, text, size, answered);
  if (result == sql_rc::error) return driver_refused(connection, sql_rc::error);
  kind = answer_kind;
  number = static_cast<std::int32_t>(answered);
  return result;
}

}  // namespace

int ZESQLGetInfo(SQLCONN* connection, int type, std::string& text, int size, int& kind,
                 std::int32_t& number) {
  if (!connection || !connection->alive(HandleTag::connection)) return sql_rc::invalid_handle;
  connection->last.clear();
  kind = 0;
  number = 0;
  const bool engine_type = type >= 1005 && type <= 1018;
  // An ODBC source answers the ODBC types, the engine its own.
  const bool odbc_source_asked = (connection->mode & conn_mode::odbc) && !is_engine(*connection);
  if (engine_type == odbc_source_asked) return sql_post_error(connection->last, "S1C00", "ODB930072");
  if (!connected(*connection)) return sql_post_error(connection->last, "08003", "ODB930003");
  if (size < 0) return sql_post_error(connection->last, "S1090", "ODB930004");
  if (odbc_source_asked) return odbc_information(*connection, type, text, size, kind, number);
  if (type == 1006) return sql_post_error(connection->last, "S1096", "ODB930053");
  int length = 0, error = 0;
  connection->backend->get_info(type, text, size, length, error);
  if (const int status = connection->backend->take_failure(); status != 0)
    return sql_post_error_ex(connection->last, connection->net.error_state, connection->net.error_id, status,
                             0);
  kind = info_kind::text;
  if (error != 0) {
    (void)sql_post_error(connection->last, "IM960", "ODB930077");
    return sql_rc::with_info;
  }
  return sql_rc::success;
}

namespace {

// The branch of the engine's transaction that the client's connections are in.
struct XaState {
  XID current{};
  int depth = 0;
};
XaState& xa() {
  static XaState state;
  return state;
}

// Every connection of every environment, while the environments are held.
template <class Visit>
void each_connection(Visit visit) {
  const std::vector<std::shared_ptr<SQLENV>> environments = sql_environment_list();
  for (const std::shared_ptr<SQLENV>& environment : environments) {
    const std::vector<std::shared_ptr<SQLCONN>> connections = environment->connections;
    for (const std::shared_ptr<SQLCONN>& connection : connections) visit(*connection);
  }
}

// Whether the connection's client transactions follow the engine's.
bool follows_engine(const SQLCONN& connection) { return !connection.own_transactions; }

bool is_engine_source(const SQLCONN& connection) {
  return connection.kind == ConnectionKind::in_process || connection.kind == ConnectionKind::remote;
}

// An engine source takes part in the engine's transactions unless it runs its own, which a
// sibling engine's source cannot.
bool engine_takes_part(const SQLCONN& connection) {
  return is_engine_source(connection) &&
         ((connection.mode & conn_mode::morvesk) || follows_engine(connection));
}

}  // namespace

int sql_xa_start(XID* xid, int /*rmid*/, long /*flags*/) {
  int failed = 0;
  each_connection([&](SQLCONN& connection) {
    if (connection.kind == ConnectionKind::none) {
      // A connection to no source only counts the branch.
      ++connection.tx_nesting;
    } else if (engine_takes_part(connection) ||
               (connection.kind == ConnectionKind::odbc && follows_engine(connection))) {
      connection.next_isolation = sql_isolation_in_force();
      failed |= sql_client_begin(connection);
    }
    if (failed == 0 && follows_engine(connection)) connection.autocommit = false;
  });
  if (failed != 0) return failed;
  if (xid) xa().current = *xid;
  ++xa().depth;
  return xa_code::ok;
}

int sql_xa_end(XID* /*xid*/, int /*rmid*/, long /*flags*/) {
  bool took_part = false;
  const int depth = xa().depth;
  each_connection([&](SQLCONN& connection) {
    if (engine_takes_part(connection)) {
      took_part = true;
      if (depth <= 1) connection.autocommit = true;
      return;
    }
    if (is_engine_source(connection) || !follows_engine(connection)) return;
    connection.autocommit = true;
    if (connection.mode & conn_mode::tx_open)
      took_part = true;
    else if (connection.tx_nesting > 0)
      --connection.tx_nesting;
  });
  xa().current = XID{};
  if (xa().depth > 0) --xa().depth;
  return took_part ? xa_code::ok : xa_code::not_a_branch;
}

namespace {
// Whether the engine's commit or rollback ends the connection's client transaction.
bool ended_with_engine(const SQLCONN& connection) {
  if (connection.kind == ConnectionKind::none) return true;
  if (connection.kind == ConnectionKind::odbc) return follows_engine(connection);
  return engine_takes_part(connection);
}
}  // namespace

int sql_xa_commit(XID* /*xid*/, int /*rmid*/, long /*flags*/) {
  int result = 0;
  each_connection([&](SQLCONN& connection) {
    if (ended_with_engine(connection)) result |= sql_client_commit(connection, true);
  });
  return result;
}

int sql_xa_rollback(XID* /*xid*/, int /*rmid*/, long /*flags*/) {
  int result = 0;
  each_connection([&](SQLCONN& connection) {
    if (ended_with_engine(connection)) result |= sql_client_commit(connection, false);
  });
  return result;
}

int sql_client_init() {
  // A bound variable must not move under its statement.
  variables_bound = sql_var_is_bound;
  xa_switch_t manager;
  const char name[] = "ODBC_server";
  std::copy(std::begin(name), std::end(name), manager.name.begin());
  manager.xa_start = sql_xa_start;
  manager.xa_end = sql_xa_end;
  manager.xa_commit = sql_xa_commit;
  manager.xa_rollback = sql_xa_rollback;
  return tx_xa_register(manager);
}

}  // namespace kestrune
