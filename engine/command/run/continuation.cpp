#include "command/run/continuation.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/command.h"
#include "command/run/editor.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/line_edit.h"
#include "platform/terminal/console.h"

namespace kestrune {
namespace {

// A line for the user at the terminal: no warning, so that the error log does not keep it.
void say(const Message& message) {
  Pwrite_text(0, message.text);
  Pcrlf(0);
}

bool at_terminal() { return zent_isatty(0) && !Data_stack.pending; }

// The sentence whose continuation was last explained: once for each sentence is enough.
std::string& explained_sentence() {
  static std::string sentence;
  return sentence;
}

}  // namespace

std::string read_continuation_line(char prompt, int maximum) {
  const bool terminal = at_terminal();
  if (terminal && explained_sentence() != Lcommand) {
    explained_sentence() = Lcommand;
    say(msg::continuation_hint);
  }
  Pwrite_text(0, "SQL");
  if (!terminal || !sentence_editor.on)
    return std::string(input(static_cast<unsigned char>(prompt), maximum, 0));
  Pwrite_text(0, std::string(1, prompt));
  flush_all_output();
  std::string line;
  int cursor = 1;
  const unsigned flags = edit_flag::newline_at_end | edit_flag::home_end | edit_flag::follow_echo |
                         edit_flag::insert_mode | edit_flag::end_of_input;
  if (line_edit(flags, -1, 0, 0, line, cursor, maximum, nullptr) == edit_ended_input) {
    Pwrite_text(0, "\r\n");
    say(msg::continuation_abandoned);
    fatal_error(unwind_code::abort);
  }
  return line;
}

}  // namespace kestrune
