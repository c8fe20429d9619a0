// zesh: the shell. Attaches to an account and runs sentences: typed at the prompt, given as
// arguments, or read one a line from standard input when that is not a terminal.
//
//   zesh [-a ACCOUNT] [SENTENCE...]

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/str.h"
#include "base/values/at_variables.h"
#include "command/accounts/setup.h"
#include "command/command.h"
#include "command/run/editor.h"
#include "command/run/os_commands.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "host/life/init.h"
#include "host/seams/command_seams.h"
#include "host/session/break_keys.h"
#include "platform/home.h"
#include "platform/terminal/console.h"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "unknown"
#endif

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// How a sentence ended, as the shell reacts to it.
enum class Outcome { next, log_in_again, leave };

Outcome outcome_of(int code) {
  switch (code) {
    case 50002:
    case 50006: return Outcome::log_in_again;
    case 50003:
    case 50020: return Outcome::leave;
    default: return Outcome::next;
  }
}

class Shell {
 public:
  explicit Shell(bool interactive) : interactive_(interactive) {}

  // Runs one sentence; says what the shell does next.
  Outcome run(std::string sentence) {
    failed_ = false;
    last_child_failed = false;
    str_store(sentence, ATvar[at::command]);
    try {
      Layer layer(LayerKind::command_language);
      clexec(sentence, ClexecMode::sentence);
    } catch (const FatalUnwind& unwind) {
      int_store(0, ATvar[at::level]);
      last_code_ = unwind.status;
      // A normal end, a PROC's end and QUIT are no failure.
      failed_ = unwind.status != 50000 && unwind.status != 50007 && unwind.status != 50003;
      flush_all_output();
      return outcome_of(unwind.status);
    }
    flush_all_output();
    const double code = num_load(ATvar[at::system_return_code]);
    failed_ = code < 0 || last_child_failed;
    return Outcome::next;
  }

  // Reads and runs sentences until the input ends or a sentence leaves.
  void run_input() {
    for (;;) {
      std::string line;
      try {
        Layer layer(LayerKind::command_language);
        line =
            interactive_ ? perf_edit(1, 0, 0, continued_) : std::string(input(0, 0, input_flag::whole_line));
      } catch (const FatalUnwind& unwind) {
        if (outcome_of(unwind.status) == Outcome::leave) return leave_input();
        continue;
      }
      // The terminal in the engine's mode passes Ctrl-D on as a character.
      if (interactive_ && line == "\x04") return leave_input();
      std::optional<std::string> sentence = history(VOC, std::move(line), StackMode::command_level);
      if (!sentence) continue;
      const Outcome outcome = run(std::move(*sentence));
      if (outcome == Outcome::leave) return;
      if (outcome == Outcome::log_in_again) log_in(last_code_ == 50006);
      if (left_) return;
    }
  }

  bool failed() const { return failed_; }

  // Leaving the shell at a terminal is no failure, whatever the last sentence did; a script read
  // from a pipe or a file ends with the status of its last sentence.
  void leave_input() {
    if (interactive_) failed_ = false;
  }

  // Runs the account's log-in entry; what it raises ends it, not the shell.
  void log_in(bool after_logto) {
    try {
      Layer layer(LayerKind::command_language);
      RunLOGIN(after_logto);
    } catch (const FatalUnwind& unwind) {
      int_store(0, ATvar[at::level]);
      if (outcome_of(unwind.status) == Outcome::leave) left_ = true;
    }
    flush_all_output();
  }
  bool left() const { return left_; }

 private:
  bool interactive_;
  bool continued_ = false;
  bool failed_ = false;
  bool left_ = false;
  int last_code_ = 0;
};

void greet() {
  std::printf("Kestrune %s in %s. Type WHO to see where you are; QUIT or Ctrl-D leaves.\n", KESTRUNE_VERSION,
              str_load(ATvar[at::who]).take().c_str());
}

// Why no account could be started, and what to do about it: the name may not be one of the
// installation's accounts, or the directory may hold no VOC.
void report_no_account(const std::string& account, const std::optional<std::string>& directory) {
  const std::string home(getzehome(1).value_or(""));
  std::error_code ignored;
  const fs::path accounts = fs::path(home) / "accounts";
  if (!directory) {
    std::string names;
    for (const fs::directory_entry& entry : fs::directory_iterator(accounts, ignored)) {
      if (!is_account_directory(entry.path().string())) continue;
      names += names.empty() ? "" : ", ";
      names += entry.path().filename().string();
    }
    std::fprintf(stderr, "zesh: %s is not an account of the installation in %s: its accounts are %s\n",
                 account.c_str(), home.c_str(), names.empty() ? "none" : names.c_str());
    return;
  }
  std::fprintf(stderr, "zesh: %s is not an account: it has no VOC\n", directory->c_str());
}

int shell_main(const std::string& account, const std::vector<std::string>& words) {
  if (const std::optional<std::string> missing = missing_installation()) {
    std::fprintf(stderr, "zesh: %s\n", missing->c_str());
    return 1;
  }
  const std::optional<std::string> directory = starting_account(account);
  std::error_code error;
  if (!directory || !is_account_directory(*directory)) {
    report_no_account(account, directory);
    return 1;
  }
  fs::current_path(*directory, error);
  if (error) {
    std::fprintf(stderr, "zesh: cannot go to %s: %s\n", directory->c_str(), error.message().c_str());
    return 1;
  }
  const bool interactive = words.empty() && zent_isatty(0);
  init(static_cast<int>(InitMode::exit));
  ze_init_global_function_pointers();
  term_reset_once();
  terminal_settings.invert_case = false;  // letters come as they are typed
  if (!interactive) output_switches.terminal_pause = false;
  ze_init_runtime_environment();
  if (clattach(0) != 0) {
    std::fprintf(stderr, "zesh: the VOC of %s cannot be opened\n", directory->c_str());
    fin(-1);
  }
  (void)clattach(1);
  // A registered account is known by its registered name, however the shell came to it.
  name_attached_account(account.empty() || fs::is_directory(account, error) ? *directory : account);
  initcatch();  // the break keys of this account
  ze_init_SQL_environment();
  (void)ze_init_local_connect();
  // The stack's own default id carries the user number, which is new in every session; the shell
  // keeps its history under the log-in name alone, so that the next session finds it.
  const std::string history_id = "&&S." + str_load(ATvar[at::logname]).take();
  if (interactive) {
    sentence_editor.on = true;
    (void)histload(history_id, false);
  }
  Shell shell(interactive);
  shell.log_in(false);
  if (shell.left()) {
    // the log-in entry ended the session
  } else if (!words.empty()) {
    std::string sentence;
    for (const std::string& word : words) sentence += (sentence.empty() ? "" : " ") + word;
    (void)shell.run(sentence);
  } else {
    if (interactive) greet();
    shell.run_input();
  }
  if (interactive) (void)histsave(history_id);
  ze_cleanup_runtime_environment();
  fin(shell.failed() ? -1 : 0);
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{
      "The Kestrune shell: runs sentences in an account.\n"
      "With sentence words, runs that one sentence; otherwise reads sentences at the prompt, or one a\n"
      "line from standard input when it is not a terminal. The exit status is 1 when the last sentence\n"
      "failed."};
  app.set_version_flag("--version", std::string("zesh (Kestrune) ") + KESTRUNE_VERSION);
  std::string account;
  app.add_option("-a,--account", account, "The account: a directory, or an account of the installation");
  app.prefix_command();
  app.footer("SENTENCE...  the words of one sentence to run");
  CLI11_PARSE(app, argc, argv);
  return kestrune::shell_main(account, app.remaining());
}
