// ERRMSG and PRINTERR: a message of the account's ERRMSG file (or, for PRINTERR, of a given
// file) laid out on a line as wide as the terminal channel. A message record is a string of
// codes: A(n) and R(n) an argument left or right in n columns, D and T the date and time, E and
// H a text (E with the id in brackets first), L(n) line ends, S(n) a column, X an argument
// skipped. Operand words:
//   errmsg    a list: the message id, then the arguments
//   printerr  a list: an array of the id and the arguments, then optionally a file

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/str.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "device/print_channel.h"
#include "interp/machine/frame.h"
#include "statements/file_values.h"
#include "statements/record_statements.h"

namespace kestrune {
namespace {

// The ERRMSG file, opened at its first use and kept open for the rest of the process. When the
// engine has closed its files since (the process ended its session and began another), it is
// opened again rather than read closed.
std::shared_ptr<FDESC>& errmsg_file() {
  static std::shared_ptr<FDESC> file;
  return file;
}

FDESC* open_errmsg_file() {
  std::shared_ptr<FDESC>& file = errmsg_file();
  if (!file || !file->in_use) {
    int status = 0;
    file = open_file_by_name("", "ERRMSG", false, status);
    if (!file) warning(msg::errmsg_file_not_open);
  }
  return file.get();
}

// A value's text as the message's id (`null_text` for the null value) or as an argument.
std::string message_text(const VAR& value, STR null_text) {
  if (value.type() == VarType::null) return std::string(null_text);
  return std::string(string_coercion(value).view());
}

int terminal_width() { return Pctrl[0].unit ? Pctrl[0].unit->width : 80; }

// The line being laid out: blanks as wide as the terminal, and a cursor.
class MessageLine {
 public:
  MessageLine() : line_(static_cast<std::size_t>(std::max(terminal_width(), 1)), ' ') {}

  std::size_t space() const { return line_.size() - cursor_; }

  void put(STR text) {
    text = text.substr(0, space());
    line_.replace(cursor_, text.size(), text);
    cursor_ += text.size();
  }
  void left(STR text, int n) {
    if (n > 0 && static_cast<std::size_t>(n) < space()) {
      std::string cell(text.substr(0, static_cast<std::size_t>(n)));
      cell.resize(static_cast<std::size_t>(n), ' ');
      put(cell);
    } else {
      put(text);
    }
  }
  void right(STR text, int n) {
    if (n > 0 && static_cast<std::size_t>(n) < space()) {
      text = text.substr(0, static_cast<std::size_t>(n));
      std::string cell(static_cast<std::size_t>(n) - text.size(), ' ');
      cell.append(text);
      put(cell);
    } else {
      put(text);
    }
  }
  void cut(STR text, int n) {
    if (n > 0 && static_cast<std::size_t>(n) < space()) text = text.substr(0, static_cast<std::size_t>(n));
    put(text);
  }
  void move_to(int n) { cursor_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), line_.size()); }
  void print(int line_ends) {
    Pprint(0, STR(line_).substr(0, cursor_));
    for (int i = 0; i < line_ends; ++i) Pcrlf(0);
    std::fill(line_.begin(), line_.end(), ' ');
    cursor_ = 0;
  }
  void finish(bool open_end) {
    Pprint(0, STR(line_).substr(0, cursor_));
    if (open_end)
      Pflush(0);
    else
      Pcrlf(0);
  }

 private:
  std::string line_;
  std::size_t cursor_ = 0;
};

std::string converted(STR value, STR code) {
  std::string out;
  (void)oconv(value, code, out);
  return out;
}

// Lays out `record` with `arguments`, taken in order.
void lay_out(STR record, STR id, const std::vector<std::string>& arguments) {
  MessageLine line;
  std::size_t next_argument = 0;
  auto argument = [&]() -> STR {
    return next_argument < arguments.size() ? STR(arguments[next_argument++]) : STR();
  };
  bool open_end = false;
  std::size_t at = 0;
  while (at < record.size()) {
    const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(record[at++])));
    int n = -1;
    if (code != 'E' && code != 'H' && at < record.size() && record[at] == '(') {
      std::size_t end = at + 1;
      while (end < record.size() && record[end] != ')' && record[end] != mark::field) ++end;
      n = STRtoi(record.substr(at + 1, end - at - 1));
      at = end;
    }
    switch (code) {
      case 'A': line.left(argument(), n); break;
      case 'R': line.right(argument(), n); break;
      case 'D': line.cut(converted(zeitoa(today()).view(), "D"), n); break;
      case 'T': line.cut(converted(zeitoa(now()).view(), "MTS"), n); break;
      case 'E':
        line.put("[");
        line.put(id);
        line.put("]");
        [[fallthrough]];
      case 'H': {
        std::size_t end = record.find(mark::field, at);
        if (end == STR::npos) end = record.size();
        STR text = record.substr(at, end - at);
        if (end == record.size() && text.ends_with('+')) {
          text.remove_suffix(1);
          open_end = true;
        }
        line.put(text);
        at = end;
        break;
      }
      case 'L': line.print(n > 0 ? n : 1); break;
      case 'S': line.move_to(n < 0 ? 0 : n); break;
      case 'X': (void)argument(); break;
      default: break;
    }
  }
  line.finish(open_end);
}

void show_without_message(STR id, const std::vector<std::string>& arguments) {
  warning(msg::error_message_missing, id);
  for (const std::string& argument : arguments) {
    Pprint(0, argument);
    Pcrlf(0);
  }
}

void error_message(FDESC* file, STR id, const std::vector<std::string>& arguments, bool set_return_code) {
  std::optional<std::string> record;
  if (file) {
    RecordOutcome read = read_record(*file, id, ReadLock::none, true);
    if (read.outcome == IoOutcome::then_clause) record = std::move(read.record);
  }
  if (!record) return show_without_message(id, arguments);
  if (set_return_code) ATvar[at::system_return_code].store_number(STRtoi(id));
  lay_out(*record, id, arguments);
}

}  // namespace

void op_errmsg() {
  const int count = operand_list_count();
  const std::string id = message_text(next_operand(), "NULL");
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(message_text(next_operand(), ""));
  error_message(open_errmsg_file(), id, arguments, true);
}

void op_printerr() {
  const int count = operand_list_count();
  VAR& array = next_operand();
  FDESC* file = nullptr;
  if (count > 1) {
    VAR& given = next_operand();
    if (given.type() != VarType::file) fatal(msg::value_has_no_text, static_cast<int>(given.type()));
    file = &file_of(given);
    skip_operands(count - 2);
  }
  const std::string text = message_text(array, "NULL");
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(mark::field, at);
    fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const std::string id = fields.front();
  fields.erase(fields.begin());
  if (!file) file = open_errmsg_file();
  error_message(file, id, fields, false);
}

}  // namespace kestrune
