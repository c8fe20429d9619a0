// Log-on, cursors of a log-on, connection options, server information and transactions.

#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/pointers.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "file/access/accounts.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/net_file.h"
#include "nls/session/locale.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/files/working_directory.h"
#include "os/process/process.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/session/logon.h"
#include "platform/terminal/terminal_type.h"
#include "query/model/sql_settings.h"
#include "rpc/connection.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/cursors/cursor.h"
#include "txn/transaction.h"

namespace kestrune {

void (*pzenetcrypt)(std::string& password) = Zenetcrypt;
int localsrv_connect_num = 0;

decltype(&LS_SQAssociate) LS_SQAssociatep = nullptr;
decltype(&LS_SQBind) LS_SQBindp = nullptr;
decltype(&LS_SQCancel) LS_SQCancelp = nullptr;
decltype(&LS_SQClose) LS_SQClosep = nullptr;
decltype(&LS_SQCommit) LS_SQCommitp = nullptr;
decltype(&LS_SQConnect) LS_SQConnectp = nullptr;
decltype(&LS_SQConnectOpts) LS_SQConnectOptsp = nullptr;
decltype(&LS_SQDefBindExec) LS_SQDefBindExecp = nullptr;
decltype(&LS_SQDefine) LS_SQDefinep = nullptr;
decltype(&LS_SQDisconnect) LS_SQDisconnectp = nullptr;
decltype(&LS_SQErrorMessage) LS_SQErrorMessagep = nullptr;
decltype(&LS_SQExec) LS_SQExecp = nullptr;
decltype(&LS_SQFetch) LS_SQFetchp = nullptr;
decltype(&LS_SQGetInfo) LS_SQGetInfop = nullptr;
decltype(&LS_SQLogoff) LS_SQLogoffp = nullptr;
decltype(&LS_SQLogon) LS_SQLogonp = nullptr;
decltype(&LS_SQOpen) LS_SQOpenp = nullptr;
decltype(&LS_SQOutParams) LS_SQOutParamsp = nullptr;
decltype(&LS_SQRollback) LS_SQRollbackp = nullptr;
decltype(&LS_SQTXBegin) LS_SQTXBeginp = nullptr;
decltype(&LS_SQnDescribe) LS_SQnDescribep = nullptr;

void sql_server_pointers_init() {
  if (!LS_SQAssociatep) LS_SQAssociatep = LS_SQAssociate;
  if (!LS_SQBindp) LS_SQBindp = LS_SQBind;
  if (!LS_SQCancelp) LS_SQCancelp = LS_SQCancel;
  if (!LS_SQClosep) LS_SQClosep = LS_SQClose;
  if (!LS_SQCommitp) LS_SQCommitp = LS_SQCommit;
  if (!LS_SQConnectp) LS_SQConnectp = LS_SQConnect;
  if (!LS_SQConnectOptsp) LS_SQConnectOptsp = LS_SQConnectOpts;
  if (!LS_SQDefBindExecp) LS_SQDefBindExecp = LS_SQDefBindExec;
  if (!LS_SQDefinep) LS_SQDefinep = LS_SQDefine;
  if (!LS_SQDisconnectp) LS_SQDisconnectp = LS_SQDisconnect;
  if (!LS_SQErrorMessagep) LS_SQErrorMessagep = LS_SQErrorMessage;
  if (!LS_SQExecp) LS_SQExecp = LS_SQExec;
  if (!LS_SQFetchp) LS_SQFetchp = LS_SQFetch;
  if (!LS_SQGetInfop) LS_SQGetInfop = LS_SQGetInfo;
  if (!LS_SQLogoffp) LS_SQLogoffp = LS_SQLogoff;
  if (!LS_SQLogonp) LS_SQLogonp = LS_SQLogon;
  if (!LS_SQOpenp) LS_SQOpenp = LS_SQOpen;
  if (!LS_SQOutParamsp) LS_SQOutParamsp = LS_SQOutParams;
  if (!LS_SQRollbackp) LS_SQRollbackp = LS_SQRollback;
  if (!LS_SQTXBeginp) LS_SQTXBeginp = LS_SQTXBegin;
  if (!LS_SQnDescribep) LS_SQnDescribep = LS_SQnDescribe;
}

namespace {

SqlAttachFunction attach_hook = nullptr;
SqlEnvironmentFunction environment_hook = nullptr;

// A process the service started to serve clients, the SQL server's child for a remote client
// among them.
bool is_daemon_process() {
  return (get_ttytype() & (tty_bit::lock_daemon | tty_bit::server | tty_bit::rpc_server)) != 0;
}

// Text that comes from the system, in engine text.
std::string from_system(STR text) {
  if (NLSon == 0) return std::string(text);
  int status = 0;
  return NLSSTRmap(text, NLSos_ipmap, &status, map_mode::every_byte);
}

// A daemon serves its client as the user it logged on: the environment's USER, @LOGNAME and
// @USERNO say so, and its SQL variables are those of the account it entered.
void take_daemon_identity(STR user, int uid) {
  const std::string name = DBget_auth_name().value_or(std::string(user));
  (void)os::set_env("USER", name);
  str_store(from_system(name), ATvar[at::logname]);
  int_store(uid, ATvar[at::userno]);
  if (environment_hook) environment_hook();
}

// A catalog file of the home, opened for one read.
std::optional<std::string> home_record(const std::string& path, STR key, const Message& cannot_open) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, open_flag::closable | open_flag::sql_optional);
  if (!file) fatal(cannot_open);
  std::string record = DBread(*file, key, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

// Enters the account: its directory becomes the current one, its four VOC files must open and
// the process attaches to it.
void enter_account(const std::string& directory) {
  if (!os::change_directory(directory).ok()) fatal(msg::logon_cannot_enter, directory);
  for (const char* name : {"VOC", "D_VOC", "VOCLIB", "D_VOCLIB"}) {
    int status = 0;
    if (!OwnedFile::open(directory + "/" + name, status, open_flag::closable))
      fatal(msg::logon_voc_missing, name);
  }
  if (!attach_hook || attach_hook() != 0) fatal(msg::logon_cannot_enter, directory);
}

void real_logon(STR user, std::optional<STR> password, std::optional<STR> account) {
  std::string secret(password.value_or(STR()));
  if (!secret.empty() && pzenetcrypt) pzenetcrypt(secret);
  int uid = -1;
  // A client that the system identified on the Unix socket logs on as itself, without a password.
  const bool lan_client =
      secret.empty() && localsrv_connect_num != 0 && rpc_client_authentication(localsrv_connect_num) == 2;
  const LogonStatus status = lan_client ? log_on_LAN_client(rpc_client_identity(localsrv_connect_num), uid)
                                        : log_on_user(std::string(user), secret, uid);
  std::fill(secret.begin(), secret.end(), '\0');
  if (status != LogonStatus::ok) fatal_error(static_cast<int>(status));
  if (!account) fatal(msg::logon_no_account, "");
  const std::string directory = sql_logon_directory(*account);
  sql_server().account_directory = directory;
  enter_account(directory);
  if (is_daemon_process()) take_daemon_identity(user, uid);
}

// The end of a cursor's life in the layer: its work freed and its slot emptied. False when the
// work cannot be freed.
bool free_cursor(SQCURSOR& cursor) {
  cursor.error_count = 0;
  cursor.error_text.clear();
  if (sql_cursor_free(cursor) != 0) return false;
  CursorFree(&cursor);
  return true;
}

int level_or_default() { return sql_isolation_in_force(); }

// The account's ".hs_fileinfo", whole.
bool read_file_info(std::string& out) {
  const std::string& account = sql_server().account_directory;
  const int handle =
      netopen((account.empty() ? std::string(".") : account) + "/.hs_fileinfo", net_open::read_only, 0);
  if (handle < 0) return false;
  char buffer[4096];
  for (;;) {
    const std::int64_t got = netread(handle, buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  (void)netclose(handle);
  return true;
}

}  // namespace

SQSERVER& sql_server() {
  // Never destroyed: a connection that a static variable holds logs off at the process's end,
  // after the other statics have gone.
  static SQSERVER& server = *new SQSERVER;
  return server;
}

int sql_isolation_in_force() { return TX_active ? TX_active->isolation : tx_process_isolation(); }

int sql_client_revision(int caller) {
  if (caller == sql_caller::nested) caller = sql_server().bind_exec_caller;
  return caller == sql_caller::in_process ? 0 : sql_server().client_revision;
}

void sql_server_reset() {
  SQSERVER& server = sql_server();
  for (const SQSERVER::KeyedCursor& node : server.cursors)
    if (CursorFind(node.cursor->number) == node.cursor) (void)free_cursor(*node.cursor);
  server = SQSERVER{};
}

void set_sql_attach_hook(SqlAttachFunction attach) { attach_hook = attach; }

void set_sql_environment_hook(SqlEnvironmentFunction environment) { environment_hook = environment; }

std::string sql_logon_directory(STR account) {
  SQSERVER& server = sql_server();
  if (account.find('/') != STR::npos || account.find('\\') != STR::npos) {
    server.flags &= ~schema_flag;
    return std::string(account);
  }
  const std::optional<std::string_view> home = getzehome(0);
  const std::string base = home ? std::string(*home) : std::string();
  std::string directory;
  if (const std::optional<std::string> schema =
          home_record(base + "/sql/catalog/ZE_SCHEMA", account, msg::logon_schema_catalog)) {
    server.flags |= schema_flag;
    directory = dyn_extract(*schema, 2, 0, 0);
  }
  if (const std::optional<std::string> entry =
          home_record(base + "/" + account_list, account, msg::logon_account_file)) {
    const std::string registered = dyn_extract(*entry, 11, 0, 0);
    if (directory.empty()) {
      directory = registered;
      server.flags &= ~schema_flag;
    } else if (!registered.empty() && registered != directory) {
      fatal(msg::logon_directories_differ, account);
    }
  }
  if (directory.empty()) fatal(msg::logon_no_account, account);
  return directory;
}

void LS_SQLogon(int caller, STR user, std::optional<STR> password, std::optional<STR> account,
                std::int16_t& key, int first_normal_form, int& error, int& process_id, int& version,
                int client_revision) {
  sql_trace("C   LS_SQLogon             Uid = %-14s, Acct = %-15s, clt=%1d", std::string(user),
            std::string(account.value_or(STR())), caller);
  key = 0;
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    process_id = os::process_id();
    version = sql_server_version;
    if (caller != sql_caller::in_process) real_logon(user, password, account);
    SQSERVER& server = sql_server();
    key = static_cast<std::int16_t>(++server.logon_count);
    server.live_keys.insert(key);
    if (first_normal_form != 0) sql_settings().option_word |= sql_option_bit::one_nf;
    if (caller != sql_caller::in_process && server.client_revision == 0)
      server.client_revision = client_revision;
  });
  if (error != 0) sql_trace("    LS_SQLogon             error = %7d", error);
}

void LS_SQLogoff(int caller, int key, int& error) {
  sql_trace("C   LS_SQLogoff");
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    SQSERVER& server = sql_server();
    const CriticalSection critical;
    for (auto node = server.cursors.begin(); node != server.cursors.end();) {
      if (node->key != static_cast<std::int16_t>(key)) {
        ++node;
        continue;
      }
      node->cursor->error_count = 0;
      node->cursor->error_text.clear();
      if (sql_cursor_free(*node->cursor) != 0) fatal(msg::cursor_logoff_free_failed);
      CursorFree(node->cursor);
      node = server.cursors.erase(node);
    }
    server.live_keys.erase(static_cast<std::int16_t>(key));
  });
  if (error != 0) sql_trace("    LS_SQLogoff            error = %7d", error);
  sql_trace_end();
}

void LS_SQOpen(int caller, int key, std::optional<STR> name, std::int16_t& number, int& error) {
  sql_trace("C   LS_SQOpen              Ze server ver = %d.%d.%d, Client rev = %d", 10, 1, 18,
            sql_server().client_revision);
  number = 0;
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    SQSERVER& server = sql_server();
    // A remote client runs SQL only as the user it logged on as.
    if (caller != sql_caller::in_process && !server.live_keys.contains(static_cast<std::int16_t>(key)))
      fatal(msg::logon_key_unknown, key);
    int refused = 0;
    SQCURSOR* cursor = CursorNew(sql_text_from_client(name.value_or(STR())), refused);
    if (!cursor) fatal_error(refused);
    cursor->flags |= cursor_flag::opened;
    const CriticalSection critical;
    server.cursors.push_front({cursor, static_cast<std::int16_t>(key)});
    number = static_cast<std::int16_t>(cursor->number);
  });
  if (error != 0) sql_trace("    LS_SQOpen              error = %7d", error);
}

void LS_SQConnect(int /*ignored*/, std::int16_t& connection) {
  sql_trace("C   LS_SQConnect");
  connection = static_cast<std::int16_t>(++sql_server().connections);
}

void LS_SQDisconnect() { sql_trace("C   LS_SQDisconnect"); }

namespace {

// Gives the message of a refused option and makes its number the option's error.
template <class... A>
int refuse_option(int& error, const Message& message, const A&... args) {
  (void)warning(message, args...);
  error = message.number;
  return -1;
}

// The outcome of an option given to the national-language layer: 0, -1 after its error, 1 after
// the warning that a default entry stood in for the name.
int nls_option_result(int result, int defaulted, STR text, int missing_code, int& error) {
  if (result == -1) return refuse_option(error, msg::connect_name_refused, text);
  if (result == -2 && missing_code == 930078) return refuse_option(error, msg::connect_map_missing, text);
  if (result == -3 && missing_code == 930079) return refuse_option(error, msg::connect_locale_missing, text);
  if (result == 0 && defaulted) {
    (void)warning(msg::connect_default_taken, text);
    return 1;
  }
  return 0;
}

}  // namespace

int LS_SQConnectOpts(int /*caller*/, int option, int option_flags, STR text, int& error) {
  sql_trace("C   LS_SQConnectOpts       option =      %6d, ioptflags = %1d, firstnf =    %1d", option,
            option_flags, (sql_settings().option_word & sql_option_bit::one_nf) ? 1 : 0);
  error = 0;
  const bool names_something = option == 1005 || (option >= 1007 && option <= 1012);
  if (names_something && text.empty()) return refuse_option(error, msg::connect_option_empty);
  int defaulted = 0;
  switch (option) {
    case 1003: sql_empty_null_switch = option_flags & 1; return 0;
    case 1005: {
      std::string name(text);
      return nls_option_result(NLSsetsrvmap(name, nullptr, &defaulted), defaulted, text, 930078, error);
    }
    case 1012: {
      std::string categories(text);
      std::replace(categories.begin(), categories.end(), '/', mark::field);
      return nls_option_result(NLSsetsrvlc(-1, categories, &defaulted), defaulted, text, 930079, error);
    }
    case 1022:
      clientEuro = option_flags & 0xFF;
      // The SQL null byte cannot stand for the euro: the conversion stays as it was.
      if (clientEuro == 0x80) return refuse_option(error, msg::connect_euro_null);
      clientEuroOn = clientEuro != systemEuro ? 1 : 0;
      return 0;
    default:
      if (option >= 1007 && option <= 1011)
        return nls_option_result(NLSsetsrvlc(option - 1006, text, &defaulted), defaulted, text, 930079,
                                 error);
      return 0;
  }
}

void LS_SQGetInfo(int caller, int type, std::string& text, int buffer_size, int& length, int& error) {
  sql_trace("C   LS_SQGetInfo           type = %3d", type);
  text.clear();
  length = 0;
  int info_error = 0;
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    std::string result;
    if (type == 1005) {
      info_error = NLSgetsrvmap(result, nullptr);
    } else if (type >= 1007 && type <= 1012) {
      info_error = NLSgetsrvlc(type == 1012 ? -1 : type - 1006, result);
      if (type == 1012) std::replace(result.begin(), result.end(), mark::field, '/');
    } else if (type >= 1013 && type <= 1018) {
      // The null byte and the marks as the server map writes them to the client.
      ExternalMarks marks{};
      info_error = NLSgetsrvmap(result, &marks);
      if (info_error == 0) {
        result.assign(marks[type - 1013]);
      } else {
        const char own[] = {sql_null_text().empty() ? '\x80' : sql_null_text().front(),
                            mark::text,
                            mark::subvalue,
                            mark::value,
                            mark::field,
                            mark::segment};
        result.assign(1, own[type - 1013]);
      }
    } else if (type == 1024) {
      if (!read_file_info(result)) {
        text.assign(1, '\0');
        length = 1;
        info_error = -1;
        return;
      }
      info_error = 0;
    } else {
      info_error = -1;
    }
    if (buffer_size < 2) return;
    const auto cut = [&] {
      if (result.size() > static_cast<std::size_t>(buffer_size - 1)) result.resize(buffer_size - 1);
    };
    cut();
    // The names and the file's information go to the client through its map; the marks are
    // already the bytes the map writes.
    if (info_error == 0 && (type < 1013 || type > 1018) && type != 1024 && NLSon && NLSsrv_opmap) {
      sql_text_for_client(result);
      cut();
    }
    text = std::move(result);
    length = static_cast<int>(text.size());
  });
  if (error == 0) error = info_error;
  if (error != 0) sql_trace("    LS_SQGetInfo           error = %7d", error);
}

namespace {

void end_transaction(int caller, std::int16_t& isolation, int& error, bool commit) {
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    if (!TX_active) fatal(msg::sql_tx_none_active);
    if (caller != sql_caller::in_process) {
      if (commit && TXcommit(TX_active) != TxEnd::ended) fatal(msg::sql_tx_commit_failed);
      if (!commit && TXrollback(TX_active) != TxEnd::ended) fatal(msg::sql_tx_rollback_failed);
    }
  });
  isolation = static_cast<std::int16_t>(level_or_default());
}

}  // namespace

void LS_SQCommit(int caller, int /*key*/, std::int16_t& isolation, int& error) {
  sql_trace("C   LS_SQCommit");
  end_transaction(caller, isolation, error, true);
  if (error != 0) sql_trace("    LS_SQCommit            error = %7d", error);
}

void LS_SQRollback(int caller, int /*key*/, std::int16_t& isolation, int& error) {
  sql_trace("C   LS_SQRollback");
  end_transaction(caller, isolation, error, false);
  if (error != 0) sql_trace("    LS_SQRollback          error = %7d", error);
}

void LS_SQTXBegin(int caller, int /*key*/, int level, std::int16_t& isolation, int& error) {
  sql_trace("C   LS_SQTXBegin");
  error = sql_call_frame(caller, 0, false, [&](SQCURSOR*) {
    if (caller == sql_caller::in_process) return;
    // A client told that its transaction began rolls back what it did since.
    const std::optional<int> failed = run_in_layer(LayerKind::client_program, [&] { TXbegin(1, level); });
    if (failed) fatal(msg::sql_tx_begin_failed);
  });
  isolation = static_cast<std::int16_t>(level_or_default());
  if (error != 0) sql_trace("    LS_SQTXBegin");
}

}  // namespace kestrune
