#include "host/seams/seams.h"

#include "base/memory/heap.h"
#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/process/message_source.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/time/dates.h"
#include "base/values/decimal.h"
#include "base/values/var.h"
#include "command/session/session.h"
#include "conv/codes/conversion.h"
#include "conv/locale_time.h"
#include "conv/settings.h"
#include "device/channel_maps.h"
#include "device/console.h"
#include "device/input.h"
#include "device/tape/seq_device.h"
#include "file/access/client_tables.h"
#include "file/access/file_map.h"
#include "file/access/kept_open.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/hosts.h"
#include "file/remote/layer_files.h"
#include "fileorg/plug/plug.h"
#include "host/seams/conversion_seams.h"
#include "host/seams/interp_seams.h"
#include "host/seams/locale_seams.h"
#include "host/seams/log_seams.h"
#include "host/seams/query_seams.h"
#include "host/seams/statement_seams.h"
#include "integrity/frame.h"
#include "lock/seams.h"
#include "nls/session/collate.h"
#include "nls/session/hooks.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "os/process/identity.h"
#include "os/process_ids.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/process_table.h"
#include "platform/session/logon.h"
#include "platform/session/unix_calls.h"
#include "platform/terminal/terminal_type.h"
#include "record/files/clear.h"
#include "record/files/read_lock.h"
#include "record/files/sequential.h"
#include "record/index/index_update.h"
#include "record/scan.h"
#include "security/tls/tls_binding.h"
#include "sqlcat/state.h"
#include "sqlcat/stored.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

NlsTextLocale text_rules;

class CatalogTableOpener final : public SqlTableOpener {
 public:
  bool open(FDESC& file, int flags) override { return sql_table_open_state(file, flags); }
} sql_tables;
NlsPatternLocale pattern_rules;
NlsLocaleCompare value_rules;
ConversionDateTimeText clock_texts;
SegmentHeapArea job_heap;

std::string input_by_conversion(STR text, STR code, int& status) {
  std::string out;
  status = static_cast<int>(iconv(text, code, out));
  return out;
}

// Inside an in-process SQL call a full segment heap is an answer for the caller, not a fatal
// error.
bool heap_full_is_quiet() { return Pshmseg && Pshmseg->sql_depth.load() > 0; }

void plug_process_heap() {
  if (!Pshmseg) return;
  job_heap = {Pshmseg->heap, &Pshmseg->heap_free, heap_full_is_quiet};
  set_process_heap(&job_heap);
}

// The number conventions of the conversions: the locale's NUMERIC ones when locales are
// on, else the defaults. The currency sign keeps its default.
NumberConventions locale_number_conventions() {
  NumberConventions conventions;
  const LocaleConventions::Numeric& numeric = NLSLCGlobal.conventions.numeric;
  const bool from_locale = NLSon != 0 && NLSlcmode != 0 &&
                           NLSLCGlobal.current[locale_category::numeric].type != CategoryType::none;
  if (from_locale && !numeric.texts[0].empty()) {
    conventions.decimal = numeric.texts[0];
    conventions.thousands = numeric.texts[1];
  }
  return conventions;
}

void load_number_conventions() { date_locale_setup(locale_number_conventions()); }

// A NUMERIC category made current while the process runs.
void take_numeric_conventions(const LocaleConventions& /*conventions*/) {
  number_locale_setup(locale_number_conventions());
}

void plug_numbers() {
  load_number_conventions();
  const int precision = Pshmseg ? Pshmseg->numeric_precision.load() : settings().precision;
  settings().precision = precision;
  set_hook_precision(precision);
}

void plug_text_rules() {
  settings().nls_on = NLSon != 0;
  if (NLSon == 0) return;
  set_text_locale(&text_rules);
  set_pattern_locale(&pattern_rules);
  set_locale_compare(&value_rules);
}

// The channel maps' look-ups read the account's VOC, opened when it is not yet.
FDESC* account_voc() { return voc_ready() ? &VOC : nullptr; }

// A statement's file stays open for the next one only outside a transaction, whose end must
// see the file closed to take it over.
bool no_transaction() { return TX_active == nullptr; }

// What a log-on changes beyond the identity: the process-table entry and the job's segment.
// An administrator's log-on, which only joins the installation, is not made here.
class ProcessLogon final : public LogonHooks {
 public:
  // A process without an entry has nothing to refresh.
  bool refresh_process_entry() override {
    (void)update_user_pte_info(os::effective_user_id(), static_cast<std::uint32_t>(get_ttytype()),
                               getlogin().value_or(""));
    return true;
  }
  // By now the process acts as the user, without the privilege that giving the segment away
  // needs: a privileged process takes it back for that call only.
  bool set_segment_owner(int uid) override {
    const std::uint32_t acting = os::effective_user_id();
    const bool regained = acting != 0 && os::real_user_id() == 0 && os::set_effective_user(0).ok();
    const bool given = give_process_segment(uid);
    if (regained) (void)os::set_effective_user(acting);
    return given;
  }
  bool attach_as_administrator() override { return false; }
};

ProcessLogon process_logon;

}  // namespace

void plug_locale_seams() {
  set_time_conventions_listener(take_time_conventions);
  set_numeric_conventions_listener(take_numeric_conventions);
  set_collation(&locale_collation());
}

/// The password of a remote log-in, read at the terminal with echo off.
NetSecret remote_password(std::string_view /*prompt*/) {
  const unsigned saved = terminal_settings.echo;
  terminal_settings.echo = echo_bit::final_newline;
  termset();
  printmsg(msg::net_password_prompt);
  NetSecret typed(input(0, 128, input_flag::echo_off));
  terminal_settings.echo = saved;
  termset();
  return typed;
}

void plug_process_seams() {
  plug_process_heap();
  plug_numbers();
  plug_text_rules();
  set_input_conversion(input_by_conversion);
  set_date_time_text(&clock_texts);
  plug_conversion_seams();
  set_map_voc_source(account_voc);
  set_sequential_devices(dev_open);
  plug_file_organisations();
  set_pending_locks(&pending_lock_chain());
  set_scan_close_listener(end_scan_of);
  set_terminal_restore(ttyze);  // a deadlock abort prints on a terminal in the engine's mode
  plug_transactions();
  plug_log();
  set_file_map_opener(open_file_map_target);
  set_client_tables(&home_client_tables());
  set_sql_table_opener(&sql_tables);
  set_keep_condition(no_transaction);
  set_cleared_catalog(&catalog_clearing());
  register_index_maintenance();
  plug_interpreter_seams();
  plug_statement_seams();
  plug_query_seams();
  plug_integrity();
  set_logon_hooks(&process_logon);
  install_secure_sockets();
  set_net_password_prompt(remote_password);
  set_remote_locks(&net_remote_locks());
  // The home is known now: the catalogue is the installation's.
  forget_installed_messages();
}

void unplug_seams() {
  unplug_log();
  set_logon_hooks(nullptr);
  set_net_password_prompt(nullptr);
  set_remote_locks(nullptr);
  set_process_heap(nullptr);
  set_text_locale(nullptr);
  set_pattern_locale(nullptr);
  set_locale_compare(nullptr);
  set_collation(nullptr);
  set_time_conventions_listener(nullptr);
  set_numeric_conventions_listener(nullptr);
  set_input_conversion(nullptr);
  set_date_time_text(nullptr);
  unplug_conversion_seams();
  set_map_voc_source(nullptr);
  set_sequential_devices(nullptr);
  unplug_file_organisations();
  set_pending_locks(nullptr);
  set_scan_close_listener(nullptr);
  set_terminal_restore(nullptr);
  unplug_transactions();
  set_file_map_opener(nullptr);
  set_client_tables(nullptr);
  set_sql_table_opener(nullptr);
  set_keep_condition(nullptr);
  set_cleared_catalog(nullptr);
  set_index_maintenance(nullptr);
  unplug_statement_seams();
  unplug_query_seams();
  unplug_integrity();
  settings().nls_on = false;
}

}  // namespace kestrune
