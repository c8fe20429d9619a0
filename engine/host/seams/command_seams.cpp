#include "host/seams/command_seams.h"

#include "command/session/session.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/open/records.h"
#include "host/session/break_keys.h"
#include "host/session/hold_store.h"
#include "interp/run/debugger.h"
#include "platform/segments/process_segment.h"

namespace kestrune {
namespace {

class AccountBreakHooks : public BreakHooks {
 public:
  bool voc_open() override { return voc_ready(); }
  std::optional<std::string> read_voc(STR key) override {
    int status = 0;
    std::string record = DBread(VOC, key, status);
    if (status != read_status::found) return std::nullopt;
    return record;
  }
  bool breaks_inhibited() override { return output_switches.break_inhibit > 0; }
  bool driven_through_pipes() override { return input_settings.request_marker; }
  void clear_page_pause() override {
    if (Pctrl[0].unit) Pctrl[0].unit->flags &= ~pu::pause;
  }
  void terminal_to_engine() override { ttyze(); }
  void flush_output() override { flush_all_output(); }
  // The job's standard output as its leader found it; the descriptor is the leader's own.
  bool debugger_available() override { return RAIDchk(); }
  void enter_debugger() override { RAIDint(); }
  void clear_debugger_flags() override { raid_pop_all(); }
  int job_output() override { return Pshmseg && job_leader != 0 ? Pshmseg->stdout_handle.load() : -1; }
};

AccountBreakHooks account_break_hooks;

}  // namespace

void ze_init_global_function_pointers() {
  set_break_hooks(&account_break_hooks);
  set_hold_file_store(&account_hold_store());
}

}  // namespace kestrune
