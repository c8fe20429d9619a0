#include "command/accounts/setup.h"

#include <string>

#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/devices/tape_verbs.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "interp/machine/common.h"
#include "lock/records/release.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/clock.h"
#include "os/process/process.h"
#include "platform/segments/process_segment.h"
#include "platform/session/logon.h"
#include "platform/session/unix_calls.h"
#include "platform/terminal/terminal_type.h"
#include "record/select/select.h"
#include "sqlclient/connect.h"
#include "sqlclient/transact.h"

namespace kestrune {

namespace {

// Text that comes from the system, in engine text.
std::string from_system(STR text) {
  if (NLSon == 0) return std::string(text);
  int status = 0;
  return NLSSTRmap(text, NLSos_ipmap, &status, map_mode::every_byte);
}

void store_text(int slot, STR text) { str_store(text, ATvar[slot]); }

void store_number(int slot, int number) { int_store(number, ATvar[slot]); }

// The variables that start empty and those that start at 0, beside the ones given below.
constexpr int empty_at_start[] = {at::command, at::sentence, at::parasentence, at::filename,       at::record,
                                  at::id,      at::who,      at::sql_state,    at::transaction_id, at::path};
constexpr int zero_at_start[] = {at::user_return_code,  at::system_return_code, at::transaction,
                                 at::transaction_level, at::isolation,          at::abort_code};

// A daemon of the installation starts no sessions of its own.
bool is_daemon() { return (get_ttytype() & (tty_bit::lock_daemon | tty_bit::server)) != 0; }

}  // namespace

void ze_init_runtime_environment() {
  if (job_leader != 0) {
    (void)DBclrlock(std::nullopt, std::nullopt);
    RLS_ALL = 0;
  }
  if (LOGINtime == 0) LOGINtime = os::clock_seconds();
  sinit();
  temp_list_name = "&TEMP" + std::to_string(signature) + "&";
  for (SELLIST& list : Select) (void)SELinit(list);
  Printer = 0;
  for (VAR& slot : ATvar) int_store(0, slot);
  store_text(at::logname, from_system(getlogin().value_or("")));
  store_text(at::term_type, os::get_env("TERM").value_or("console"));
  const std::optional<std::string> bell = os::get_env("BELL");
  store_text(at::sys_bell, bell ? STR(*bell) : STR("\x07", 1));
  store_text(at::authorization, DBget_auth_name().value_or(""));
  ATvar[at::null_value].store_null();
  store_text(at::null_str, sql_null_text());
  store_number(at::userno, signature);
  store_number(at::level, 0);
  for (const int slot : empty_at_start) store_text(slot, "");
  for (const int slot : zero_at_start) store_number(slot, 0);
  store_text(at::tty, tty_kind_name(get_ttytype()));
}

void ze_init_SQL_environment() {
  store_text(at::schema, voc_header_load().value_or(""));
  store_text(at::cascade, " ");
  // The client's connections take part in the engine's transactions.
  (void)sql_client_init();
}

int ze_init_local_connect() {
  // The process's own connection to its engine, for programs, procedures and triggers. When it
  // cannot be made nothing else changes.
  std::shared_ptr<SQLENV> environment;
  std::shared_ptr<SQLCONN> connection;
  std::shared_ptr<SQLSTMT> statement;
  if (sql_local_connect(environment, connection, statement) != 0) return -1;
  if (!is_daemon()) (void)os::set_env("ZE_USERNO", std::to_string(signature));
  hold_handle(ATvar[at::henv], environment);
  hold_handle(ATvar[at::hdbc], connection);
  hold_handle(ATvar[at::hstmt], statement);
  for (const int slot : {at::sqlproc_tx_level, at::sql_date, at::sql_time}) store_number(slot, 0);
  store_text(at::sqlproc_name, "");
  return 0;
}

void ze_cleanup_runtime_environment() {
  // Assigned devices are closed and their lock files removed before anything else goes.
  unassign_all();
  rel_var(ATvar[at::authorization]);
  // Named COMMON lives as long as the session: its files and lists close with it.
  for (const std::unique_ptr<CommonBlock>& block : named_common_chain)
    for (VAR& variable : block->variables) rel_var(variable);
  ze_release_sql_handles();
}

void ze_release_sql_handles() {
  for (const int slot : {at::hstmt, at::hdbc, at::henv}) ATvar[slot].release();
  sql_client_reset();
}

}  // namespace kestrune
