// The PROC commands that print element lists: T on the terminal, L on a print channel.

#include <algorithm>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/numbers/number.h"
#include "base/values/at_variables.h"
#include "command/proc/interpreter.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "os/file.h"
#include "platform/signals/signals.h"

namespace kestrune {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int value_number(STR text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return STRtoi(proc_resolve_text(text).view());
}

// The byte goes past the print channel, so what the channel holds is sent first, whether or not
// it is a terminal.
void write_byte(int code) {
  flush_all_output();
  const char byte = static_cast<char>(code & 0xFF);
  (void)os::write_all(1, std::span<const char>(&byte, 1));
}

void write_capability(int slot) {
  if (!Terminfo) return;
  const STR text = Terminfo->string(slot);
  if (!text.empty()) Pwrite_text(0, text);
}

bool all_digits(STR text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

}  // namespace

// Walks an element list that may go on over lines ending in a comma. An element still expected at
// the end of the PROC text ends an L list; in a T list the line is an invalid command.
class ElementList {
 public:
  ElementList(ProcRun& run, std::size_t at, bool open_end)
      : run_(run), text_(run.text()), at_(at), end_(run.line_end(at)), open_end_(open_end) {}

  // Moves to the next element: false at the end of the list.
  bool next_element() {
    if (at_ < end_) return true;
    if (!expect_) return false;
    if (end_ >= text_.size()) {
      if (open_end_) return false;
      run_.invalid();
    }
    at_ = end_ + 1;
    end_ = run_.line_end(at_);
    return true;
  }
  // After an element: up to the next comma; the list ends at the line's end.
  void finish_element() {
    while (at_ < end_ && text_[at_] != ',') ++at_;
    expect_ = at_ < end_;
    if (expect_) ++at_;
    if (!expect_) at_ = end_;
  }
  char peek() const { return at_ < end_ ? text_[at_] : '\0'; }
  STR line_rest() const { return text_.substr(at_, end_ - at_); }
  std::size_t& at() { return at_; }
  std::size_t end() const { return end_; }
  bool done() const { return at_ >= end_ && !expect_; }
  void restart_at(std::size_t at) {
    at_ = at;
    end_ = run_.line_end(at);
    expect_ = true;
  }
  // A quoted text: the closing mark must be on the line.
  STR quoted() {
    const std::size_t close = text_.find('"', at_ + 1);
    if (close == STR::npos || close >= end_) run_.invalid();
    const STR inside = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    return inside;
  }
  // A reference with a conversion closed by its own separator, up to the next comma.
  ProcValue reference() {
    std::size_t stop = at_;
    while (stop < end_ && text_[stop] != ',') ++stop;
    STR ref = text_.substr(at_, stop - at_);
    const std::size_t split = ref.find_first_of(":;");
    if (split != STR::npos) {
      const std::size_t close = ref.find(ref[split], split + 1);
      if (close == STR::npos) run_.invalid();
      ref = ref.substr(0, close + 1);
    }
    at_ += ref.size();
    return proc_apply_conversion(ref);
  }
  // A parenthesised operand, up to ")" or the line's end.
  STR parenthesised(bool closer_required) {
    const std::size_t close = text_.find(')', at_);
    if (close == STR::npos || close >= end_) {
      if (closer_required) run_.invalid();
      const STR inside = text_.substr(at_ + 1, end_ - at_ - 1);
      at_ = end_;
      return inside;
    }
    const STR inside = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    return inside;
  }

 private:
  ProcRun& run_;
  STR text_;
  std::size_t at_;
  std::size_t end_;
  bool open_end_;
  bool expect_ = true;
};

namespace {

// "TR ON" and "TR OFF" turn the trace on and off.
bool trace_setting(ProcRun& run, STR setting) {
  while (!setting.empty() && is_blank(setting.front())) setting.remove_prefix(1);
  if (setting.size() >= 2 && upper(setting[0]) == 'O' && upper(setting[1]) == 'N') return true;
  if (setting.size() >= 2 && upper(setting[0]) == 'O' && upper(setting[1]) == 'F') return false;
  run.invalid();
}

// "(x,y)": the cursor moved to a column and line, or the cursor function of a negative x.
void move_cursor(ElementList& list) {
  const STR inside = list.parenthesised(false);
  const std::size_t comma = inside.find(',');
  const STR x_text = inside.substr(0, comma);
  const bool has_x = !x_text.empty();
  const int x = value_number(x_text);
  const bool has_y = comma != STR::npos;
  const int y = has_y ? value_number(inside.substr(comma + 1)) : 0;
  STR code;
  if (has_x && x < 0)
    code = cursor(x, has_y ? y : 0);
  else if (!has_x)
    code = cursor(y, -2);
  else
    code = cursor(x, has_y ? y : -1);
  Pwrite_text(0, code);
}

// The leading hexadecimal digits of a text, as a number.
int hex_prefix(STR hex) {
  while (!hex.empty() && is_blank(hex.front())) hex.remove_prefix(1);
  int code = 0;
  for (const char h : hex) {
    const char u = upper(h);
    if (is_digit(u))
      code = code * 16 + (u - '0');
    else if (u >= 'A' && u <= 'F')
      code = code * 16 + (u - 'A' + 10);
    else
      break;
  }
  return code;
}

// "In" and "Xh": one byte, given in decimal or hexadecimal.
void write_code(ElementList& list, bool hex) {
  ++list.at();
  const std::size_t stop = list.at();
  const STR line = list.line_rest();
  const STR operand = line.substr(0, line.find(','));
  write_byte(hex ? hex_prefix(proc_resolve_text(operand).view()) : value_number(operand));
  list.at() = stop + operand.size();
}

// "Sn": n spaces.
void write_spaces(ElementList& list) {
  ++list.at();
  const STR line = list.line_rest();
  const STR operand = line.substr(0, line.find(','));
  const int n = value_number(operand);
  if (n > 0) Pprint(0, std::string(static_cast<std::size_t>(n), ' '));
  list.at() += operand.size();
}

// The loop of T: "T" marks its start and each "L" goes back to it, three times in all.
struct TerminalLoop {
  int counter = 3;
  std::optional<std::size_t> start;
};

// The elements of one letter: B, C, D, U, "+" and an L that ends the loop. False for a letter
// that is none of them.
bool print_letter(char c, bool& newline) {
  switch (c) {
    case 'B': Pprint(0, str_load(ATvar[at::sys_bell]).view()); return true;
    case 'C':
      write_capability(cap::clear_screen);
      if (Pctrl[0].unit) Pctrl[0].unit->line = 0;
      return true;
    case 'D':
      Pflush(0);
      (void)zesleep(1);
      return true;
    case 'U': write_capability(cap::cursor_up); return true;
    case '+': newline = false; return true;
    case 'L': return true;
    default: return false;
  }
}

// Prints one element of T's list. False where the element has moved the list on itself.
bool print_element(ElementList& list, TerminalLoop& loop, bool& newline) {
  const char c = upper(list.peek());
  if (c == '"') {
    Pprint(0, list.quoted());
  } else if (c == '(') {
    move_cursor(list);
  } else if (c == 'I' || c == 'X') {
    write_code(list, c == 'X');
  } else if (c == 'S') {
    write_spaces(list);
  } else if (c == 'T') {
    list.finish_element();
    loop.start = list.at();
    return false;
  } else if (c == 'L' && loop.start && loop.counter > 0 && --loop.counter != 0) {
    // The counter stops at 0: an L after the loop is spent passes, so that a second L cannot go
    // round for ever.
    list.restart_at(*loop.start);
    return false;
  } else if (is_ref_char(c)) {
    Pprint(0, list.reference().view());
  } else if (print_letter(c, newline)) {
    ++list.at();
  }
  return true;
}

}  // namespace

void ProcRun::cmd_t(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const STR after = rest(command, 1);
  if (!after.empty() && upper(after[0]) == 'R') {
    b.trace = trace_setting(*this, after.substr(1));
    return;
  }
  std::size_t start = command.start + 1;
  if (after.empty()) {
    if (command.end >= text_.size()) invalid();
    start = command.end + 1;
  } else if (!is_blank(after[0])) {
    invalid();
  } else {
    ++start;
  }
  ElementList list(*this, start, false);
  TerminalLoop loop;
  bool newline = b.pqn;
  while (list.next_element()) {
    while (is_blank(list.peek())) ++list.at();
    if (print_element(list, loop, newline)) list.finish_element();
  }
  if (newline)
    Pcrlf(0);
  else
    Pflush(0);
  position_ = list.end();
}

void ProcRun::cmd_l(const ProcCommand& command) {
  std::size_t at = command.start + 1;
  while (at < command.end && is_blank(text_[at])) ++at;
  const STR word = STR(text_).substr(at, command.end - at);
  if (!word.empty() && (upper(word[0]) == 'E' || upper(word[0]) == 'N' || upper(word[0]) == 'C')) {
    if (!std::all_of(word.begin() + 1, word.end(), is_blank)) invalid();
    if (upper(word[0]) == 'E')
      Peject(l_channel);
    else if (upper(word[0]) == 'N')
      l_channel = 0;
    else
      (void)Pclose(l_channel);
    return;
  }
  bool heading = false;
  if (word.size() >= 3 && upper(word[0]) == 'H' && upper(word[1]) == 'D' && upper(word[2]) == 'R') {
    std::size_t after = at + 3;
    while (after < command.end && is_blank(text_[after])) ++after;
    if (after < command.end && text_[after] == ',') {
      heading = true;
      at = after + 1;
    }
  }
  cmd_print_elements(command, at, heading);
}

void ProcRun::cmd_print_elements(const ProcCommand&, std::size_t at, bool heading) {
  ElementList list(*this, at, true);
  std::string line;
  bool newline = true;
  bool first = true;
  while (list.next_element()) {
    while (is_blank(list.peek())) ++list.at();
    const char c = upper(list.peek());
    if (first && !heading && (is_digit(c) || is_ref_char(c))) {
      first = false;
      std::size_t stop = list.at();
      const STR rest_of_line = list.line_rest();
      const STR element = rest_of_line.substr(0, rest_of_line.find(','));
      ProcValue value = is_digit(c) ? ProcValue::in_place(element) : proc_apply_conversion(element);
      STR count_text = value.view();
      if (is_digit(c)) {
        std::size_t digits = 0;
        while (digits < count_text.size() && is_digit(count_text[digits])) ++digits;
        count_text = count_text.substr(0, digits);
      }
      if (is_digit(c) || all_digits(count_text)) {
        for (int n = STRtoi(count_text); n > 0; --n) Pcrlf(l_channel);
        list.at() = stop + element.size();
        list.finish_element();
        continue;
      }
    }
    first = false;
    if (c == '"') {
      line.append(list.quoted());
    } else if (c == '(') {
      const STR inside = list.parenthesised(false);
      const int n = std::max(value_number(inside), 1);
      line.resize(static_cast<std::size_t>(n - 1), ' ');
    } else if (is_ref_char(c)) {
      line.append(list.reference().view());
    } else if (c == '+' && !heading) {
      newline = false;
      ++list.at();
    } else if (c == 'P' && heading) {
      line += '^';
      ++list.at();
    } else if (c == 'T' && heading) {
      line += '\\';
      ++list.at();
    } else if (c == 'Z' && heading) {
      (void)Popen(l_channel);
      ++list.at();
    } else if (c == '\0') {
      // an empty element
    } else {
      invalid();
    }
    list.finish_element();
  }
  position_ = list.end();
  if (heading) {
    Phfset(l_channel, true, line, 0, 0);
    return;
  }
  if (line.empty()) return;
  Pprint(l_channel, line);
  if (newline) Pcrlf(l_channel);
}

}  // namespace kestrune
