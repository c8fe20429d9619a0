// zeadmin: makes an installation and keeps its configuration.
//
//   zeadmin init DIR                 make a complete installation in DIR, with the account DEMO
//   zeadmin account NAME DIR [--flavour F]
//                                    make the account NAME in DIR and record it in $ZEHOME
//   zeadmin config                   list every option with its value, range and meaning
//   zeadmin config NAME              show one option
//   zeadmin config NAME VALUE        set one option
//   zeadmin start                    start the service: the log daemon when logging is on, the
//                                    deadlock daemon when zedlockd.config switches it on
//   zeadmin stop                     ask the daemons to stop and wait for the log daemon
//   zeadmin status                   show the log daemon's state and position
//   zeadmin log on ACCOUNT FILE...   make the logs and the register when missing, switch
//                                    transaction logging on and log the files (and their indexes);
//                                    "DICT NAME" names a dictionary; --device PATH keeps the
//                                    logs on the block device PATH instead of in files
//   zeadmin log off ACCOUNT FILE...  stop logging the files
//   zeadmin log checkpoint           ask the log daemon for a checkpoint, which releases the logs
//                                    that no roll-forward needs any more
//   zeadmin log add [COUNT] [--size MB]
//                                    make more logs (default one of 8 MB)

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "command/accounts/account_maker.h"
#include "file/access/accounts.h"
#include "host/life/port.h"
#include "host/service/install.h"
#include "host/service/service.h"
#include "log/control.h"
#include "log_files.h"
#include "os/file.h"
#include "os/files/working_directory.h"
#include "os/shared/shared.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

std::string range_of(const ConfigOption& option) {
  switch (option.kind) {
    case ConfigKind::flag: return "0 or 1";
    case ConfigKind::text: return fmt::format("text of at most {} characters", option.maximum);
    case ConfigKind::number: break;
  }
  return fmt::format("{} to {}", option.minimum, option.maximum);
}

void show(const ConfigRecord& record, const ConfigOption& option) {
  std::printf("%-14s %-12s %s (%s)\n", std::string(option.name).c_str(), config_value(record, option).c_str(),
              std::string(option.meaning).c_str(), range_of(option).c_str());
}

int configure(const std::string& name, const std::optional<std::string>& value) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::string path = std::string(*home) + "/.zeconfig";
  ConfigRecord record;
  if (read_config(record, path) != 0) return 1;
  if (name.empty()) {
    for (const ConfigOption& option : config_options()) show(record, option);
    return 0;
  }
  const ConfigOption* option = find_config_option(name);
  if (!option) {
    std::fprintf(stderr, "zeadmin: %s is not an option of the configuration\n", name.c_str());
    return 1;
  }
  if (!value) {
    show(record, *option);
    return 0;
  }
  switch (set_config_value(record, *option, *value)) {
    case ConfigSet::done: break;
    case ConfigSet::not_a_number:
      std::fprintf(stderr, "zeadmin: %s takes a number, not \"%s\"\n", name.c_str(), value->c_str());
      return 1;
    case ConfigSet::out_of_range:
    case ConfigSet::too_long:
      std::fprintf(stderr, "zeadmin: %s must be %s\n", name.c_str(), range_of(*option).c_str());
      return 1;
  }
  if (const std::optional<std::string> problem = config_problem(record)) {
    std::fprintf(stderr, "zeadmin: %s\n", problem->c_str());
    return 1;
  }
  if (const int error = write_config(record, path)) {
    std::fprintf(stderr, "zeadmin: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  show(record, *option);
  std::printf("The new value holds once every process of the installation has ended.\n");
  return 0;
}

int account(const std::string& name, const std::string& directory, const std::string& flavour_name) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const VocabularyFlavour* flavour = find_vocabulary_flavour(flavour_name);
  if (!flavour) {
    std::fprintf(stderr,
                 "zeadmin: %s is not a flavour: give IDEAL, INFORMATION, PICK, REALITY, IN2 or PIOPEN\n",
                 flavour_name.c_str());
    return 1;
  }
  if (make_account(std::string(*home), name, directory, *flavour) != 0) return 1;
  std::printf("Made the account %s in %s.\n", name.c_str(),
              registered_account(std::string(*home), name)->c_str());
  return 0;
}

// The port of an installation copied or moved to the directory of $ZEHOME, run in that
// directory.
int port_installation(bool with_sql) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::string directory(*home);
  if (const os::Result entered = os::change_directory(directory); !entered.ok()) {
    std::fprintf(stderr, "zeadmin: cannot enter %s: %s\n", directory.c_str(), std::strerror(entered.error));
    return 1;
  }
  const int result = zeinst_portze(directory.c_str(), with_sql ? 1 : 0);
  if (result != 0) {
    std::fprintf(stderr, "zeadmin: the port of %s stopped with code %d\n", directory.c_str(), result);
    return 1;
  }
  std::printf("Ported the installation in %s.\n", directory.c_str());
  return 0;
}

const char* state_text(std::int32_t state) {
  switch (state) {
    case log_state::laid_out: return "not started";
    case log_state::off: return "logging off";
    case log_state::starting: return "starting";
    case log_state::switching: return "switching logs";
    case log_state::accepting: return "running";
    case log_state::stopping: return "stopping";
    case log_state::full: return "log files full";
    case log_state::gone: return "crashed";
    case log_state::down: return "shut down";
    case log_state::stopping_on_request: return "taking a checkpoint";
    case log_state::shutting_down: return "shutting down";
    default: return "unknown";
  }
}

/// True while the daemon has yet to say whether it can take records: it is starting, or it
/// found the logs full and is still trying to release one.
bool still_starting(const LGCTL& log) {
  const std::int32_t state = log.state.load();
  return state == log_state::laid_out || state == log_state::starting ||
         (state == log_state::full && !(log.flags.load() & log_flag::no_space));
}

int service_start() {
  const std::optional<std::string_view> home = getzehome(0);
  if (home && !std::filesystem::exists(std::string(*home) + "/D_ZE_LOGS") &&
      library_attach() == AttachStatus::ok && DBshmseg->config.logging != 0) {
    std::puts(
        "Transaction logging is on, but its logs are not made: run zeadmin log on ACCOUNT FILE... first.");
    return 1;
  }
  if (ze_service_init(os::process_id(), 0) != 1) return 1;
  const LGCTL* log = log_control();
  if (DBshmseg->config.logging == 0 || !log) {
    std::puts("Transaction logging is off: no log daemon is needed.");
    return 0;
  }
  // The daemon takes a moment to open its log, and longer when it must first release one.
  for (int i = 0; i < 3000 && still_starting(*log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::int32_t state = lg_daemon_state();
  std::printf("Log daemon: %s.\n", state_text(state));
  if (state == log_state::full)
    std::puts(
        "No log can be released while a transaction that wrote to it is open: end it, or add logs with "
        "zeadmin log add COUNT; then zeadmin log checkpoint releases what is no longer needed.");
  return state == log_state::accepting ? 0 : 1;
}

int service_stop() {
  if (library_attach() != AttachStatus::ok) return 1;
  LGCTL* log = log_control();
  const std::int32_t pid = log ? log->daemon_pid.load() : 0;
  (void)ze_service_fin();
  if (pid != 0) {
    for (int i = 0; i < 1000 && os::process_alive(pid) && log->state.load() != log_state::down; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("Log daemon: %s.\n", state_text(log ? lg_daemon_state() : log_state::off));
  return 0;
}

int service_status() {
  if (library_attach() != AttachStatus::ok) return 1;
  const LGCTL* log = log_control();
  if (!log) {
    std::puts("Log daemon: logging off.");
    return 0;
  }
  const std::int32_t state = lg_daemon_state();
  std::printf("Log daemon: %s.\n", state_text(state));
  if (log->daemon_pid.load() != 0) std::printf("Process: %d\n", log->daemon_pid.load());
  if (state == log_state::accepting || state == log_state::full)
    std::printf("Log: %d, %u of %u bytes written, %u synced\n", log->active_log.load(), log->bytes_wr.load(),
                log->filesize.load(), log->synced_to.load());
  return 0;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"Makes a Kestrune installation and keeps its configuration."};
  app.require_subcommand(1);

  std::string directory;
  CLI::App* init = app.add_subcommand("init", "Make a complete installation in an empty or new directory");
  init->add_option("DIR", directory, "The installation's directory")->required();

  std::string account_name;
  std::string account_directory;
  std::string flavour = "IDEAL";
  CLI::App* account =
      app.add_subcommand("account", "Make an account and record it in the installation of $ZEHOME");
  account->add_option("NAME", account_name, "The account's name")->required();
  account->add_option("DIR", account_directory, "The account's directory, new or empty")->required();
  account->add_option("--flavour", flavour, "IDEAL (the default), INFORMATION, PICK, REALITY, IN2 or PIOPEN");

  std::string name;
  std::string value;
  CLI::App* config = app.add_subcommand("config", "List, show or set the configuration of $ZEHOME");
  config->add_option("NAME", name, "An option's name");
  CLI::Option* value_option = config->add_option("VALUE", value, "The option's new value");

  bool port_sql = false;
  CLI::App* port = app.add_subcommand(
      "port", "Rewrite the paths of an installation moved to $ZEHOME, its accounts' VOCs included");
  port->add_flag("--sql", port_sql, "Also make the running user the owner of the SQL catalog");

  CLI::App* start = app.add_subcommand("start", "Start the service and the daemons of $ZEHOME");
  CLI::App* stop = app.add_subcommand("stop", "Ask the daemons of $ZEHOME to stop");
  CLI::App* status = app.add_subcommand("status", "Show the state of the log daemon of $ZEHOME");

  CLI::App* log = app.add_subcommand("log", "Switch transaction logging on or off for files of an account");
  log->require_subcommand(1);
  std::string log_account;
  std::vector<std::string> log_files;
  bool ask = false;
  CLI::App* log_on =
      log->add_subcommand("on", "Log the files (the logs and the register are made when missing)");
  CLI::App* log_off = log->add_subcommand("off", "Stop logging the files");
  CLI::App* log_checkpoint =
      log->add_subcommand("checkpoint", "Take a checkpoint: release the logs that no roll-forward needs");
  int add_count = 1;
  std::uint32_t add_megabytes = 8;
  CLI::App* log_add = log->add_subcommand("add", "Make more logs");
  log_add->add_option("COUNT", add_count, "How many logs")->check(CLI::Range(1, 1000));
  log_add->add_option("--size", add_megabytes, "The size of each, in megabytes (default 8)")
      ->check(CLI::Range(1, 2047));
  // One file in a process of its own, as log on and log off run it.
  CLI::App* log_act = log->add_subcommand("act")->group("");
  CLI::App* log_deact = log->add_subcommand("deact")->group("");
  CLI::App* log_check = log->add_subcommand("check")->group("");
  std::string log_device;
  log_on->add_option("--device", log_device, "Make the logs on this block device instead of in files");
  for (CLI::App* sub : {log_on, log_off, log_act, log_deact, log_check}) {
    sub->add_option("ACCOUNT", log_account, "The account's name")->required();
    sub->add_option("FILE", log_files, "The files, by their names in the account's VOC")->required();
    sub->add_flag("--ask", ask, "Ask before each change");
  }

  CLI11_PARSE(app, argc, argv);
  // What zeadmin makes (the configuration, the logs' records and register) is the installation's:
  // its owner's and group's only, whatever the umask.
  kestrune::os::use_engine_file_modes();
  // The commands that join the installation leave it before they end, so that the last process
  // out of it removes its segments.
  const auto detached = [](int status) {
    kestrune::library_detach();
    return status;
  };
  if (port->parsed()) return detached(kestrune::port_installation(port_sql));
  if (log_on->parsed()) return detached(kestrune::log_on(log_account, log_files, ask, log_device));
  if (log_off->parsed()) return detached(kestrune::log_off(log_account, log_files, ask));
  if (log_checkpoint->parsed()) return detached(kestrune::log_checkpoint());
  if (log_add->parsed()) return detached(kestrune::log_add(add_count, add_megabytes << 20));
  if (log_act->parsed() || log_deact->parsed() || log_check->parsed()) {
    const kestrune::LogSwitch how = log_act->parsed()     ? kestrune::LogSwitch::on
                                    : log_deact->parsed() ? kestrune::LogSwitch::off
                                                          : kestrune::LogSwitch::check;
    return log_files.size() == 1 ? kestrune::log_switch_process(log_account, log_files.front(), ask, how) : 2;
  }
  if (start->parsed()) return detached(kestrune::service_start());
  if (stop->parsed()) return detached(kestrune::service_stop());
  if (status->parsed()) return detached(kestrune::service_status());
  if (init->parsed()) return kestrune::make_installation(directory, argv[0]);
  if (account->parsed()) return kestrune::account(account_name, account_directory, flavour);
  return kestrune::configure(name, value_option->count() ? std::optional<std::string>(value) : std::nullopt);
}
