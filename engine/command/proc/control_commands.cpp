// The PROC commands that move parameters between the buffers, display text, branch, call other
// PROCs and run the assembled sentence.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "command/command.h"
#include "command/proc/interpreter.h"
#include "command/proc/proc.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/task_lock.h"
#include "record/files/open_by_name.h"

namespace kestrune {

namespace {

constexpr char fm = static_cast<char>(proc_mark::field);

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

STR trim_blanks(STR text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_upper(STR text, STR word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(text[i]) != word[i]) return false;
  return true;
}

// Prints `text` on the terminal channel, ending the line unless it ends with "+".
void print_line(STR text) {
  const bool join = !text.empty() && text.back() == '+';
  if (join) text.remove_suffix(1);
  Pprint(0, text);
  if (join)
    Pflush(0);
  else
    Pcrlf(0);
}

// The number of parameters of a buffer: its field marks plus one, none when empty.
int parameter_count(STR buffer) {
  if (buffer.empty()) return 0;
  return static_cast<int>(std::count(buffer.begin(), buffer.end(), fm)) + 1;
}

// The start of parameter `n`, when it exists.
std::optional<std::size_t> parameter_start(STR buffer, int n) {
  if (n < 1 || n > parameter_count(buffer)) return std::nullopt;
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = buffer.find(fm, at) + 1;
  return at;
}

void pad_marks(std::string& buffer, int marks) {
  const int have = static_cast<int>(std::count(buffer.begin(), buffer.end(), fm));
  if (have < marks) buffer.append(static_cast<std::size_t>(marks - have), fm);
}

// A word of a "(file item)" or "[file item]" operand: up to a blank, tab, the closer or the end.
STR operand_word(STR text, std::size_t& at, char closer) {
  while (at < text.size() && is_blank(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !is_blank(text[at]) && text[at] != closer) ++at;
  return text.substr(start, at - start);
}

// The record named by a "(file item) label" operand, with the item's id and the label text.
struct NamedRecord {
  std::string record;
  std::string id;
  std::string label;
};

NamedRecord read_named_record(STR operand, char closer) {
  std::size_t at = 0;
  STR first = operand_word(operand, at, closer);
  std::size_t after_first = at;
  STR dict;
  STR file_word = first;
  {
    std::size_t probe = after_first;
    const STR second = operand_word(operand, probe, closer);
    const int keyword = getkey(first);
    if (!second.empty() && (keyword == keyword::dict || keyword == keyword::pdict)) {
      dict = first;
      file_word = second;
      at = probe;
    }
  }
  const std::string file_name(proc_resolve_text(file_word).view());
  const STR item_word = operand_word(operand, at, closer);
  NamedRecord named;
  if (item_word.empty())
    named.id = std::string(proc_bp_value());
  else if (is_ref_char(item_word[0]))
    named.id = std::string(proc_apply_conversion(item_word).view());
  else
    named.id = std::string(item_word);
  if (at < operand.size() && operand[at] == closer)
    named.label = std::string(trim_blanks(operand.substr(at + 1)));
  int status = 0;
  {
    OwnedFile file;
    if (DBopenfileo(file, VOC, dict, file_name, status, 0) != open_by_name::opened)
      fatal(msg::proc_file_unopened, dict, file_name);
    named.record = DBread(*file, named.id, status);
  }
  if (status != read_status::found) fatal(msg::proc_item_missing, named.id, file_name);
  return named;
}

bool is_proc_record(STR record) {
  return record.size() > 1 && upper(record[0]) == 'P' && upper(record[1]) == 'Q';
}

std::uint32_t prompt_for_input() {
  return shm_config().proc_prompt == 0 ? Prompt : static_cast<unsigned char>(proc_prompt);
}

void set_prompt(char c) {
  if (shm_config().proc_prompt == 0)
    Prompt = static_cast<unsigned char>(c);
  else
    proc_prompt = c;
}

std::string read_answer() {
  const STR answer = input(prompt_for_input(), 0, input_flag::read_terminal | input_flag::whole_line);
  return std::string(answer);
}

// Restores the hush word and releases a task lock on every way out of P.
class SentenceGuards {
 public:
  ~SentenceGuards() {
    if (lock_) (void)plock(*lock_, 0);
    if (hush_) output_switches.hush = *hush_;
  }
  void lock(int n) {
    (void)plock(n, 1);
    lock_ = n;
  }
  void hush() {
    hush_ = output_switches.hush;
    output_switches.hush = true;
  }

 private:
  std::optional<int> lock_;
  std::optional<bool> hush_;
};

// A +n or -n result that a 32-bit parameter cannot hold is refused.
bool in_32_bits(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void ProcRun::cmd_plus(const ProcCommand& command) {
  const std::int64_t sum = std::int64_t{STRtoi(proc_bp_value())} + STRtoi(rest(command, 1));
  if (!in_32_bits(sum)) invalid();
  const std::size_t width = proc_bp_value().size();
  std::string digits(zeitoa(static_cast<std::int32_t>(sum)).view());
  if (digits.size() < width) {
    const std::size_t sign = digits[0] == '-' ? 1 : 0;
    digits.insert(sign, width - digits.size(), '0');
  }
  proc_bp_replace(digits, true, false);
}

void ProcRun::cmd_minus(const ProcCommand& command) {
  const std::int64_t difference = std::int64_t{STRtoi(proc_bp_value())} - STRtoi(rest(command, 1));
  if (!in_32_bits(difference)) invalid();
  const std::size_t width = proc_bp_value().size();
  std::string digits(zeitoa(static_cast<std::int32_t>(difference)).view());
  if (digits.size() < width) {
    const std::size_t sign = digits[0] == '-' ? 1 : 0;
    digits.insert(sign, width - digits.size(), '0');
  }
  proc_bp_replace(digits, true, false);
}

void ProcRun::cmd_a(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  char surround = fm;
  const ProcValue taken = proc_a_spec(rest(command, 1), surround);
  const STR value = taken.view();
  if (value.empty()) return;
  const std::string& input = b.current_input();
  if (value.data() >= input.data() && value.data() <= input.data() + input.size()) {
    std::size_t end = static_cast<std::size_t>(value.data() - input.data()) + value.size();
    if (end < input.size() && b.ends(input[end])) ++end;
    b.pointer = end;
  }
  std::string& out = b.current_output();
  out.reserve(out.size() + value.size() + 2);
  if (b.output_selector == 1) {
    out.append(value);
    return;
  }
  const bool below = !b.ends(surround);
  const bool is_default = surround == fm;
  if (surround != '\\') {
    if (below || (is_default && !out.empty() && static_cast<unsigned char>(out.back()) < proc_mark::subvalue))
      out += surround;
  }
  for (const char c : value) {
    if (c != ';')
      out += c;
    else if (below)
      out.append(2, surround);
    else
      out += fm;
  }
  if (surround != '\\') out += surround;
}

void ProcRun::cmd_b(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const STR after = trim_blanks(rest(command, 1));
  if (!after.empty() && upper(after[0]) == 'O') {
    std::string& out = b.current_output();
    std::size_t at = out.size();
    while (at > 0 && !b.ends(out[at - 1])) --at;
    out.resize(at == 0 ? 0 : at - 1);
    return;
  }
  if (!after.empty()) invalid();
  const std::string& input = b.current_input();
  std::size_t at = std::min(b.pointer, input.size());
  if (at > 0 && b.ends(input[at - 1])) --at;
  while (at > 0 && !b.ends(input[at - 1])) --at;
  b.pointer = at;
}

void ProcRun::cmd_d(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  STR after = rest(command, 1);
  bool newline = true;
  if (!after.empty() && after.back() == '+') {
    newline = false;
    after.remove_suffix(1);
  }
  std::optional<int> number;
  std::optional<int> most;
  ProcValue referenced;
  if (!after.empty() && is_digit(after[0])) {
    std::size_t at = 0;
    while (at < after.size() && is_digit(after[at])) ++at;
    number = STRtoi(after.substr(0, at));
    if (at < after.size() && after[at] == ',') most = STRtoi(after.substr(at + 1));
  } else if (!after.empty() && after[0] == ',') {
    most = STRtoi(after.substr(1));
  } else if (!after.empty() && is_ref_char(after[0])) {
    number = STRtoi(proc_apply_conversion(after).view());
  } else if (!after.empty()) {
    return;
  }
  STR value;
  if (!number) {
    value = proc_bp_value();
  } else if (*number == 0) {
    value = b.current_input();
  } else {
    const std::optional<STR> field = dyn_xtract(b.current_input(), *number, 0, 0);
    value = field ? *field : STR();
  }
  if (most && *most >= 0 && value.size() > static_cast<std::size_t>(*most))
    value = value.substr(0, static_cast<std::size_t>(*most));
  Pprint(0, value);
  if (newline)
    Pcrlf(0);
  else
    Pflush(0);
}

void ProcRun::cmd_f(const ProcCommand& command) {
  const STR after = rest(command, 1);
  if (after.empty()) {
    ProcBuffers& b = proc_buffers;
    const std::string& input = b.current_input();
    const std::size_t mark = input.find(fm, std::min(b.pointer, input.size()));
    b.pointer = mark == std::string::npos ? input.size() : mark + 1;
    return;
  }
  if (after[0] == '-') return cmd_file_buffer(command, after.substr(1));
  if (after[0] == ';') return cmd_stack(command, after.substr(1));
  if (upper(after[0]) == 'B') return cmd_fast_buffer(command, after.substr(1));
  invalid();
}

void ProcRun::cmd_g(const ProcCommand& command) {
  const STR after = rest(command, 1);
  std::size_t at = 0;
  bool gosub = false;
  if (!after.empty() && is_blank(after[0])) {
    at = 1;
  } else if (starts_upper(after, "OSUB")) {
    gosub = true;
    at = 4;
  } else if (starts_upper(after, "OTO")) {
    at = 3;
  } else if (after.size() >= 2 && upper(after[0]) == 'O' && is_blank(after[1])) {
    at = 2;
  } else {
    invalid();
  }
  if (gosub) {
    ProcBuffers& b = proc_buffers;
    const unsigned char separator = std::exchange(b.separator, proc_mark::field);
    const std::size_t field_end = line_end(command.start);
    b.separator = separator;
    b.returns.push_back({field_end, false});
  }
  cmd_go(command, command.start + 1 + at);
}

void ProcRun::cmd_go(const ProcCommand& command, std::size_t at) {
  while (at < command.end && is_blank(text_[at])) ++at;
  STR list = STR(text_).substr(at, command.end - at);
  // The value of the alternative matched, the last one without.
  const int wanted = alternative;
  alternative = 0;
  STR value = list;
  for (int number = 1;; ++number) {
    const std::size_t mark = list.find(static_cast<char>(proc_mark::value));
    value = list.substr(0, mark);
    if (number == wanted || mark == STR::npos) break;
    list.remove_prefix(mark + 1);
  }
  STR label = trim_blanks(value);
  ProcValue resolved;
  if (!label.empty() && is_ref_char(label[0])) {
    resolved = proc_apply_conversion(label);
    label = resolved.view();
  } else if (!label.empty() && upper(label[0]) == 'A') {
    char surround = 0;
    resolved = proc_a_spec(label.substr(1), surround);
    label = resolved.view();
  } else if (!label.empty() && upper(label[0]) == 'B') {
    if (!mark) fatal(msg::proc_no_mark);
    go_to_line_after(*mark);
    return;
  } else if (!label.empty() && upper(label[0]) == 'F') {
    for (std::size_t line = command.end; line < text_.size();) {
      std::size_t start = line + 1;
      while (start < text_.size() && is_digit(text_[start])) ++start;
      while (start < text_.size() && is_blank(text_[start])) ++start;
      const std::size_t end = line_end(start);
      if (end == start + 1 && upper(text_[start]) == 'M') {
        mark = start;
        go_to_line_after(start);
        return;
      }
      line = line_end(start);
    }
    fatal(msg::proc_no_m_line);
  }
  go_to_label(label);
}

void ProcRun::cmd_h(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  ProcValue resolved = ProcValue::in_place(rest(command, 1));
  if (b.pqn) resolved = proc_resolve_text(resolved.view());
  std::string text(resolved.view());
  if (b.output_selector == 1) {
    if (text.ends_with("<<"))
      text.resize(text.size() - 2);
    else if (text.ends_with("<"))
      text.back() = '\n';
  }
  proc_buffer_insert(b.current_output(), text, &b.quote[static_cast<std::size_t>(b.output_selector)]);
}

void ProcRun::cmd_i(const ProcCommand& command) {
  const STR after = rest(command, 1);
  const char second = after.empty() ? 0 : upper(after[0]);
  const char third = after.size() < 2 ? 0 : upper(after[1]);
  switch (second) {
    case 'F':
      if (third == 'N') return cmd_if(command, after.substr(2), true);
      return cmd_if(command, after.substr(1), false);
    case 'H':
    case 'P':
    case 'N':
    case 'S': return cmd_input(command, after);
    case 'B': return cmd_input(command, after);
    case 'T': return cmd_tape(command, after.substr(1));
    default: invalid();
  }
}

void ProcRun::cmd_input(const ProcCommand&, STR after) {
  ProcBuffers& b = proc_buffers;
  bool raw = false;
  if (upper(after[0]) == 'B') {
    raw = true;
    after.remove_prefix(1);
  }
  if (after.empty()) invalid();
  const char kind = upper(after[0]);
  after.remove_prefix(1);
  if (kind == 'P' && !after.empty() && upper(after[0]) == 'B') {
    raw = true;
    after.remove_prefix(1);
  }
  if (kind == 'H') {
    ProcValue resolved = ProcValue::in_place(after);
    if (b.pqn) {
      resolved = proc_resolve_text(after);
      const STR text = resolved.view();
      if (text == "\\") return proc_bp_replace(STR(), raw, false);
      if (text == " \\") {
        std::string& input = b.current_input();
        const std::size_t at = std::min(b.pointer, input.size());
        if (at == 0 || input[at - 1] == fm)
          input.insert(at, 1, fm);
        else
          proc_bp_replace(STR(&fm, 1), true, false);
        return;
      }
      return proc_bp_replace(text, raw, false);
    }
    if (!after.empty() && trim_blanks(after).empty()) return proc_bp_replace(STR(), false, true);
    return proc_bp_replace(after, raw, false);
  }
  if (kind != 'P' && kind != 'N' && kind != 'S') invalid();
  if (!after.empty() && !is_blank(after[0]) && !is_ref_char(after[0]) && !b.ends(after[0])) {
    set_prompt(after[0]);
    after.remove_prefix(1);
  }
  const std::string answer = read_answer();
  if (kind != 'P') {
    b.input_selector = 1;
    b.input[1].clear();
    b.pointer = 0;
    proc_bp_replace(answer, raw, false);
    return;
  }
  if (!b.pqn && answer.empty()) return;
  const STR target = trim_blanks(after);
  if (!target.empty() && is_ref_char(target[0]))
    proc_ref_store(proc_parse_ref(target), answer, raw);
  else
    proc_bp_replace(answer, raw, false);
}

void ProcRun::cmd_tape(const ProcCommand&, STR after) {
  int flags = 0;
  while (!after.empty() && !is_blank(after[0])) {
    if (after[0] == 'A')
      flags |= 1;
    else if (after[0] == 'C')
      flags |= 2;
    else
      invalid();
    after.remove_prefix(1);
  }
  const int unit = STRtoi(trim_blanks(after));
  int status = 0;
  std::string block = MTread(unit + 100 * flags, status);
  if (status != 0) mfatal(msg::tload_read_failed, tape_errno >= tape_status::unassigned ? 0 : tape_errno);
  if (NLSon) {
    const TapeUnit& tape = MTfile[static_cast<std::size_t>(unit % 10) % MTfile.size()];
    if (tape.map.input) block = NLSSTRmap(block, tape.map.input, nullptr, map_mode::every_byte);
  }
  ProcBuffers& b = proc_buffers;
  b.input[0] = std::move(block);
  b.input_selector = 0;
  b.pointer = 0;
}

void ProcRun::cmd_m(const ProcCommand& command) {
  const STR after = rest(command, 1);
  if (after.empty()) {
    mark = command.start;
    return;
  }
  if (upper(after[0]) != 'V') invalid();
  const STR operand = after.substr(1);
  if (!operand.empty() && upper(operand[0]) == 'A') return cmd_multivalue(command, operand.substr(1), true);
  if (!operand.empty() && upper(operand[0]) == 'D') return cmd_multivalue(command, operand.substr(1), false);
  if (!operand.empty() && is_blank(operand[0])) return cmd_move(command, operand.substr(1));
  invalid();
}

void ProcRun::cmd_o(const ProcCommand& command) { print_line(rest(command, 1)); }

void ProcRun::cmd_x(const ProcCommand& command) {
  const STR text = rest(command, 1);
  if (!(text.empty() || text == "+")) print_line(text);
  ProcBuffers& b = proc_buffers;
  if (!b.returns.empty() && !b.returns.back().barrier) return gosub_return(0);
  end_proc();
}

void ProcRun::cmd_q(const ProcCommand& command) {
  const STR text = rest(command, 1);
  if (!(text.empty() || text == "+")) print_line(text);
  fatal_error(proc_quit_code);
}

void ProcRun::gosub_return(int skip) {
  ProcBuffers& b = proc_buffers;
  if (b.returns.empty() || b.returns.back().barrier) return;
  go_to_line_after(std::min(b.returns.back().position, text_.size()));
  b.returns.pop_back();
  if (skip > 1) skip_lines(skip - 1);
}

void ProcRun::cmd_p(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  bool show = false, hush = false, quit = false, wait = false;
  std::optional<int> lock;
  const STR after = rest(command, 1);
  for (std::size_t at = 0; at < after.size(); ++at) {
    switch (upper(after[at])) {
      case 'P': show = true; break;
      case 'H': hush = true; break;
      case 'X': quit = true; break;
      case 'W': wait = true; break;
      case ' ':
      case '\t': break;
      case 'L': {
        const STR number = trim_blanks(after.substr(at + 1));
        if (number.empty() || !std::all_of(number.begin(), number.end(), is_digit)) invalid();
        const int n = STRtoi(number);
        if (n < 0 || n >= _PSEMNUM) invalid();
        lock = n;
        at = after.size();
        break;
      }
      default: invalid();
    }
  }
  for (std::string& buffer : b.output) std::replace(buffer.begin(), buffer.end(), fm, ' ');
  if (show || wait) {
    for (const std::string& buffer : b.output) {
      Pprint(0, buffer);
      Pcrlf(0);
    }
  }
  bool run = true;
  if (wait) {
    const STR answer = input('?', 1, input_flag::read_terminal | input_flag::end_at_maximum);
    const char first = answer.empty() ? 'Y' : answer[0];
    if (first == 'N') fatal_error(proc_quit_code);
    if (first == 'S') run = false;
  }
  {
    SentenceGuards guards;
    if (run) {
      if (lock) guards.lock(*lock);
      if (hush) guards.hush();
      run_output();
    }
  }
  (void)DATAclear();
  if (quit) fatal_error(proc_quit_code);
  proc_fresh_output();
  b.pointer = 0;
}

void ProcRun::cmd_r(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const STR after = rest(command, 1);
  const char second = after.empty() ? 0 : upper(after[0]);
  if (second == 'O') {
    proc_fresh_output();
    return;
  }
  if (second == 'T') {
    if (after.size() < 2 || upper(after[1]) != 'N') invalid();
    return_value = STRtoi(trim_blanks(after.substr(2)));
    end_proc();
    return;
  }
  if (second == 'S') {
    STR count = after.substr(1);
    if (starts_upper(count, "UB")) count.remove_prefix(2);
    gosub_return(STRtoi(trim_blanks(count)));
    return;
  }
  if (second != 'I') invalid();
  const STR form = trim_blanks(after.substr(1));
  std::string& primary = b.input[0];
  if (form.empty()) {
    b.input[0].clear();
    b.input[1].clear();
  } else if (form[0] == '(') {
    b.input[1].clear();
    const int n = std::max(STRtoi(form.substr(1)), 1);
    if (primary.size() > static_cast<std::size_t>(n - 1)) primary.resize(static_cast<std::size_t>(n - 1));
  } else if (is_digit(form[0])) {
    b.input[1].clear();
    const int n = STRtoi(form);
    if (n <= 1)
      primary.clear();
    else if (const std::optional<std::size_t> start = parameter_start(primary, n))
      primary.resize(*start == 0 ? 0 : *start - 1);
    else
      pad_marks(primary, n - 1);
    if (shm_config().proc_ripad != 0) pad_marks(primary, n - 1);
  } else {
    invalid();
  }
  b.input_selector = 0;
  b.pointer = primary.size();
}

void ProcRun::cmd_s(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const STR after = rest(command, 1);
  const char second = after.empty() ? 0 : upper(after[0]);
  if (second == 'T') {
    const STR setting = trim_blanks(after.substr(1));
    if (starts_upper(setting, "OFF"))
      b.output_selector = 0;
    else if (starts_upper(setting, "ON"))
      b.output_selector = 1;
    else
      invalid();
    return;
  }
  if ((second == 'P' || second == 'S') && trim_blanks(after.substr(1)).empty()) {
    b.input_selector = second == 'P' ? 0 : 1;
    b.pointer = 0;
    return;
  }
  std::string& input = b.current_input();
  if (second == '(') {
    const int n = std::max(STRtoi(after.substr(1)), 1);
    b.pointer = std::min(static_cast<std::size_t>(n - 1), input.size());
    return;
  }
  const int n = std::max(STRtoi(proc_resolve_text(after).view()), 1);
  if (const std::optional<std::size_t> start = parameter_start(input, n)) {
    b.pointer = *start;
    return;
  }
  pad_marks(input, n - 1);
  b.pointer = input.size();
}

void ProcRun::cmd_transfer(const ProcCommand& command) {
  NamedRecord named = read_named_record(rest(command, 1), ')');
  if (is_proc_record(named.record)) {
    replace_text(std::move(named.record));
    if (!named.label.empty())
      go_to_label(named.label);
    else
      go_to_line_after(0);
    return;
  }
  sentence_ = std::move(named.id);
  next_record_ = std::move(named.record);
  end_proc();
}

void ProcRun::cmd_call(const ProcCommand& command) {
  ProcBuffers& b = proc_buffers;
  const STR after = rest(command, 1);
  if (!after.empty() && after[0] == ']') {
    b.returns.push_back({command.end, false});
    cmd_go(command, command.start + 2);
    return;
  }
  if (depth_ + 1 >= proc_call_depth_limit) invalid();
  NamedRecord named = read_named_record(after, ']');
  if (!is_proc_record(named.record)) {
    run_sentence(named.record, true);
    return;
  }
  const int label = named.label.empty() ? -1 : STRtoi(named.label);
  const bool pqn = b.pqn;
  const unsigned char separator = b.separator;
  b.returns.push_back({command.end, true});
  const int value = proc_run(named.record, sentence_, next_record_, false, label);
  b.pqn = pqn;
  b.separator = separator;
  while (!b.returns.empty()) {
    const bool barrier = b.returns.back().barrier;
    b.returns.pop_back();
    if (barrier) break;
  }
  if (next_record_) {
    end_proc();
    return;
  }
  if (value > 1) skip_lines(value - 1);
}

}  // namespace kestrune
