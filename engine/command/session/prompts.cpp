#include "command/session/prompts.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/pattern.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/terminal_text.h"
#include "conv/codes/conversion.h"
#include "conv/status.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminal/cursor.h"
#include "device/terminfo.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"

namespace kestrune {

std::list<ilprompt_answer> Ilprompt_head;

namespace {

// An answer can bring back a prompt (a cached answer that holds its own question); past this
// many replacements in one text the command stops instead of expanding for ever.
constexpr int replacement_limit = 1000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '\\'; }

// A message's text without its line ends: a word that answers are compared with.
std::string message_word(int number) {
  std::string text = readmsg(number);
  while (!text.empty() && (text.back() == '\n' || text.back() == mark::field || text.back() == '\r'))
    text.pop_back();
  return text;
}

const std::string& quit_word() {
  static const std::string word = [] {
    std::string w = message_word(msg::quit_word.number);
    ltu(w);
    return w;
  }();
  return word;
}

const std::string& or_word() {
  static const std::string word = [] {
    std::string w = message_word(msg::or_word.number);
    if (w.empty() || w.front() != ' ') w.insert(0, 1, ' ');
    if (w.back() != ' ') w += ' ';
    return w;
  }();
  return word;
}

// Where the answer comes from when no one is asked.
enum class WordSource { none, command_always, command_or_ask, sentence_or_ask, file };

// A prompt's options, its text and its check.
struct Prompt {
  std::string display;  // terminal sequences printed before the question
  bool always_ask = false;
  bool keep = false;
  bool repeat = false;
  std::string separator = " ";
  WordSource source = WordSource::none;
  int word = 0;
  std::string file_spec;  // the text inside F(...)
  std::string text;
  std::string check;
};

int to_int(STR digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::string display_sequence(STR inside) {
  std::string upper(inside);
  ltu(upper);
  if (upper == "CLR") return Terminfo ? std::string(Terminfo->string(cap::clear_screen)) : std::string();
  if (upper == "BELL") return str_load(ATvar[at::sys_bell]).take();
  if (upper == "TOF") return "\f";
  const std::size_t comma = upper.find(',');
  const STR first = STR(upper).substr(0, comma);
  const STR second = comma == std::string::npos ? STR() : STR(upper).substr(comma + 1);
  const std::size_t second_end = second.find(',');
  return std::string(cursor(to_int(first), to_int(second.substr(0, second_end))));
}

// Reads the options at the start of the inner text; returns where the prompt text begins.
std::size_t read_options(STR inner, Prompt& prompt) {
  std::size_t at = 0;
  bool a_seen = false, p_seen = false, r_seen = false;
  auto ends_option = [&inner](std::size_t end) { return end == inner.size() || inner[end] == ','; };
  auto after = [&inner](std::size_t end) { return end < inner.size() ? end + 1 : end; };
  for (;;) {
    if (at >= inner.size()) return at;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(inner[at])));
    if (letter == '@' && at + 1 < inner.size() && inner[at + 1] == '(') {
      const std::size_t close = inner.find(')', at + 2);
      if (close == STR::npos || !ends_option(close + 1)) return at;
      prompt.display += display_sequence(inner.substr(at + 2, close - at - 2));
      at = after(close + 1);
      continue;
    }
    if ((letter == 'A' && !a_seen) || (letter == 'P' && !p_seen)) {
      if (at + 1 >= inner.size() || inner[at + 1] != ',') return at;
      (letter == 'A' ? a_seen : p_seen) = true;
      (letter == 'A' ? prompt.always_ask : prompt.keep) = true;
      at += 2;
      continue;
    }
    if (letter == 'R' && !r_seen) {
      if (at + 1 < inner.size() && inner[at + 1] == ',') {
        r_seen = prompt.repeat = true;
        at += 2;
        continue;
      }
      if (at + 1 < inner.size() && inner[at + 1] == '(') {
        const std::size_t close = inner.find(')', at + 2);
        if (close == STR::npos || close + 1 >= inner.size() || inner[close + 1] != ',') return at;
        prompt.separator = std::string(inner.substr(at + 2, close - at - 2));
        r_seen = prompt.repeat = true;
        at = close + 2;
        continue;
      }
      return at;
    }
    if (prompt.source != WordSource::none) return at;
    if (letter == 'C' || letter == 'I' || letter == 'S') {
      std::size_t end = at + 1;
      while (end < inner.size() && std::isdigit(static_cast<unsigned char>(inner[end]))) ++end;
      if (end == at + 1 || !ends_option(end)) return at;
      prompt.word = to_int(inner.substr(at + 1, end - at - 1));
      prompt.source = letter == 'C'   ? WordSource::command_always
                      : letter == 'I' ? WordSource::command_or_ask
                                      : WordSource::sentence_or_ask;
      at = after(end);
      continue;
    }
    if (letter == 'F' && at + 1 < inner.size() && inner[at + 1] == '(') {
      const std::size_t close = inner.find(')', at + 2);
      if (close == STR::npos) return at;
      prompt.file_spec = std::string(inner.substr(at + 2, close - at - 2));
      prompt.source = WordSource::file;
      at = close + 1;
      if (at < inner.size() && inner[at] == ',') ++at;
      continue;
    }
    return at;
  }
}

void read_text_and_check(STR inner, std::size_t at, Prompt& prompt) {
  std::size_t look = at;
  while (look < inner.size() && is_blank(inner[look])) ++look;
  std::size_t rest;
  if (look < inner.size() && is_quote(inner[look])) {
    const char quote = inner[look];
    const std::size_t close = inner.find(quote, look + 1);
    if (close == STR::npos) fatal(msg::prompt_quote_unclosed, STR(&inner[look], 1));
    prompt.text = std::string(inner.substr(look + 1, close - look - 1));
    rest = close + 1;
  } else {
    const std::size_t comma = inner.find(',', at);
    prompt.text = std::string(inner.substr(at, comma - at));
    rest = comma == STR::npos ? inner.size() : comma + 1;
  }
  if (rest < inner.size() && inner[rest] == ',') ++rest;
  while (rest < inner.size() && is_blank(inner[rest])) ++rest;
  STR check = inner.substr(std::min(rest, inner.size()));
  while (!check.empty() && is_blank(check.back())) check.remove_suffix(1);
  prompt.check = std::string(check);
}

// Word n of a sentence, blank-delimited (two blanks enclose an empty word); a word opened by a
// quote runs to the word that closes it, and loses its quotes then.
std::string sentence_word(STR sentence, int n) {
  std::vector<STR> words;
  for (std::size_t start = 0;;) {
    const std::size_t blank = sentence.find(' ', start);
    words.push_back(sentence.substr(start, blank - start));
    if (blank == STR::npos) break;
    start = blank + 1;
  }
  if (n < 1 || static_cast<std::size_t>(n) > words.size()) return {};
  const STR word = words[static_cast<std::size_t>(n - 1)];
  if (word.empty() || !is_quote(word.front())) return std::string(word);
  const char quote = word.front();
  if (word.size() > 1 && word.back() == quote) return std::string(word);
  std::string joined(word);
  for (std::size_t i = static_cast<std::size_t>(n); i < words.size(); ++i) {
    joined += ' ';
    joined += words[i];
    if (joined.back() == quote) return joined.substr(1, joined.size() - 2);
  }
  return std::string(word);
}

ilprompt_answer* cached(STR text) {
  for (ilprompt_answer& node : Ilprompt_head)
    if (node.prompt == text) return &node;
  return nullptr;
}

std::optional<std::string> answer_from_file(STR wanted) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = wanted.find(',', start);
    parts.emplace_back(wanted.substr(start, comma - start));
    if (comma == STR::npos) break;
    start = comma + 1;
  }
  parts.resize(std::max<std::size_t>(parts.size(), 5));
  const std::optional<std::string> record = read_in_voc_file(VOC, parts[0], parts[1]);
  if (!record) return std::nullopt;
  return dyn_extract(*record, to_int(parts[2]), to_int(parts[3]), to_int(parts[4]));
}

// The pattern of a check: outside quoted stretches each OR word separates alternatives.
std::string pattern_of(STR check) {
  std::string pattern;
  const std::string& word = or_word();
  for (std::size_t at = 0; at < check.size();) {
    if (is_quote(check[at])) {
      const std::size_t close = check.find(check[at], at + 1);
      const std::size_t end = close == STR::npos ? check.size() : close + 1;
      pattern.append(check.substr(at, end - at));
      at = end;
    } else if (check.substr(at, word.size()) == word) {
      pattern += mark::value;
      at += word.size();
    } else {
      pattern += check[at++];
    }
  }
  return pattern;
}

bool accepted(const std::string& line, STR check) {
  if (check.front() == '(') {
    const STR code = check.substr(1, check.size() >= 2 ? check.size() - 2 : 0);
    // A value that does not suit the code comes back unchanged, so its status refuses it too.
    const Converted converted = iconv(line, code);
    if (converted.text.empty() || converted.status == ConvStatus::bad_data) {
      warning(msg::prompt_no_conversion, code);
      return false;
    }
    return true;
  }
  if (!match_pattern(line, pattern_of(check))) {
    warning(msg::prompt_no_match, check);
    return false;
  }
  return true;
}

std::string ask_user(const Prompt& prompt) {
  std::string gathered;
  bool any = false;
  for (;;) {
    Pprint(0, prompt.text);
    Pflush(0);
    std::string line(input('=', 1000, 0));
    std::string upper = line;
    ltu(upper);
    if (upper == quit_word()) {
      DATAclear();
      fatal_error(VFlavor == flavour::piopen && output_switches.execution_level == 0
                      ? unwind_code::abort
                      : unwind_code::normal_end);
    }
    if (!prompt.check.empty() && (!prompt.repeat || !line.empty()) && !accepted(line, prompt.check)) {
      // Once the input has ended every answer is empty: asking again would never end.
      if (input_eof) fatal(msg::input_ended_abort);
      Pprint(0, prompt.display);
      continue;
    }
    if (!prompt.repeat) return line;
    if (line.empty()) return gathered;
    if (any) gathered += prompt.separator;
    gathered += line;
    any = true;
  }
}

std::string find_answer(const Prompt& prompt, STR expanding) {
  std::optional<std::string> answer;
  if (!prompt.always_ask) {
    if (ilprompt_answer* node = cached(prompt.text)) {
      answer = node->answer;
      if (prompt.keep) node->keep = true;
    }
  }
  const bool from_sentence = prompt.source == WordSource::command_always ||
                             prompt.source == WordSource::command_or_ask ||
                             prompt.source == WordSource::sentence_or_ask;
  if (from_sentence && prompt.word != 0) {
    const int slot = prompt.source == WordSource::sentence_or_ask ? at::command : at::parasentence;
    std::string source = str_load(ATvar[static_cast<std::size_t>(slot)]).take();
    if (source == expanding) fatal(msg::prompt_cannot_expand);
    ilprompt_expand(source, PromptFraming::as_is);
    std::string word = sentence_word(source, prompt.word);
    if (prompt.source == WordSource::command_always || !word.empty()) answer = std::move(word);
  }
  if (prompt.source == WordSource::file && !answer) answer = answer_from_file(prompt.file_spec);
  Pprint(0, prompt.display);
  if (answer) return *answer;
  if (prompt.text.empty()) return {};
  return ask_user(prompt);
}

void keep_answer(const Prompt& prompt, const std::string& answer) {
  if (prompt.text.empty()) return;
  if (ilprompt_answer* node = cached(prompt.text)) {
    node->answer = answer;
    return;
  }
  Ilprompt_head.push_front({prompt.text, answer, prompt.keep});
}

// The "<<" that opens the next prompt and the ">>" that closes it.
std::optional<std::pair<std::size_t, std::size_t>> next_prompt(STR text, bool insert_sentence) {
  std::vector<std::size_t> opens, closes;
  for (std::size_t at = text.find("<<"); at != STR::npos; at = text.find("<<", at + 2)) opens.push_back(at);
  for (std::size_t at = text.find(">>"); at != STR::npos; at = text.find(">>", at + 2)) closes.push_back(at);
  if (opens.empty()) return std::nullopt;
  std::size_t start = opens[0];
  if (insert_sentence && start + 2 < text.size() && text[start + 2] == '<' &&
      (start + 3 >= text.size() || text[start + 3] != '<'))
    ++start;
  std::size_t k = 1;
  if (closes.empty() || closes[0] < start) return std::nullopt;
  while (k < opens.size() && opens[k] < closes[k - 1]) {
    ++k;
    if (k > closes.size()) return std::nullopt;
  }
  return std::make_pair(start, closes[k - 1]);
}

}  // namespace

void ilprompt_expand(std::string& text, PromptFraming framing) {
  const bool insert_sentence = text.starts_with("INSERT");
  for (int replacements = 0;; ++replacements) {
    const auto place = next_prompt(text, insert_sentence);
    if (!place) return;
    if (replacements == replacement_limit) fatal(msg::prompt_cannot_expand);
    const auto [open, close] = *place;
    std::string inner = text.substr(open + 2, close - open - 2);
    ilprompt_expand(inner, PromptFraming::as_is);
    Prompt prompt;
    read_text_and_check(inner, read_options(inner, prompt), prompt);
    std::string answer = find_answer(prompt, text);
    keep_answer(prompt, answer);
    if (framing == PromptFraming::field_marks) answer = mark::field + answer + mark::field;
    text.replace(open, close + 2 - open, answer);
  }
}

int clearilprompt() {
  Ilprompt_head.clear();
  return 0;
}

int ilprompt_prune() {
  Ilprompt_head.remove_if([](const ilprompt_answer& node) { return !node.keep; });
  return 0;
}

}  // namespace kestrune
