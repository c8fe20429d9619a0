#include "command/run/os_commands.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/command.h"
#include "command/session/words.h"
#include "os/process/process.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/session/children.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

// A shell text that is empty, or the start of "NOT_SUPPORTED", means that there is no shell.
std::optional<std::string> configured_shell(const ConfigText<128>& text) {
  const std::string shell(text.data(), strnlen(text.data(), text.size()));
  if (std::string_view("NOT_SUPPORTED").starts_with(shell)) return std::nullopt;
  return shell;
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A word as the command shell reads it back: quoted only when it would not stay one word.
std::string shell_word(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n") == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The shell's program: an absolute path as it is, else under the system's program directory.
std::string shell_program(const std::string& shell) {
  if (!shell.empty() && shell[0] == '/') return shell;
  return system_program_directory() + "/" + shell;
}

int run(const std::string& program, const std::vector<std::string>& argv, int flags) {
  const int status = few(program, argv, flags);
  last_child_failed = status != 0;
  return status;
}

}  // namespace

bool last_child_failed = false;

std::string system_program_directory() { return os::get_env("SystemRoot").value_or("/usr/bin"); }

int os_command_run(STR sentence, const std::string& processor, Shell shell, bool raw, int flags) {
  const std::optional<std::vector<std::string>> words = split_command_words(sentence, raw);
  if (!words) return -1;
  const ConfigRecord& config = shm_config();
  const std::optional<std::string> configured =
      configured_shell(shell == Shell::command ? config.shell_d : config.shell_s);
  if (!configured) fatal(msg::shell_unavailable);
  std::vector<std::string> argv{last_component(*configured)};
  if (shell == Shell::command) {
    // The command shell takes the whole command as one text after "-c": separate words there
    // would become its positional parameters.
    std::string command = processor;
    for (std::size_t i = 1; i < words->size(); ++i) {
      if (!command.empty()) command += ' ';
      command += shell_word((*words)[i]);
    }
    argv.push_back("-c");
    argv.push_back(command);
    return run(shell_program(*configured), argv, flags);
  }
  argv.push_back(processor);
  argv.insert(argv.end(), words->begin() + (words->empty() ? 0 : 1), words->end());
  return run(*configured, argv, flags);
}

int run_external_verb(STR sentence, const std::string& program, STR extra, bool v_option, bool s_option,
                      bool raw, int flags) {
  if (program.empty()) fatal(msg::shell_unavailable);
  std::optional<std::vector<std::string>> words;
  if (flags & runner::plain_words) {
    words = split_words_plain(sentence);
    flags &= ~runner::plain_words;
  } else {
    words = split_command_words(sentence, raw);
  }
  if (!words) return -1;
  std::vector<std::string> argv = std::move(*words);
  if (argv.empty()) argv.emplace_back();
  if (v_option) argv[0] = verb_option_text;
  std::vector<std::string> inserted;
  if (!extra.empty()) inserted.emplace_back(extra);
  if (s_option) {
    SELLIST& list = Select[0];
    bool handed = false;
    if (list.state >= ListState::active) {
      if (!list.has_spill_file() && sel_from_buffer(list) != 0) {
        (void)warning(msg::select_list_not_written);
      } else {
        inserted.emplace_back("-S");
        inserted.push_back(list.spill_path);
        handed = true;
      }
    }
    if (!handed) inserted.emplace_back("-N");
  }
  argv.insert(argv.begin() + 1, inserted.begin(), inserted.end());
  return run(program, argv, flags);
}

int external_program_run(STR sentence, const std::string& program_line, bool raw, int flags) {
  std::string text;
  if (!program_line.empty() && program_line != " ") text = program_line + " ";
  const std::size_t blank = sentence.find(' ');
  if (blank != STR::npos) text += sentence.substr(blank + 1);
  const std::optional<std::vector<std::string>> words = split_command_words(text, raw);
  if (!words) return -1;
  if (words->empty()) fatal(msg::shell_unavailable);
  return run(words->front(), *words, flags);
}

}  // namespace kestrune
