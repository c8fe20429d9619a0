// The PROC's IF and IFN: a test of a value from the buffers, @SYSTEM.RETURN.CODE or a select
// list, and the command that runs when it holds. In PQN mode an alternative matched among
// several picks one of the value-mark separated commands that follow.

#include <string>

#include "base/at_variables.h"
#include "base/number.h"
#include "base/pattern.h"
#include "base/strings.h"
#include "base/var.h"
#include "command/proc/interpreter.h"
#include "record/select.h"

namespace kestrune {

namespace {

constexpr char vm = static_cast<char>(proc_mark::value);

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_operator(char c) { return c == '=' || c == '#' || c == '<' || c == '>' || c == '[' || c == ']'; }

bool is_quote(char c) { return c == '"' || c == '\'' || c == '\\'; }

// The alternative of `list` that `operand` matches, 1-based; 0 for none.
int match_any(STR operand, STR list, bool numeric) {
  int number = 0;
  for (;;) {
    ++number;
    const std::size_t mark = list.find(vm);
    const STR alternative = list.substr(0, mark);
    bool matched = false;
    if (!alternative.empty() && is_ref_char(alternative[0])) {
      matched = match_any(operand, proc_apply_conversion(alternative).view(), numeric) > 0;
    } else if (alternative.size() >= 2 && alternative.front() == '(' && alternative.back() == ')') {
      matched = match_pattern(operand, alternative.substr(1, alternative.size() - 2));
    } else if (alternative.size() >= 2 && is_quote(alternative.front()) &&
               alternative.back() == alternative.front()) {
      matched = operand == alternative.substr(1, alternative.size() - 2);
    } else if (numeric) {
      matched = stf(operand) == stf(alternative);
    } else {
      matched = operand == alternative;
    }
    if (matched) return number;
    if (mark == STR::npos) return 0;
    list.remove_prefix(mark + 1);
  }
}

}  // namespace

void ProcRun::cmd_if(const ProcCommand& command, STR, bool numeric) {
  ProcBuffers& b = proc_buffers;
  const STR line = text();
  const std::size_t end = command.end;
  std::size_t at = command.start + (numeric ? 3 : 2);
  const auto skip_blanks = [&] {
    while (at < end && is_blank(line[at])) ++at;
  };
  const auto operand_end = [&](std::size_t from) {
    while (from < end && !is_blank(line[from]) && !is_operator(line[from])) ++from;
    return from;
  };
  skip_blanks();
  bool absence = false;
  if (at + 1 <= end && at < end && line[at] == '#' &&
      (at + 1 >= end || (!is_ref_char(line[at + 1]) && !is_digit(line[at + 1])))) {
    absence = true;
    ++at;
    skip_blanks();
  }
  if (at >= end) invalid();
  ProcValue operand;
  bool return_code = false;
  const char kind = upper(line[at]);
  if (kind == 'A') {
    const std::size_t stop = operand_end(at + 1);
    char surround = 0;
    operand = proc_a_spec(line.substr(at + 1, stop - at - 1), surround);
    const std::string& input = b.current_input();
    const STR found = operand.view();
    if (!found.empty() && found.data() >= input.data() && found.data() <= input.data() + input.size())
      b.pointer = static_cast<std::size_t>(found.data() - input.data());
    at = stop;
  } else if (kind == 'E') {
    ++at;
    while (at < end && upper(line[at]) >= 'A' && upper(line[at]) <= 'Z') ++at;
    operand = ProcValue::owned(str_load(ATvar[at::system_return_code]).take());
    return_code = true;
  } else if (kind == 'S') {
    const std::size_t stop = operand_end(at + 1);
    const STR digits = line.substr(at + 1, stop - at - 1);
    const int n = STRtoi(digits);
    if (digits.empty() || n < 0 || n >= select_list_count) invalid();
    const bool active = Select[static_cast<std::size_t>(n)].state >= ListState::active;
    operand = ProcValue::in_place(active ? STR("1") : STR());
    at = stop;
  } else if (is_ref_char(kind)) {
    const std::size_t stop = operand_end(at + 1);
    operand = proc_apply_conversion(line.substr(at, stop - at));
    at = stop;
  } else {
    invalid();
  }
  skip_blanks();
  char op = 0;
  STR value;
  if (!absence && at < end && is_operator(line[at])) {
    op = line[at++];
    skip_blanks();
    const std::size_t start = at;
    while (at < end && !is_blank(line[at])) {
      const char c = line[at];
      const char closer = c == '(' ? ')' : c;
      if (is_quote(c) || c == '(') {
        const std::size_t close = line.find(closer, at + 1);
        if (close != STR::npos && close < end) {
          at = close + 1;
          continue;
        }
      }
      ++at;
    }
    value = line.substr(start, at - start);
    skip_blanks();
  }

  const STR tested = operand.view();
  // The return code: its state is 2 when its first value is negative.
  const bool negative_code =
      return_code && STRtoi(tested.substr(0, std::min(tested.find(vm), tested.size()))) < 0;
  bool truth = false;
  if (absence) {
    truth = return_code ? tested.empty() || !negative_code : tested.empty();
  } else if (op == 0) {
    truth = return_code ? !tested.empty() && negative_code : !tested.empty();
  } else if (op == '=' || op == '#') {
    const int matched = return_code ? match_any(value, tested, numeric) : match_any(tested, value, numeric);
    if (op == '=' && matched > 0 && !return_code && value.find(vm) != STR::npos) alternative = matched;
    truth = op == '=' ? matched > 0 : matched == 0;
  } else {
    const ProcValue resolved = proc_resolve_text(value);
    STR right = resolved.view();
    int order = 0;
    if (numeric) {
      const double l = stf(tested), r = stf(right);
      order = l < r ? -1 : (l > r ? 1 : 0);
    } else {
      if (right.size() >= 2 && is_quote(right.front()) && right.back() == right.front())
        right = right.substr(1, right.size() - 2);
      order = STRcmp(tested, right);
    }
    switch (op) {
      case '<': truth = order < 0; break;
      case '>': truth = order > 0; break;
      case '[': truth = order <= 0; break;
      default: truth = order >= 0; break;
    }
  }
  if (!truth) return;

  if (b.pqn && alternative > 0) {
    const std::size_t field_end = std::min(line.find(static_cast<char>(proc_mark::field), at), line.size());
    const STR commands = line.substr(at, field_end - at);
    const std::size_t first_mark = commands.find(vm);
    const bool whole_go = !commands.empty() && commands[0] == 'G' && first_mark != STR::npos &&
                          first_mark + 1 < commands.size() && is_digit(commands[first_mark + 1]);
    if (first_mark != STR::npos && !whole_go) {
      b.separator = proc_mark::value;
      for (int skip = alternative - 1; skip > 0; --skip) {
        const std::size_t mark = line.find(vm, at);
        if (mark == STR::npos || mark >= field_end) break;
        at = mark + 1;
      }
    }
  }
  continue_at(at);
}

}  // namespace kestrune
