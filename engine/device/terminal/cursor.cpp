#include "device/terminal/cursor.h"

#include <array>
#include <climits>
#include <cstdio>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/console.h"
#include "device/print_channel.h"
#include "device/terminfo.h"

namespace kestrune {
namespace {

// One evaluator serves both front ends. Terminal strings are NUL-terminated, so there %c of 0
// writes 0x80; program values are counted and take the 0.
using Value = std::variant<long, std::string>;

long as_number(const Value& v) {
  if (const long* n = std::get_if<long>(&v)) return *n;
  return std::atol(std::get<std::string>(v).c_str());
}

std::array<Value, 26>& variables() {
  static std::array<Value, 26> vars;
  return vars;
}

// Moves `i` past the end of the current conditional part: to after the matching %e (when
// `stop_at_else`) or %;.
std::size_t skip_part(STR s, std::size_t i, bool stop_at_else) {
  int depth = 0;
  while (i + 1 < s.size()) {
    if (s[i] != '%') {
      ++i;
      continue;
    }
    const char c = s[i + 1];
    i += 2;
    if (c == '?')
      ++depth;
    else if (c == ';') {
      if (depth-- == 0) return i;
    } else if (c == 'e' && depth == 0 && stop_at_else)
      return i;
  }
  return s.size();
}

// What stands between a '%' and its operator: an optional ':', then the width and fill of a
// %d ("%02d", "%3d"). An operator missing at the end of the string is read as 'd'.
struct Width {
  char op = 'd';
  int width = 0;
  bool zero = false;
};

Width read_width(STR s, std::size_t& i) {
  const auto next = [&] { return i < s.size() ? s[i++] : 'd'; };
  Width w;
  char c = s[i++];
  if (c == ':' && i < s.size()) c = s[i++];
  if (c == '0') {
    w.zero = true;
    c = next();
  }
  while (c >= '0' && c <= '9' && w.width < 1000) {
    w.width = w.width * 10 + (c - '0');
    c = next();
  }
  w.op = c;
  return w;
}

// The binary operators. Arithmetic wraps as the terminal's own evaluators do; a division by 0
// gives 0.
long binary(char op, long a, long b) {
  const auto ua = static_cast<unsigned long>(a), ub = static_cast<unsigned long>(b);
  switch (op) {
    case '+': return static_cast<long>(ua + ub);
    case '-': return static_cast<long>(ua - ub);
    case '*': return static_cast<long>(ua * ub);
    case '/': return b == 0 || (b == -1 && a == LONG_MIN) ? (b == 0 ? 0 : a) : a / b;
    case 'm': return b == 0 || b == -1 ? 0 : a % b;
    case '&': return a & b;
    case '|': return a | b;
    case '^': return a ^ b;
    case '=': return a == b;
    case '<': return a < b;
    case '>': return a > b;
  }
  return 0;
}

// One run of the evaluator over a string: its stack, its nine parameters and the output.
class Evaluation {
 public:
  Evaluation(STR s, std::vector<Value> params, bool counted, const std::vector<bool>& null_params)
      : s_(s), params_(std::move(params)), counted_(counted), null_params_(null_params) {
    params_.resize(9, 0L);
  }

  std::string run() {
    while (i_ < s_.size()) {
      if (s_[i_] != '%' || i_ + 1 >= s_.size()) {
        out_ += s_[i_++];
        continue;
      }
      ++i_;
      apply(read_width(s_, i_));
    }
    return std::move(out_);
  }

 private:
  void apply(const Width& width) {
    switch (width.op) {
      case '%': out_ += '%'; break;
      case 'c': put_char(); break;
      case 'd': put_decimal(width); break;
      case 's': put_string(); break;
      case 'p': push_parameter(); break;
      case 'P': store_variable(); break;
      case 'g': push_variable(); break;
      case '\'': push_char_constant(); break;
      case '{': push_int_constant(); break;
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '<':
      case '>': {
        const long b = pop_number(), a = pop_number();
        stack_.push_back(binary(width.op, a, b));
        break;
      }
      case '!': stack_.push_back(static_cast<long>(!pop_number())); break;
      case '~': stack_.push_back(~pop_number()); break;
      case 'i':
        params_[0] = as_number(params_[0]) + 1;
        params_[1] = as_number(params_[1]) + 1;
        break;
      case 't':
        if (!pop_number()) i_ = skip_part(s_, i_, true);
        break;
      case 'e': i_ = skip_part(s_, i_, false); break;
      default: break;  // %? and %; mark the parts of a conditional; unknown operators are skipped
    }
  }

  Value pop() {
    if (stack_.empty()) return 0L;
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  long pop_number() { return as_number(pop()); }

  void put_char() {
    const auto b = static_cast<char>(pop_number());
    out_ += (b == 0 && !counted_) ? '\x80' : b;
  }

  void put_decimal(const Width& width) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, width.zero ? "%0*ld" : "%*ld", width.width, pop_number());
    out_ += buffer;
  }

  void put_string() {
    const Value v = pop();
    if (const auto* text = std::get_if<std::string>(&v))
      out_ += *text;
    else
      out_ += std::to_string(std::get<long>(v));
  }

  void push_parameter() {
    if (i_ >= s_.size() || s_[i_] < '1' || s_[i_] > '9') return;
    const int n = s_[i_++] - '1';
    if (n < static_cast<int>(null_params_.size()) && null_params_[n])
      fatal(msg::value_has_no_text, 12);  // the null value
    stack_.push_back(params_[n]);
  }

  void store_variable() {
    if (i_ < s_.size() && s_[i_] >= 'a' && s_[i_] <= 'z') variables()[s_[i_] - 'a'] = pop();
    if (i_ < s_.size()) ++i_;
  }

  void push_variable() {
    if (i_ < s_.size() && s_[i_] >= 'a' && s_[i_] <= 'z') stack_.push_back(variables()[s_[i_] - 'a']);
    if (i_ < s_.size()) ++i_;
  }

  void push_char_constant() {
    if (i_ < s_.size()) stack_.push_back(static_cast<long>(static_cast<unsigned char>(s_[i_++])));
    if (i_ < s_.size() && s_[i_] == '\'') ++i_;
  }

  void push_int_constant() {
    long n = 0;
    const bool negative = i_ < s_.size() && s_[i_] == '-';
    if (negative) ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') n = n * 10 + (s_[i_++] - '0');
    if (i_ < s_.size() && s_[i_] == '}') ++i_;
    stack_.push_back(negative ? -n : n);
  }

  STR s_;
  std::size_t i_ = 0;
  std::vector<Value> params_;
  bool counted_;
  const std::vector<bool>& null_params_;
  std::vector<Value> stack_;
  std::string out_;
};

std::string evaluate(STR s, std::vector<Value> params, bool counted, const std::vector<bool>& null_params) {
  return Evaluation(s, std::move(params), counted, null_params).run();
}

int slot_of(int n) { return n <= 25 ? 349 + n : 403 + n; }

bool changed_by_line(STR s) {
  const TerminalSettings& t = terminal_settings;
  for (const char c : s)
    if ((c == '\n' && t.translate_newline_output) || (c == '\r' && t.map_carriage_return) ||
        (c == '\t' && t.expand_tabs_output) || c == 4)
      return true;
  return false;
}

std::string repeat_count(STR s, int arg) {
  const long n = arg < 1 ? 1 : arg;
  if (s.find("%p") != STR::npos) {
    const long p[] = {n};
    return terminfo_expand(s, p);
  }
  std::string out;
  for (long k = 0; k < n; ++k) out += s;
  return out;
}

std::string line_drawing(STR pairs, int arg) {
  static constexpr STR letters = "nqxlkmjwtuv";
  const char want = letters[arg >= 0 && arg <= 10 ? arg : 0];
  for (std::size_t k = 0; k + 1 < pairs.size(); k += 2)
    if (pairs[k] == want) return std::string(1, pairs[k + 1]);
  return {};
}

std::string list_entry(STR s, int code, int arg) {
  STR list = Terminfo->string(code == -37 ? 563 : 564);
  for (int field = 0; field < arg && !list.empty(); ++field) {
    const std::size_t bar = list.find('|');
    list = bar == STR::npos ? STR() : list.substr(bar + 1);
  }
  long n = 0;
  for (const char c : list.substr(0, list.find('|')))
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
  const long p[] = {n};
  return terminfo_expand(s, p);
}

}  // namespace

int return_zero() { return 0; }

std::string terminfo_expand(STR string, std::span<const long> parameters) {
  std::vector<Value> params(parameters.begin(), parameters.end());
  return evaluate(string, std::move(params), false, {});
}

std::string tparm_eval(STR string, std::span<const TparmValue> parameters) {
  std::vector<Value> params;
  std::vector<bool> nulls;
  for (const TparmValue& p : parameters) {
    params.push_back(p.value);
    nulls.push_back(p.null);
  }
  return evaluate(string, std::move(params), true, nulls);
}

std::string terminfo_goto(STR string, int col, int row) {
  const auto expand = [string](long a, long b, bool two) {
    const long both[] = {a, b};
    return terminfo_expand(string, std::span<const long>(both, two ? 2 : 1));
  };
  const bool full = row >= 0 && col >= 0;
  const std::string plain = full ? expand(row, col, true) : expand(row >= 0 ? row : col, 0, false);
  if (!changed_by_line(plain)) return plain;
  const STR up = Terminfo->string(cap::cursor_up), left = Terminfo->string(cap::cursor_left);
  if (full) {
    if (!up.empty()) {
      std::string moved = expand(row + 1, col, true);
      if (!changed_by_line(moved)) return moved + std::string(up);
    }
    if (!left.empty()) {
      std::string moved = expand(row, col + 1, true);
      if (!changed_by_line(moved)) return moved + std::string(left);
    }
    return plain;
  }
  const STR back = row >= 0 ? up : left;
  if (back.empty()) return plain;
  std::string moved = expand((row >= 0 ? row : col) + 1, 0, false);
  return changed_by_line(moved) ? plain : moved + std::string(back);
}

std::string cursor_special(STR s, int code, int arg) {
  const int a = arg < 0 ? 0 : arg;
  switch (code) {
    case -36:
    case -70:
    case -77:
    case -78: {
      const long p[] = {a};
      return terminfo_expand(s, p);
    }
    case -9:
    case -10:
    case -17:
    case -18:
    case -19:
    case -22:
    case -33:
    case -34:
    case -48:
    case -49:
    case -50:
    case -51:
    case -71: return repeat_count(s, arg);
    case -35: {
      const auto bit = [a](int b) { return static_cast<long>((a >> b) & 1); };
      const long p[] = {bit(2), bit(3), bit(6), bit(4) | bit(5), bit(1), bit(0), bit(7), bit(8), bit(9)};
      return terminfo_expand(s, p);
    }
    case -41: return line_drawing(s, arg);
    case -37:
    case -38: return list_entry(s, code, arg);
    default: return std::string(s);
  }
}

std::string expand_cursor(int col, int row) {
  const TerminalDescription& d = *Terminfo;
  if (col >= 0) {
    std::string out;
    if (row >= 0)
      out = terminfo_goto(d.string(cap::cursor_address), col, row);
    else if (row == -1) {
      if (d.string(cap::column_address).empty() && d.has(cap::cursor_right)) {
        out = "\r";
        for (int k = 0; k < col; ++k) out += d.string(cap::cursor_right);
      } else {
        out = terminfo_goto(d.string(cap::column_address), col, -1);
      }
    } else {
      out = terminfo_goto(d.string(cap::row_address), -1, col);
    }
    // A program that addresses the cursor gets no page pauses.
    if (Pctrl[0].unit) Pctrl[0].unit->flags &= ~pu::pause;
    return out;
  }
  if (col >= -128) return cursor_special(d.string(slot_of(-col)), col, row);
  return {};
}

STR cursor(int col, int row) {
  static std::string result;
  const bool always = col == -74 || col == -79 || col == -80 || col == -81;
  if (!always && !console.output_is_terminal)
    result.clear();
  else
    result = expand_cursor(col, row);
  return result;
}

}  // namespace kestrune
