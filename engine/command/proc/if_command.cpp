// The PROC's IF and IFN: a test of a value from the buffers, @SYSTEM.RETURN.CODE or a select
// list, and the command that runs when it holds. In PQN mode an alternative matched among
// several picks one of the value-mark separated commands that follow.

#include <string>

#include "base/numbers/number.h"
#include "base/text/pattern.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "command/proc/interpreter.h"
#include "record/select/select.h"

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

// What IF tests: a value, and whether it is @SYSTEM.RETURN.CODE, whose tests read its state.
struct IfOperand {
  ProcValue value;
  bool return_code = false;
};

// The operator and the text that it compares with; no operator tests for a value.
struct IfComparison {
  char op = 0;
  STR value;
};

// Reads an IF command's line: the absence mark, the operand, the comparison, and where the
// command that runs when the test holds begins.
class IfReader {
 public:
  IfReader(ProcRun& run, const ProcCommand& command, bool numeric)
      : run_(run), line_(run.text()), end_(command.end), at_(command.start + (numeric ? 3 : 2)) {
    skip_blanks();
  }

  std::size_t at() const { return at_; }
  STR line() const { return line_; }

  // "IF # x" tests that x has no value.
  bool absence() {
    if (at_ + 1 > end_ || at_ >= end_ || line_[at_] != '#') return false;
    if (at_ + 1 < end_ && (is_ref_char(line_[at_ + 1]) || is_digit(line_[at_ + 1]))) return false;
    ++at_;
    skip_blanks();
    return true;
  }
  IfOperand operand() {
    if (at_ >= end_) run_.invalid();
    IfOperand operand;
    const char kind = upper(line_[at_]);
    if (kind == 'A') {
      operand.value = input_operand();
    } else if (kind == 'E') {
      ++at_;
      while (at_ < end_ && upper(line_[at_]) >= 'A' && upper(line_[at_]) <= 'Z') ++at_;
      operand.value = ProcValue::owned(str_load(ATvar[at::system_return_code]).take());
      operand.return_code = true;
    } else if (kind == 'S') {
      operand.value = select_list_operand();
    } else if (is_ref_char(kind)) {
      const std::size_t stop = operand_end(at_ + 1);
      operand.value = proc_apply_conversion(line_.substr(at_, stop - at_));
      at_ = stop;
    } else {
      run_.invalid();
    }
    skip_blanks();
    return operand;
  }
  // The comparison, whose value runs to a blank outside quotes and parentheses.
  IfComparison comparison() {
    IfComparison comparison;
    if (at_ >= end_ || !is_operator(line_[at_])) return comparison;
    comparison.op = line_[at_++];
    skip_blanks();
    const std::size_t start = at_;
    while (at_ < end_ && !is_blank(line_[at_])) {
      const char c = line_[at_];
      const char closer = c == '(' ? ')' : c;
      if (is_quote(c) || c == '(') {
        const std::size_t close = line_.find(closer, at_ + 1);
        if (close != STR::npos && close < end_) {
          at_ = close + 1;
          continue;
        }
      }
      ++at_;
    }
    comparison.value = line_.substr(start, at_ - start);
    skip_blanks();
    return comparison;
  }

 private:
  void skip_blanks() {
    while (at_ < end_ && is_blank(line_[at_])) ++at_;
  }
  std::size_t operand_end(std::size_t from) const {
    while (from < end_ && !is_blank(line_[from]) && !is_operator(line_[from])) ++from;
    return from;
  }
  // "A": a value of the input buffer, whose pointer moves to it.
  ProcValue input_operand() {
    ProcBuffers& b = proc_buffers;
    const std::size_t stop = operand_end(at_ + 1);
    char surround = 0;
    ProcValue value = proc_a_spec(line_.substr(at_ + 1, stop - at_ - 1), surround);
    const std::string& input = b.current_input();
    const STR found = value.view();
    if (!found.empty() && found.data() >= input.data() && found.data() <= input.data() + input.size())
      b.pointer = static_cast<std::size_t>(found.data() - input.data());
    at_ = stop;
    return value;
  }
  // "Sn": whether select list n is active.
  ProcValue select_list_operand() {
    const std::size_t stop = operand_end(at_ + 1);
    const STR digits = line_.substr(at_ + 1, stop - at_ - 1);
    const int n = STRtoi(digits);
    if (digits.empty() || n < 0 || n >= select_list_count) run_.invalid();
    const bool active = Select[static_cast<std::size_t>(n)].state >= ListState::active;
    at_ = stop;
    return ProcValue::in_place(active ? STR("1") : STR());
  }

  ProcRun& run_;
  STR line_;
  std::size_t end_;
  std::size_t at_;
};

// An ordering comparison: numeric, or of texts with the right side's quotes taken off.
bool order_holds(char op, STR tested, STR value, bool numeric) {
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
    case '<': return order < 0;
    case '>': return order > 0;
    case '[': return order <= 0;
    default: return order >= 0;
  }
}

// Whether the test holds. An "=" matched among several alternatives sets `alternative`.
bool test_holds(const IfOperand& operand, bool absence, const IfComparison& comparison, bool numeric,
                int& alternative) {
  const STR tested = operand.value.view();
  const bool return_code = operand.return_code;
  // The return code: its state is 2 when its first value is negative.
  const bool negative_code =
      return_code && STRtoi(tested.substr(0, std::min(tested.find(vm), tested.size()))) < 0;
  const char op = comparison.op;
  if (absence) return return_code ? tested.empty() || !negative_code : tested.empty();
  if (op == 0) return return_code ? !tested.empty() && negative_code : !tested.empty();
  if (op != '=' && op != '#') return order_holds(op, tested, comparison.value, numeric);
  const STR value = comparison.value;
  const int matched = return_code ? match_any(value, tested, numeric) : match_any(tested, value, numeric);
  if (op == '=' && matched > 0 && !return_code && value.find(vm) != STR::npos) alternative = matched;
  return op == '=' ? matched > 0 : matched == 0;
}

// In PQN mode, the start of the value-mark separated command that the alternative picks, unless
// the commands are one G with its value-marked labels.
std::size_t alternative_command(STR line, std::size_t at, int alternative) {
  const std::size_t field_end = std::min(line.find(static_cast<char>(proc_mark::field), at), line.size());
  const STR commands = line.substr(at, field_end - at);
  const std::size_t first_mark = commands.find(vm);
  const bool whole_go = !commands.empty() && commands[0] == 'G' && first_mark != STR::npos &&
                        first_mark + 1 < commands.size() && is_digit(commands[first_mark + 1]);
  if (first_mark == STR::npos || whole_go) return at;
  proc_buffers.separator = proc_mark::value;
  for (int skip = alternative - 1; skip > 0; --skip) {
    const std::size_t mark = line.find(vm, at);
    if (mark == STR::npos || mark >= field_end) break;
    at = mark + 1;
  }
  return at;
}

}  // namespace

void ProcRun::cmd_if(const ProcCommand& command, STR, bool numeric) {
  IfReader reader(*this, command, numeric);
  const bool absence = reader.absence();
  const IfOperand operand = reader.operand();
  const IfComparison comparison = absence ? IfComparison{} : reader.comparison();
  if (!test_holds(operand, absence, comparison, numeric, alternative)) return;
  std::size_t at = reader.at();
  if (proc_buffers.pqn && alternative > 0) at = alternative_command(reader.line(), at, alternative);
  continue_at(at);
}

}  // namespace kestrune
