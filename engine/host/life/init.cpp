#include "host/life/init.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/process/process_hooks.h"
#include "base/signals/engine_signals.h"
#include "base/signals/status_request.h"
#include "base/values/at_variables.h"
#include "command/accounts/setup.h"
#include "command/command.h"
#include "device/channel_maps.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print/channel_output.h"
#include "device/print/child_surroundings.h"
#include "device/print/job_print_state.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "device/terminfo.h"
#include "file/remote/layer_files.h"
#include "host/files/file_life.h"
#include "host/seams/seams.h"
#include "host/session/break_keys.h"
#include "host/session/open_file_report.h"
#include "host/session/temp_dirs.h"
#include "interp/machine/levels.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "interp/run/debugger.h"
#include "lock/latch.h"
#include "lock/records/release.h"
#include "lock/tables.h"
#include "log/replication.h"
#include "net/socket.h"
#include "nls/maps/os_text.h"
#include "nls/session/hooks.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/process/identity.h"
#include "os/process/process.h"
#include "os/shared/shared.h"
#include "os/terminal.h"
#include "platform/home.h"
#include "platform/segments/kernel_names.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/process_table.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"
#include "platform/segments/task_lock.h"
#include "platform/session/child_report.h"
#include "platform/session/children.h"
#include "platform/session/logon.h"
#include "platform/session/managed_file.h"
#include "platform/session/temp_files.h"
#include "platform/session/unix_calls.h"
#include "platform/session/user_messages.h"
#include "platform/signals/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_type.h"
#include "platform/utility.h"
#include "recovery/startup.h"
#include "txn/transaction.h"

namespace kestrune {

int tl_ze_ret_code = 0;
std::string computer_name;
std::string _GSYSMSG;

namespace {

struct ProcessLife {
  InitMode mode = InitMode::exit;
  bool parent_waits = false;
  bool locks_cleared = false;
  ProcessTableEntry* entry = nullptr;
};

ProcessLife& life() {
  static ProcessLife l;
  return l;
}

// The DATA hand-over of the job, kept in every process segment.
const bool handover_area = register_process_area({"children", sizeof(DataHandOver), nullptr});
// The job's current locale, which its other processes take over.
using JobLocale = std::array<std::int32_t, 8>;
const bool locale_area = register_process_area({"nls.locale", sizeof(JobLocale), nullptr});
// Where an administration program asks a process of the installation what it is doing.
constexpr std::string_view status_area_name = "status.request";
// Zero bytes are an idle request.
const bool status_area = register_system_area(
    {status_area_name, [](const ConfigRecord&) { return sizeof(StatusRequest); }, nullptr});

[[noreturn]] void end_as_mode(int code) {
  std::fflush(nullptr);
  switch (life().mode) {
    case InitMode::thread: tl_ze_ret_code = code; throw FinUnwind{code};
    case InitMode::host_catches: throw FinUnwind{code};
    case InitMode::exit: break;
  }
  std::exit(code);
}

// The process table, as the signal layer and the message service reach other processes.
class TableRoster : public SignalRoster, public UserRoster {
 public:
  void for_each(const std::function<Visit(SignalTarget&)>& visit) override {
    ProcessTableLock lock;
    std::vector<ProcessTableEntry*> gone;
    for_each_process([&](ProcessTableEntry& entry) {
      // The table's word is signed; the bits are the same.
      SignalTarget target{entry.pid, entry.process_group, &entry.pending};
      if (visit(target) == Visit::free_entry) gone.push_back(&entry);
    });
    for (ProcessTableEntry* entry : gone) clear_process_entry(*entry);
  }
  void for_each(const std::function<void(UserEntryView&)>& visit) override {
    ProcessTableLock lock;
    for_each_process([&](ProcessTableEntry& entry) {
      UserEntryView view{entry.pid, entry.process_group,
                         std::string(entry.login.data(), strnlen(entry.login.data(), entry.login.size())),
                         static_cast<int>(entry.terminal_type), &entry.message_state};
      visit(view);
    });
  }
};
TableRoster table_roster;

// A child of this job may take the job's process segment over while it runs.
class JobSurroundings : public DeviceChildSurroundings {
 public:
  void before_child() override {
    DeviceChildSurroundings::before_child();
    Pfork();
  }
  void after_child() override { Punfork(); }
};
JobSurroundings job_surroundings;

// What the recovery layers and the foundation's handlers need of this process.
class EngineProcess : public ProcessHooks {
 public:
  void set_exit_status(int status) override {
    if (Pshmseg) Pshmseg->exit_status = status;
  }
  std::optional<int> exit_status() const override {
    if (!Pshmseg || Pshmseg->exit_status == 0) return std::nullopt;
    return Pshmseg->exit_status.load();
  }
  std::size_t latches_held() const override { return held_latches().size(); }
  void release_latches(std::size_t keep) override { release_held_latches(keep); }
  // The job's record and file locks, and its task locks, are the leader's to give back.
  void clear_locks_once() override {
    if (life().locks_cleared || kestrune::job_leader == 0) return;
    life().locks_cleared = true;
    (void)DBclrlock(std::nullopt, std::nullopt);
    punlock();
  }
  int auth_id() const override { return DBget_auth_id(); }
  void set_auth_id(int id) override { set_auth_id_value(id); }
  bool job_leader() const override { return kestrune::job_leader != 0; }
  int user_number() const override { return NET_signature; }
  std::int64_t signature() const override { return kestrune::signature; }
  std::optional<std::string> login_name() const override { return getlogin(); }
  std::string home() const override { return std::string(getzehome(1).value_or("")); }
  bool replication_daemon() const override { return ISZDRdaemon != 0; }
  void end_process(int code) override { kestrune::fin(code); }  // not the member of the same name
  void mark_command_failed() override { int_store(-1, ATvar[at::system_return_code]); }
  void reset_level() override { int_store(0, ATvar[at::level]); }
  void fatal_error_reported() override { raid_on_fatal(); }
  int run_program(const std::string& path, const std::vector<std::string>& argv) override {
    return callunix(path, argv);
  }
  void terminal_to_os() override { ttyunix(); }
  void terminal_to_engine() override { ttyze(); }
  std::string current_command() const override { return Lcommand; }
  std::atomic<std::int32_t>& print_flags() override {
    return Pshmseg ? Pshmseg->print_flags : ProcessHooks::print_flags();
  }
  bool updates_suspended() const override { return Pshmseg && Pshmseg->update_suspend.load() != 0; }
  std::string os_path(STR path) const override {
    if (NLSon == 0) return std::string(path);
    std::string mapped;
    (void)NLSSTRmap(path, NLSos_opmap, map_mode::every_byte, mapped);
    return mapped;
  }
  std::optional<RunningProgram> running_program(const Layer& layer) const override {
    return program_of_layer(layer);
  }
  bool in_nls_hook() const override { return (NLSflags & in_hook_bit) != 0; }
  void leave_nls_hook() override { NLSflags &= ~in_hook_bit; }
  void report_open_files(OpenFileReport& report) override { report_process_files(report); }
  void copy_file_events(std::span<std::byte> area) override { copy_managed_file_events(area); }
  void copy_lock_events(std::span<std::byte> area) override { copy_lock_history(area); }
  int make_remote_path(STR base, STR relative) override { return netmkdir(base, relative) == 0 ? 0 : 1; }
  StatusRequest* status_request_area() override {
    const std::span<std::byte> area = system_area(status_area_name);
    return area.size() >= sizeof(StatusRequest) ? reinterpret_cast<StatusRequest*>(area.data()) : nullptr;
  }
};
// Never destroyed: a static that a variable still holds at the end (the local connection of
// @HDBC, which logs off) calls the hooks after the other statics have gone.
EngineProcess& engine_process = *new EngineProcess;

ProcessIdentity identity() {
  ProcessIdentity who;
  who.pid = os::process_id();
  who.process_group = getpgrp();
  who.user_id = static_cast<std::uint32_t>(getuid());
  who.effective_user_id = static_cast<std::uint32_t>(geteuid());
  who.terminal_type = static_cast<std::uint32_t>(get_ttytype());
  who.login = getlogin().value_or("");
  return who;
}

// Gives the platform layer the words of the process segment that are its own.
void plug_process_segment() {
  if (!Pshmseg) return;
  const std::span<std::byte> area = process_area("children");
  set_child_surroundings(&job_surroundings);
  set_child_report(
      {&Pshmseg->child_status_stored, &Pshmseg->parent_or_exit, &Pshmseg->exit_status,
       area.size() >= sizeof(DataHandOver) ? reinterpret_cast<DataHandOver*>(area.data()) : nullptr});
}

void unplug() {
  set_process_hooks(nullptr);
  set_hold_file_store(nullptr);
  set_child_surroundings(nullptr);
  set_child_report({});
  set_signal_roster(nullptr);
  set_user_roster(nullptr);
  set_pending_word(nullptr);
}

// Leaves what a start that failed had joined, so that a host that goes on after it holds no
// segment, table entry, signature or signal set-up of the installation for the rest of its life.
void leave_failed_start() {
  device_texts_fin();
  unplug_seams();
  nls_session_fin();
  unplug();
  detach_process_table();
  msg_close_mailslot();
  life().entry = nullptr;
  // Only a start that took the real signals gives them back: before that they are the host's.
  if (signals_enabled()) nt_signal_fin();
  release_claimed_signature();
  shm_process_fin();
  close_process_table_segments();
  library_detach();
}

// A start that failed has printed its message. The process ends as its mode says; a host that
// goes on after the end (the thread and host-catches modes) keeps nothing of the start.
[[noreturn]] void fail_start(int code) {
  if (life().mode != InitMode::exit) leave_failed_start();
  end_as_mode(code);
}

// A failed set-up has printed its message; the process cannot go on.
void set_up_nls() {
  NlsConfig config = nls_config_from(shm_config(), std::string(getzehome(1).value_or("")));
  config.job_leader = job_leader != 0;
  const std::span<std::byte> area = process_area("nls.locale");
  config.job_locale = area.size() >= sizeof(JobLocale) ? reinterpret_cast<JobLocale*>(area.data()) : nullptr;
  if (nls_session_init(config) == NlsSetup::fatal) fail_start(1);
  const ConfigRecord& record = shm_config();
  NLSdeftermmap = std::string(config_text(record.nls_terminal_map));
  NLSdefptrmap = std::string(config_text(record.nls_printer_map));
  NLSdefdevmap = std::string(config_text(record.nls_device_map));
  // An installation made before sockets had a default map has none named: no map.
  NLSdefsockmap = std::string(config_text(record.nls_socket_map));
  if (NLSdefsockmap.empty()) NLSdefsockmap = "NONE";
}

// The terminal's map and its auxiliary printer's, as the job starts. A phantom whose input is a
// device maps its terminal as its output directory does. A terminal map that is not installed
// gives way to the default one; without that either, the process cannot go on.
void choose_terminal_maps() {
  if (NLSon == 0 || job_leader == 0) return;
  const bool background = (get_ttytype() & tty_bit::background) != 0;
  std::string terminal;
  if (background) {
    int status = 0;
    terminal = os::is_character_device(console.input_fd) ? Pget_ph_map(status) : NLSdeftermmap;
  } else {
    terminal = Terminfo ? std::string(Terminfo->string(cap::terminal_map)) : std::string();
    if (terminal.empty()) terminal = NLSdeftermmap;
  }
  JobMapNames& names = job_map_names();
  names.aux = Terminfo ? std::string(Terminfo->string(cap::printer_map)) : std::string();
  if (names.aux.empty()) names.aux = NLSdefptrmap;
  if (set_terminal_map(terminal) || set_terminal_map(NLSdeftermmap)) return;
  NLSon = 0;
  fatal(msg::map_unknown, terminal);
}

// The message file's path: in engine text, so mapped in from the system's character set.
std::string message_file_path(std::string_view home) {
  std::vector<std::string> path{std::string(home) + "/SYS.MESSAGE.tsv"};
  NLSargs2utf(path);
  return path.front();
}

// The installation's temporary directory. Left empty in the configuration, it is settled by the
// first process for all that follow. One that cannot be used ends the process after its message.
void settle_temp_directory() {
  const std::optional<std::string_view> home = getzehome(0);
  ConfigText<128>& field = DBshmseg->config.temp_dir;
  std::string temp(config_text(field));
  const bool settled_here = temp.empty();
  if (check_tempdirs(temp, home.value_or("")) != 0) fail_start(1);
  if (settled_here && !temp.empty() && temp.size() < field.size()) {
    SemaphoreGuard guard(semaphore_numbers().signatures());
    if (config_text(field).empty()) {
      // The first byte last: a process starting meanwhile reads either nothing or the whole path.
      std::copy(temp.begin() + 1, temp.end(), field.begin() + 1);
      field[temp.size()] = '\0';
      std::atomic_thread_fence(std::memory_order_release);
      field[0] = temp[0];
    }
  }
  set_temp_directory(temp);
}

// The part of `init` that readies this process's own state from the installation.
void process_init() {
  const ConfigRecord& config = shm_config();
  computer_name = os::host_name().substr(0, 256);
  set_managed_file_capacity(config.managed_files > 0 ? config.managed_files : 512);
  const std::optional<std::string_view> home = getzehome(0);
  if (_GSYSMSG.empty() && home) _GSYSMSG = message_file_path(*home);
  (void)DBinit();
  zdr_alloc_buffers();
  if (job_leader != 0) {
    EXElevel = PERlevel = ALLlevel = 0;
    Pshmseg->job_reserved = -1;
    Pshmseg->update_suspend = 0;
    // The break prompt's way to the job's own standard output, once that output is redirected.
    // The descriptor is this process's, so it is not handed to children.
    const bool background = (get_ttytype() & tty_bit::background) != 0;
    const os::Result copy = background ? os::Result{} : os::duplicate(1, false);
    Pshmseg->stdout_handle = !background && copy.ok() ? static_cast<std::int32_t>(copy.value) : -1;
  }
  // A segment made anew after a crash: the logged files are rolled forward before anyone uses them.
  if (home) (void)recover_once(std::string(*home));
}

void fin_status(int code) {
  signals_reset();
  if (Pshmseg) {
    if (life().parent_waits) {
      Pshmseg->parent_or_exit = code;
      Pshmseg->child_status_stored = 1;
    } else {
      Pshmseg->child_status_stored = 0;
    }
  }
  if (const int child = child_to_terminate()) {
    (void)kill(child, signal_terminate);
    set_child_to_terminate(0);
  }
  engine_process.clear_locks_once();
}

void fin_cleanup() {
  const bool flush = job_leader != 0 && shm_config().flush_at_fin != 0;
  const bool background = get_ttytype() & tty_bit::background;
  // A process that a fatal error ends still holds its SQL handles in @-variables; released only
  // as the library's statics are destroyed at exit, they would reach an SQL server destroyed
  // before them.
  ze_release_sql_handles();
  // A transaction still open when the process ends is rolled back: its locks go with it.
  transactions_fin();
  files_fin();
  zdr_free_buffers();
  unloadprog(nullptr);  // the files that held programs are closed: every program is idle now
  // The channels are the job's: another process of the job hands them back to the process it
  // took them from, which goes on with them.
  if (job_leader != 0)
    Plevel(0);
  else
    job_print_state_publish();
  flush_all_output();
  device_texts_fin();
  set_output(nullptr);
  unplug_seams();
  clear_channel_maps();
  nls_session_fin();
  os::restore_terminal();  // a host that goes on after `fin` gets its terminal back as it was
  // A background job tells its parent it has finished once its files, locks and channels are back.
  if (background && getppid() > 2) (void)kill_nocheck(getppid(), signal_job_finished);
  unplug();
  detach_process_table();
  msg_close_mailslot();
  life().entry = nullptr;
  nt_signal_fin();
  if (job_leader != 0) {
    release_job_signature();
    if (Pshmseg && Pshmseg->stdout_handle >= 0) {
      (void)os::close_file(Pshmseg->stdout_handle.load());
      Pshmseg->stdout_handle = -1;
    }
  } else if (Pshmseg && (saved_attach_state() & 2)) {
    // Taken over while the process it came from had a child running: the next child of that
    // process may take it over again.
    Pshmseg->attach_state = saved_attach_state();
  }
  shm_process_fin();
  close_process_table_segments();
  library_detach();
  if (flush) std::fflush(nullptr);
}

}  // namespace

void Pfork() {
  job_print_state_publish();
  std::fflush(nullptr);
  if (Pshmseg) Pshmseg->attach_state = 3;
}

void Punfork() {
  if (Pshmseg) Pshmseg->attach_state = 0;
  job_print_state_adopt();
}

void record_fault_status(int status) {
  if (Pshmseg) Pshmseg->exit_status = status;
}

// A fault inside a locale's hook function is the hook's: the report says so, once.
bool fault_in_locale_hook() {
  if (NLSon == 0 || NLSlcmode == 0 || (NLSflags & in_hook_bit) == 0) return false;
  NLSflags &= ~in_hook_bit;
  return true;
}

void signals_reset() {
  for (int sig = 2; sig <= 32; ++sig) signal(sig, signal_default);
  for (const int sig : {signal_interrupt, signal_quit, signal_terminate, signal_status, signal_status_reply})
    signal(sig, sig_abort_handler);
}

int init(int mode) {
  if (_currentPid == -1) _currentPid = os::process_id();
  os::use_engine_file_modes();
  Lcommand.clear();
  life().mode = static_cast<InitMode>(mode == 1 || mode == 2 ? mode : 0);
  install_fault_report(record_fault_status, fault_in_locale_hook);
  // The event log first: making the shared segments already records in it.
  if (const std::optional<std::string_view> home = getzehome(0))
    set_event_log(std::string(*home) + "/ze_event.log");
  CriticalSection hold;
  if (const int failed = shminit(1, identity())) fail_start(failed);
  settle_temp_directory();
  setppid();
  if (!nt_signal_init(kernel_object_name("kestrune."))) fail_start(1);
  signals_reset();
  life().entry = attach_process_table(identity(), [] {
    return msg_create_mailslot(getpgrp()) ? static_cast<int>(MessageState::accepting)
                                          : static_cast<int>(MessageState::no_mailbox);
  });
  if (!life().entry) fail_start(1);
  set_pending_word(&life().entry->pending);
  set_signal_roster(&table_roster);
  set_user_roster(&table_roster);
  plug_process_segment();
  set_process_hooks(&engine_process);
  plug_locale_seams();
  set_up_nls();
  plug_process_seams();
  process_init();
  device_process_init();
  choose_terminal_maps();
  device_texts_init(job_leader != 0);
  data_stack_init(job_leader != 0);
  input_settings.poll_seconds = shm_config().input_poll;
  if (job_leader != 0)
    job_print_state_clear();
  else
    job_print_state_adopt();
  set_output(&channel_output());
  life().parent_waits = Pshmseg && getppid() == Pshmseg->parent_or_exit;
  zent_input_init();
  init_signals_errlog(intr_handler);
  signal(signal_continued, continued_handler);
  initcatch();
  hold.leave();
  if (NLSon) euroOn = 0;
  return NLSon;
}

void fin(int code) {
  if (_currentPid >= 0 && _currentPid != os::process_id()) std::_Exit(255);
  fin_status(code);
  fin_cleanup();
  remove_fault_report();  // a host that goes on after `fin` handles its own faults again
  end_as_mode(code < 0 ? -code : 0);
}

}  // namespace kestrune
