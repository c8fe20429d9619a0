#include "command/run/menus.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "command/session/session.h"
#include "command/terminal_text.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/session/children.h"
#include "record/files/open_by_name.h"

namespace kestrune {

namespace {

// The screen codes of the cursor function.
constexpr int clear_screen_code = -1;
constexpr int clear_to_line_end_code = -4;

constexpr int first_line_row = 2;
constexpr int crowded_row = 20;  // a menu reaching below this row has its prompt at
constexpr int crowded_prompt_row = 22;
constexpr int help_key_row = 23;
constexpr int default_prompt_width = 33;  // message 1067 with a one-digit count
constexpr int answer_length = 20;

// Moves the cursor; on a stream that is no terminal, where there is no cursor, starts a line.
void move_to(int column, int row) {
  if (console.output_is_terminal)
    Pprint(0, cursor(column, row));
  else
    Pcrlf(0);
}

void clear_screen() {
  if (console.output_is_terminal) Pprint(0, cursor(clear_screen_code, 0));
}

void clear_line_end() {
  if (console.output_is_terminal) Pprint(0, cursor(clear_to_line_end_code, 0));
}

std::vector<std::string> values_of(STR field) {
  std::vector<std::string> values;
  if (field.empty()) return values;
  for (std::size_t start = 0;;) {
    const std::size_t end = field.find(mark::value, start);
    values.emplace_back(field.substr(start, end - start));
    if (end == STR::npos) return values;
    start = end + 1;
  }
}

bool is_listed(STR answer, STR words) {
  if (words.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t comma = words.find(',', start);
    if (words.substr(start, comma - start) == answer) return true;
    if (comma == STR::npos) return false;
    start = comma + 1;
  }
}

std::optional<int> whole_number(STR text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '-')
    return std::nullopt;
  return value;
}

// A menu as it stands on the screen.
class Menu {
 public:
  explicit Menu(STR record) : record_(record) {}

  std::optional<std::string> run(MenuCode& code) {
    for (;;) {
      draw();
      if (std::optional<std::string> sentence = read_answers(code); sentence || code != MenuCode::chosen)
        return sentence;
    }
  }

 private:
  std::string field(int n) const { return dyn_extract(record_, n, 0, 0); }

  void draw() {
    clear_screen();
    Pprint(0, field(1));
    const std::vector<std::string> texts = values_of(field(2));
    const std::vector<std::string> actions = values_of(field(3));
    choices_.clear();
    int next_row = first_line_row;
    int last_row = first_line_row;
    for (std::size_t v = 0; v < texts.size(); ++v) {
      int column = 0, row = next_row;
      const STR text = menu_position(texts[v], column, row);
      move_to(column, row);
      if (v < actions.size() && !actions[v].empty()) {
        choices_.push_back(v);
        Pprint(0, fmt::format("{:>2}. ", choices_.size()));
      }
      Pprint(0, text);
      last_row = row;
      next_row = std::max(next_row, row + 1);
    }
    prompt_row_ = next_row > crowded_row ? crowded_prompt_row : last_row + 2;
    int column = 0, row = prompt_row_;
    const std::string prompt = field(5);
    if (!prompt.empty()) {
      const STR text = menu_position(prompt, column, row);
      prompt_row_ = row;
      move_to(column, row);
      Pprint(0, text);
      answer_column_ = column + static_cast<int>(text.size());
    } else {
      move_to(column, row);
      const int count = static_cast<int>(choices_.size());
      printmsg(msg::menu_choice_prompt, count);
      answer_column_ = column + default_prompt_width + (count > 10 ? 1 : 0) + (count > 100 ? 1 : 0);
    }
  }

  std::string read_answer() {
    if (console.output_is_terminal) Pprint(0, cursor(answer_column_, prompt_row_));
    clear_line_end();
    Pflush(0);
    std::string answer(input('?', answer_length, 0));
    if (console.output_is_terminal) {
      Pprint(0, cursor(0, prompt_row_ + 1));
      clear_line_end();
    }
    return answer;
  }

  // Reads answers until one chooses, leaves or asks for the menu's help; the help leaves with
  // nothing and `code` chosen, to draw the menu again.
  std::optional<std::string> read_answers(MenuCode& code) {
    const std::vector<std::string> actions = values_of(field(3));
    const std::vector<std::string> helps = values_of(field(4));
    const int count = static_cast<int>(choices_.size());
    for (;;) {
      const std::string answer = read_answer();
      if (const std::optional<int> n = whole_number(answer); n && *n >= 1 && *n <= count) {
        code = MenuCode::chosen;
        return actions[choices_[static_cast<std::size_t>(*n - 1)]];
      }
      const std::string exits = field(6);
      if ((answer.empty() && exits.empty()) || is_listed(answer, exits)) {
        code = MenuCode::exit;
        Pcrlf(0);
        return std::nullopt;
      }
      if (is_listed(answer, field(7))) {
        code = MenuCode::stop;
        Pcrlf(0);
        return std::nullopt;
      }
      if (!answer.empty() && answer.back() == '?') {
        const std::optional<int> n = whole_number(STR(answer).substr(0, answer.size() - 1));
        if (n && *n >= 1 && *n <= count) {
          const std::size_t v = choices_[static_cast<std::size_t>(*n - 1)];
          move_to(0, prompt_row_ + 1);
          Pprint(0, v < helps.size() ? helps[v] : std::string());
          continue;
        }
        show_help();
        code = MenuCode::chosen;
        return std::nullopt;
      }
      warning(msg::menu_answer_unknown, answer);
    }
  }

  void show_help() {
    terminal_paging(false);
    clear_screen();
    printmsg(msg::menu_help);
    move_to(0, help_key_row);
    printmsg(msg::press_any_key);
    Pflush(0);
    (void)input(' ', 1, input_flag::echo_off | input_flag::end_at_maximum | input_flag::no_final_newline);
    terminal_paging(true);
  }

  STR record_;
  std::vector<std::size_t> choices_;  // the value number of each choice, from choice 1
  int prompt_row_ = 0;
  int answer_column_ = 0;
};

std::optional<std::string> described(FDESC& file, STR word) {
  int status = 0;
  const std::string record = DBread(file, word, status);
  if (status != read_status::found) return std::nullopt;
  std::string field1 = dyn_extract(record, 1, 0, 0);
  if (field1.size() <= 2) return std::nullopt;
  return field1;
}

}  // namespace

std::optional<std::string> menu_run(STR record, MenuCode& code) { return Menu(record).run(code); }

void menu_wait_for_key() {
  // A stream that is no terminal has no last line: the request follows the action's output.
  const int last_row = Pctrl[0].unit ? Pctrl[0].unit->length - 1 : 23;
  if (console.output_is_terminal) Pprint(0, cursor(0, std::max(last_row, 0)));
  printmsg(msg::press_any_key);
  Pflush(0);
  (void)input(' ', 1, input_flag::key_press);
}

STR menu_position(STR text, int& column, int& row) {
  if (text.size() < 2 || text[0] != '@' || text[1] != '(') return text;
  const std::size_t comma = text.find(',', 2);
  const std::size_t close = text.find(')', 2);
  if (comma == STR::npos || close == STR::npos || comma > close) return text;
  auto number = [](STR digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  column = number(text.substr(2, comma - 2));
  row = number(text.substr(comma + 1, close - comma - 1));
  return text.substr(close + 1);
}

void verb_explain(STR word) {
  if (std::optional<std::string> field1 = VOC.in_use ? described(VOC, word) : std::nullopt) {
    printmsg(msg::word_description, word, *field1);
  } else {
    const OwnedFile newacc = open_in_voc(VOC, "", "NEWACC");
    if (!newacc) {
      warning(msg::file_unreachable, "NEWACC");
    } else {
      field1 = described(*newacc, word);
      if (field1)
        printmsg(msg::newacc_description, word, *field1);
      else
        warning(msg::word_not_described, word);
    }
  }
  printmsg(msg::offer_help);
  const std::string reply(input(' ', 1, 0));
  if (!reply_is_yes(reply)) return;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return;
  (void)few(std::string(*home) + "/bin/help", {"help", std::string(word)}, run_flag::keep_return);
}

}  // namespace kestrune
