// Paragraphs: lines run one after another, with labels, loops, a forward GO, an IF between two
// values and DATA lines that feed the command before them. Every command line is a nested
// `clexec`, so each settles its own flavour, warnings and select list.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "command/dispatch.h"
#include "command/session/prompts.h"
#include "command/session/words.h"
#include "device/input.h"
#include "device/print_channel.h"

namespace kestrune {

namespace {

namespace kw {
inline constexpr int then = 192, loop = 212, repeat = 213, go = 214, if_test = 215;
}  // namespace kw

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Until a procedure called through SQL has acted, the lines it EXECUTEs may begin only with the
// keywords of the statements it may run (DISPLAY, COUNT and the like); the control words of
// paragraphs are refused there.
bool refused_in_procedure(int keyword) {
  if (!in_procedure_call() || (output_switches.exec_mode_flags & exec_mode::procedure_acted)) return false;
  static constexpr int allowed[] = {258, 286, 377, 378, 400, 403, 522, 573};
  return std::find(std::begin(allowed), std::end(allowed), keyword) == std::end(allowed);
}

// The lines of a paragraph, one a field; a line ending in "_" goes on in the next field.
class ParagraphText {
 public:
  explicit ParagraphText(STR text) : text_(text) {}

  bool at_end() const { return position_ >= text_.size(); }
  std::size_t position() const { return position_; }
  void go_to(std::size_t position) { position_ = position; }

  // The next line, its continuations joined.
  std::string next_line() {
    std::string line;
    for (;;) {
      const std::size_t end = std::min(text_.find(mark::field, position_), text_.size());
      STR piece = text_.substr(position_, end - position_);
      position_ = end + 1;
      if (!piece.empty() && piece.back() == '_' && position_ <= text_.size()) {
        line.append(piece.substr(0, piece.size() - 1));
        line += ' ';
        continue;
      }
      line.append(piece);
      return line;
    }
  }

 private:
  STR text_;
  std::size_t position_ = 0;
};

// A line's first word and what follows it; a leading label ("NAME:") is set aside.
struct LineWords {
  std::string label;
  std::string word;
  std::string rest;  // after the word, from the blank that ends it
};

std::pair<std::string, std::string> split_first(STR text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == STR::npos) return {};
  text.remove_prefix(start);
  const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
  return {std::string(text.substr(0, end)), std::string(text.substr(end))};
}

LineWords line_words(STR line) {
  LineWords words;
  auto [first, rest] = split_first(line);
  if (!first.empty() && first.back() == ':') {
    words.label = first.substr(0, first.size() - 1);
    std::tie(first, rest) = split_first(rest);
  }
  words.word = std::move(first);
  words.rest = std::move(rest);
  return words;
}

// One value of an IF line: a word, or a text quoted by ", ', \ or field marks.
struct IfValue {
  std::string text;
  bool quoted = false;
};

std::optional<IfValue> if_value(STR text, std::size_t& at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at >= text.size()) return std::nullopt;
  const char c = text[at];
  if (c == '"' || c == '\'' || c == '\\' || c == mark::field) {
    const std::size_t close = text.find(c, at + 1);
    const std::size_t end = close == STR::npos ? text.size() : close;
    IfValue value{std::string(text.substr(at + 1, end - at - 1)), true};
    at = close == STR::npos ? text.size() : close + 1;
    return value;
  }
  const std::size_t start = at;
  while (at < text.size() && !is_blank(text[at])) ++at;
  return IfValue{std::string(text.substr(start, at - start)), false};
}

// An unquoted @-variable name stands for its value.
std::string if_operand(const IfValue& value) {
  if (value.quoted || value.text.empty() || value.text[0] != '@') return value.text;
  const std::optional<int> slot = find_at_variable(value.text);
  return slot ? str_load(ATvar[*slot]).take() : value.text;
}

// The result of an IF test, or nothing when the line is not a well-formed test (it then runs
// as a command). `action` receives the text after THEN.
std::optional<bool> if_test(STR text, std::string& action) {
  std::size_t at = 0;
  const std::optional<IfValue> left = if_value(text, at);
  std::optional<IfValue> op;
  std::optional<IfValue> right;
  std::optional<IfValue> then;
  if (left) op = if_value(text, at);
  if (op) right = if_value(text, at);
  if (right) then = if_value(text, at);
  if (!then || then->quoted || getkey(then->text) != kw::then) {
    (void)warning(msg::if_malformed);
    return std::nullopt;
  }
  const std::string a = if_operand(*left);
  const std::string b = if_operand(*right);
  const int relation = op->quoted ? 0 : getkey(op->text);
  bool truth = false;
  switch (relation) {
    case keyword::greater: truth = compare(a, b, 0) > 0; break;
    case keyword::equal: truth = compare(a, b, 0) == 0; break;
    case keyword::greater_equal: truth = compare(a, b, 0) >= 0; break;
    case keyword::less: truth = compare(a, b, 0) < 0; break;
    case keyword::not_equal: truth = compare(a, b, 0) != 0; break;
    case keyword::less_equal: truth = compare(a, b, 0) <= 0; break;
    case keyword::matches: truth = match_pattern(a, b); break;
    case keyword::no_match: truth = !match_pattern(a, b); break;
    default: (void)warning(msg::if_malformed); return std::nullopt;
  }
  action.clear();
  for (const char c : text.substr(at))
    if (c != mark::field) action += c;
  return truth;
}

class ParagraphRun {
 public:
  ParagraphRun(CommandRun& run, STR body) : run_(run), text_(body) {}

  ParagraphText& text() { return text_; }

  void run_lines() {
    while (!text_.at_end()) {
      std::string line = text_.next_line();
      run_line(line);
      if (ended_) return;
    }
  }

 private:
  void clear_data_at_command_level() {
    if (command_level() == 0) (void)DATAclear();
  }

  // Handles one line from its first word on: control words act, anything else is a command.
  void run_line(std::string line) {
    for (;;) {
      const LineWords words = line_words(line);
      if (words.word.empty()) return;
      const int keyword = getkey(words.word);
      if (keyword != 0 && refused_in_procedure(keyword)) fatal(msg::procedure_word_refused, words.word);
      if (keyword == kw::loop) {
        loops_.push_back(text_.position());
        return;
      }
      if (keyword == kw::repeat) {
        if (loops_.empty())
          (void)warning(msg::repeat_without_loop);
        else
          text_.go_to(loops_.back());
        return;
      }
      if (keyword == kw::go) {
        go(words.rest);
        return;
      }
      if (keyword == kw::if_test) {
        std::string tested = words.rest;
        ilprompt_expand(tested, PromptFraming::field_marks);
        std::string action;
        const std::optional<bool> truth = if_test(tested, action);
        if (!truth) {
          command_line(words.word + tested);
          return;
        }
        if (!*truth) {
          clear_data_at_command_level();
          return;
        }
        line = std::move(action);
        continue;
      }
      command_line(words.word + words.rest);
      return;
    }
  }

  // GO: forward to the line that carries the label, keeping the loops passed on the way.
  void go(STR rest) {
    std::string label = split_first(rest).first;
    if (label.empty()) return;
    if (label.back() == ':') label.pop_back();
    while (!text_.at_end()) {
      const std::size_t start = text_.position();
      const std::string line = text_.next_line();
      const LineWords words = line_words(line);
      if (!words.label.empty() && words.label == label) {
        text_.go_to(start);
        return;
      }
      const int keyword = words.word.empty() ? 0 : getkey(words.word);
      if (keyword == kw::loop) loops_.push_back(text_.position());
      if (keyword == kw::repeat && !loops_.empty()) loops_.pop_back();
    }
    ended_ = true;
  }

  bool is_data_line(const LineWords& words) const {
    return words.label.empty() && !words.word.empty() && getkey(words.word) == keyword::data;
  }

  // A command line, with the DATA and "* " lines that follow it.
  void command_line(std::string line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
      clear_data_at_command_level();
      return;
    }
    ilprompt_expand(line, PromptFraming::as_is);
    clear_data_at_command_level();
    const bool pending_before = Data_stack.pending;
    bool queued = false;
    while (!text_.at_end()) {
      const std::size_t here = text_.position();
      std::string next = text_.next_line();
      const LineWords words = line_words(next);
      const bool comment = next.size() >= 2 && next[0] == '*' && next[1] == ' ';
      if (!comment && !is_data_line(words)) {
        text_.go_to(here);
        break;
      }
      const bool quiet_prompts = queued && !pending_before;
      if (quiet_prompts) Data_stack.pending = false;
      ilprompt_expand(next, PromptFraming::as_is);
      if (quiet_prompts) Data_stack.pending = true;
      if (comment) continue;
      STR data = STR(next).substr(next.find_first_not_of(" \t"));
      data.remove_prefix(first_word(data).size());
      if (!data.empty() && is_blank(data[0])) data.remove_prefix(1);
      DATAadd(data);
      queued = true;
    }
    if (run_.mode == ClexecMode::lines) {
      for (const int slot : {at::command, at::sentence, at::parasentence}) str_store(line, ATvar[slot]);
    } else {
      timeset();
    }
    clexec_paragraph_line(line);
    clear_data_at_command_level();
  }

  CommandRun& run_;
  ParagraphText text_;
  std::vector<std::size_t> loops_;
  bool ended_ = false;
};

// The text of the innermost running paragraph; each paragraph puts back the one it found.
ParagraphText* paragraph_cursor = nullptr;

class CursorScope {
 public:
  explicit CursorScope(ParagraphText& text) : saved_(std::exchange(paragraph_cursor, &text)) {}
  ~CursorScope() { paragraph_cursor = saved_; }
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;

 private:
  ParagraphText* saved_;
};

}  // namespace

bool paragraph_running() { return paragraph_cursor != nullptr; }

std::optional<std::string> paragraph_line() {
  if (!paragraph_cursor || paragraph_cursor->at_end()) return std::nullopt;
  return paragraph_cursor->next_line();
}

void run_paragraph(CommandRun& run, const std::string& record) {
  STR body = record;
  VAR saved_parasentence;
  const bool from_record = run.mode != ClexecMode::lines;
  if (from_record) {
    saved_parasentence = ATvar[at::parasentence];
    str_store(run.sentence, ATvar[at::parasentence]);
    ilprompt_expand(run.sentence, PromptFraming::as_is);
    const std::size_t first_mark = body.find(mark::field);
    body = first_mark == STR::npos ? STR() : body.substr(first_mark + 1);
  }
  ParagraphRun paragraph(run, body);
  const CursorScope cursor(paragraph.text());
  try {
    Layer layer(run.mode == ClexecMode::sentence ? LayerKind::paragraph : LayerKind::command_language);
    paragraph.run_lines();
  } catch (const FatalUnwind& unwind) {
    if (from_record) ATvar[at::parasentence] = saved_parasentence;
    if (unwind.status != unwind_code::normal_end) throw;
    return;
  }
  if (from_record) ATvar[at::parasentence] = saved_parasentence;
}

}  // namespace kestrune
