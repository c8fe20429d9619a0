#include "command/run/editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "command/session/stack.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/line_edit.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "platform/terminal/console.h"

namespace kestrune {

SentenceEditorSettings sentence_editor;
std::string editor_search_string;

namespace {

constexpr int buffer_size = 4096;
constexpr int listing_lines = 20;

// The line editor functions that come back to this reader.
namespace action {
inline constexpr int help = 2, older = 6, newer = 7, list_onward = 10, list_back = 11, search = 27,
                     go_to = 36, cancel = 50, redraw = 60, upper_case = 61;
}

ExitSet reader_actions() {
  ExitSet set;
  for (const int code : {action::help, action::older, action::newer, action::list_onward, action::list_back,
                         action::search, action::go_to, action::cancel, action::redraw, action::upper_case})
    set.add(code);
  return set;
}

ExitSet cancel_only() {
  ExitSet set;
  set.add(action::cancel);
  return set;
}

// Character positions of the line editor count whole characters when NLS is on.
int character_count(STR text) {
  if (!NLSon) return static_cast<int>(text.size());
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++n)
    i += std::max<std::size_t>(1, char_length(static_cast<unsigned char>(text[i])));
  return n;
}

std::string numbered_prompt(int n) { return fmt::format("({:02d}) ", n); }

void echo(STR text) {
  if (!Pctrl[0].unit) Popen(0);
  Pctrl[0].stream->write(text);
  Pctrl[0].stream->flush();
  if (output_switches.divert) divert_write(text, 0);
}

class SentenceReader {
 public:
  SentenceReader(int prompt, int max_length, int mode, bool& continued)
      : max_length_(max_length <= 0 ? buffer_size : std::min(max_length, buffer_size)),
        continued_(continued) {
    if (prompt != 0) base_prompt_ = dyn_extract(sentence_editor.prompts, prompt, 0, 0);
    display_ = continued_ ? dyn_extract(sentence_editor.prompts, 3, 0, 0) : base_prompt_;
    flags_ = edit_flag::home_end | edit_flag::follow_echo | ((mode & 0x2) ? edit_flag::end_when_full : 0) |
             ((mode & 0x4) ? 0 : edit_flag::newline_at_end);
  }

  std::string read() {
    const ExitSet actions = reader_actions();
    bool cursor_placed = false;
    for (;;) {
      if (!cursor_placed) cursor_ = character_count(line_) + 1;
      cursor_placed = false;
      echo(display_);
      const int code =
          line_edit(edit_flags() | edit_flag::end_of_input, -1, 0, 0, line_, cursor_, max_length_, &actions);
      switch (code) {
        case edit_ended_input:
          // Ctrl-D on an empty line ends the input as the end of a file does: the user leaves.
          fatal_error(unwind_code::input_ended);
        case action::help: editor_help(line_); break;
        case action::older: step(true); break;
        case action::newer: step(false); break;
        case action::list_onward: list(true); break;
        case action::list_back: list(false); break;
        case action::search: cursor_placed = search(); break;
        case action::go_to: go_to(); break;
        case action::cancel:
          continued_ = false;
          current_ = listing_ = 0;
          show_new_line();
          break;
        case action::redraw: break;
        case action::upper_case:
          for (char& c : line_)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          break;
        default: return line_;
      }
    }
  }

 private:
  unsigned edit_flags() const { return flags_ | (sentence_editor.overwrite ? 0 : edit_flag::insert_mode); }

  // The depth is found afresh at each use: sentences stacked since the last read count too.
  static int depth() { return sentence_stack().depth(); }

  static std::string sentence(int n) {
    const std::optional<std::string>& slot = sentence_stack().sentence(n);
    return slot ? slot->substr(0, buffer_size) : std::string();
  }

  void show_new_line() {
    display_ = base_prompt_;
    line_.clear();
  }

  void show(int n) {
    if (n == 0) return show_new_line();
    display_ = numbered_prompt(n);
    line_ = sentence(n);
  }

  void step(bool older) {
    continued_ = false;
    const int count = depth();
    if (older)
      current_ = current_ >= count ? 0 : current_ + 1;
    else
      current_ = current_ == 1 ? 0 : current_ == 0 ? count : std::min(current_ - 1, count);
    listing_ = current_;
    show(current_);
  }

  void list(bool onward) {
    continued_ = false;
    const int count = depth();
    const int positions = count + 1;
    int at = onward ? (listing_ >= count ? 0 : listing_ + 1) : (listing_ == 0 ? count : listing_ - 1);
    const int lines = std::min(count, listing_lines);
    for (int i = 0; i < lines; ++i) {
      echo(numbered_prompt(at) + (at == 0 ? std::string() : sentence(at)) + "\r\n");
      listing_ = at;
      at = ((onward ? at + 1 : at - 1) + positions) % positions;
    }
    show_new_line();
  }

  // Reads an answer with the line editor after `question`; nothing when it was cancelled.
  std::optional<std::string> ask(STR question) {
    echo(question);
    std::string answer;
    int cursor = 1;
    const ExitSet cancel = cancel_only();
    if (line_edit(edit_flags(), -1, 0, 0, answer, cursor, max_length_, &cancel) == action::cancel)
      return std::nullopt;
    return answer;
  }

  // True when a sentence was found and the cursor stands after the found text.
  bool search() {
    continued_ = false;
    line_.clear();
    const std::optional<std::string> answer = ask("Enter search string: ");
    if (!answer) {
      show_new_line();
      return false;
    }
    if (!answer->empty()) editor_search_string = *answer;
    if (editor_search_string.empty()) {
      echo("Illegal NULL search string, SEARCH ignored\r\n");
      line_.clear();
      return false;
    }
    const int count = depth();
    const int examined = current_ == 0 ? count : count - 1;
    for (int i = 1, n = current_; i <= examined; ++i) {
      n = n >= count ? 1 : n + 1;
      const std::string text = sentence(n);
      const std::size_t found = text.find(editor_search_string);
      if (found == std::string::npos) continue;
      current_ = listing_ = n;
      line_ = text;
      display_ = numbered_prompt(n);
      cursor_ = character_count(STR(text).substr(0, found + editor_search_string.size())) + 1;
      return true;
    }
    echo("Search string not found\r\n");
    line_.clear();
    return false;
  }

  void go_to() {
    continued_ = false;
    std::optional<std::string> answer = ask("Enter sentence number: ");
    if (!answer) {
      line_.clear();
      return;
    }
    trim(*answer);
    int n = 0;
    const auto [end, error] = std::from_chars(answer->data(), answer->data() + answer->size(), n);
    const bool whole = error == std::errc() && end == answer->data() + answer->size();
    if (answer->empty() || answer->size() > 2 || !whole || n < 1 || n > depth()) {
      echo("Invalid sentence number, GOTO ignored\r\n");
      show_new_line();
      return;
    }
    current_ = listing_ = n;
    show(n);
  }

  int max_length_;
  bool& continued_;
  std::string base_prompt_;
  std::string display_;
  std::string line_;
  unsigned flags_ = 0;
  int cursor_ = 1;
  int current_ = 0;  // the sentence on show, 0 for the new line
  int listing_ = 0;  // where the last listing stopped
};

}  // namespace

std::string perf_edit(int prompt, int max_length, int mode, bool& continued) {
  const bool editing = sentence_editor.on && !input_pending(-1) && zent_isatty(console.input_fd);
  if (!editing)
    return std::string(input(static_cast<std::uint32_t>(prompt), max_length, static_cast<unsigned>(mode)));
  return SentenceReader(prompt, max_length, mode, continued).read();
}

}  // namespace kestrune
