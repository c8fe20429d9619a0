#include "command/session/stack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "command/session/account_verbs.h"
#include "command/session/stack_records.h"
#include "command/terminal_text.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

constexpr int default_stack_size = 100;  // the configuration's default

int configured_size() {
  const int size = DBshmseg ? shm_config().sentence_stack : default_stack_size;
  return size > 0 ? size : default_stack_size;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

STR skip_blanks(STR text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

STR first_word(STR text) {
  text = skip_blanks(text);
  const std::size_t end = std::min(text.find(' '), text.find('\t'));
  return text.substr(0, end);
}

}  // namespace

CommandStack command_stack;

CommandStack::CommandStack(int size) : slots(static_cast<std::size_t>(std::max(size, 0))) {}

std::optional<std::string>& CommandStack::sentence(int n) {
  const int s = size();
  return slots[static_cast<std::size_t>(((current - n) % s + s) % s)];
}

int CommandStack::depth() const {
  const int s = size();
  for (int n = std::min(count, s); n >= 1; --n)
    if (slots[static_cast<std::size_t>(((current - n) % s + s) % s)]) return n;
  return 0;
}

void CommandStack::push(std::string text) {
  slots[static_cast<std::size_t>(current)] = std::move(text);
  current = (current + 1) % size();
  count = std::min(count + 1, size());
}

std::vector<std::string> CommandStack::newest_first() const {
  std::vector<std::string> out;
  const int s = size();
  for (int n = 1; n <= std::min(count, s); ++n) {
    const auto& slot = slots[static_cast<std::size_t>(((current - n) % s + s) % s)];
    if (slot) out.push_back(*slot);
  }
  return out;
}

void CommandStack::assign(const std::vector<std::string>& sentences) {
  for (auto& slot : slots) slot.reset();
  const int n = std::min(static_cast<int>(sentences.size()), size());
  for (int i = 0; i < n; ++i)
    slots[static_cast<std::size_t>(n - 1 - i)] = sentences[static_cast<std::size_t>(i)];
  current = n % size();
  count = n;
}

// The stack is sized when it is first used, so that a process that has read its
// configuration gets the configured number of slots.
CommandStack& sentence_stack() {
  if (command_stack.slots.empty()) command_stack = CommandStack(configured_size());
  return command_stack;
}

// ---- Passwords

namespace {

// Where the password of a sentence begins and ends, if it carries one. SET.REMOTE.ID's second
// word is the password (or the word for none, which may be masked as well); PHANTOM's is
// whatever follows the user name given after a -U that stands outside quotes.
std::optional<std::pair<std::size_t, std::size_t>> password_span(STR sentence) {
  std::string verb(first_word(sentence));
  ltu(verb);
  const std::size_t verb_end = sentence.find(first_word(sentence)) + first_word(sentence).size();
  if (verb == "SET.REMOTE.ID") {
    std::size_t at = verb_end;
    for (int word = 0; word < 2; ++word) {
      while (at < sentence.size() && is_blank(sentence[at])) ++at;
      const std::size_t start = at;
      while (at < sentence.size() && !is_blank(sentence[at])) ++at;
      if (word == 1 && at > start) return std::make_pair(start, at);
    }
    return std::nullopt;
  }
  if (verb != "PHANTOM") return std::nullopt;
  // The password is the end of the sentence: the phantom takes what follows the user name.
  const PhantomLogon logon = phantom_logon(sentence.substr(verb_end));
  if (logon.password.empty()) return std::nullopt;
  return std::make_pair(sentence.size() - logon.password.size(), sentence.size());
}

}  // namespace

bool sentence_has_password(STR sentence) { return password_span(sentence).has_value(); }

std::string sentence_masked(STR sentence) {
  std::string out(sentence);
  if (const auto span = password_span(sentence)) out.replace(span->first, span->second - span->first, "****");
  return out;
}

// ---- The dot commands

namespace {

void print_numbered(int n, STR sentence) { say(fmt::format("{:02d} {}", n, sentence_masked(sentence))); }

// A "." command: its letter, its argument and the number at the start of the argument.
struct DotCommand {
  char letter = 0;
  STR argument;
  int n = 1;
  bool numbered = false;  // the argument begins with a digit or is empty (no record name)
};

DotCommand parse_dot(STR text, int ring_size) {
  DotCommand command;
  command.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  command.argument = text.substr(2);
  const STR digits = skip_blanks(command.argument);
  long n = 0;
  std::size_t i = 0;
  for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i)
    n = std::min<long>(n * 10 + (digits[i] - '0'), 1L << 30);
  command.numbered = digits.empty() || i > 0;
  command.n = static_cast<int>(std::clamp<long>(n, 1, ring_size));
  return command;
}

// The text after the first blank of the argument.
STR after_first_blank(STR argument) {
  const std::size_t blank = argument.find(' ');
  return blank == STR::npos ? STR() : argument.substr(blank + 1);
}

std::optional<std::string>* existing(CommandStack& stack, int n) {
  if (n > stack.depth()) {
    printmsg(msg::no_such_sentence, n);
    return nullptr;
  }
  std::optional<std::string>& slot = stack.sentence(n);
  if (!slot) {
    printmsg(msg::no_such_sentence, n);
    return nullptr;
  }
  return &slot;
}

void dot_append(CommandStack& stack, const DotCommand& c) {
  if (auto* slot = existing(stack, c.n)) {
    **slot += after_first_blank(c.argument);
    print_numbered(c.n, **slot);
  }
}

bool plain_delimiter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u < 0x7F && !std::isalnum(u);
}

void dot_change(CommandStack& stack, const DotCommand& c) {
  auto* slot = existing(stack, c.n);
  if (!slot) return;
  STR rest = skip_blanks(c.argument);
  while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  rest = skip_blanks(rest);
  if (rest.empty() || !plain_delimiter(rest.front())) {
    warning(msg::stack_bad_delimiter, rest.empty() ? STR() : rest.substr(0, 1));
    return;
  }
  const char delimiter = rest.front();
  rest.remove_prefix(1);
  auto piece = [&rest, delimiter]() {
    const std::size_t end = rest.find(delimiter);
    const STR piece = rest.substr(0, end);
    rest = end == STR::npos ? STR() : rest.substr(end + 1);
    return piece;
  };
  const STR old_text = piece();
  const STR new_text = piece();
  const bool every = !rest.empty() && (rest.back() == 'G' || rest.back() == 'g');
  std::string& sentence = **slot;
  if (old_text.empty()) {
    sentence.insert(0, new_text);
  } else {
    for (std::size_t at = sentence.find(old_text); at != std::string::npos;
         at = sentence.find(old_text, at + new_text.size())) {
      sentence.replace(at, old_text.size(), new_text);
      if (!every) break;
    }
  }
  print_numbered(c.n, sentence);
}

void dot_delete_sentence(CommandStack& stack, const DotCommand& c) {
  if (!existing(stack, c.n)) return;
  std::vector<std::string> sentences = stack.newest_first();
  sentences.erase(sentences.begin() + (c.n - 1));
  stack.assign(sentences);
  printmsg(msg::sentence_removed, c.n);
}

void dot_insert(CommandStack& stack, const DotCommand& c) {
  std::vector<std::string> sentences = stack.newest_first();
  if (static_cast<int>(sentences.size()) < c.n - 1) {
    printmsg(msg::no_such_sentence, c.n);
    return;
  }
  sentences.insert(sentences.begin() + (c.n - 1), std::string(after_first_blank(c.argument)));
  if (static_cast<int>(sentences.size()) > stack.size()) sentences.pop_back();
  stack.assign(sentences);
  print_numbered(c.n, *stack.sentence(c.n));
}

void dot_list(CommandStack& stack, const DotCommand& c, StackMode mode) {
  const bool default_count = skip_blanks(c.argument).empty();
  const int wanted = default_count ? (mode == StackMode::editor ? 9 : 20) : c.n;
  if (mode == StackMode::editor) terminal_paging(true);
  for (int n = std::min(wanted, stack.depth()); n >= 1; --n)
    if (const auto& slot = stack.sentence(n)) print_numbered(n, *slot);
  if (mode == StackMode::editor) terminal_paging(false);
}

void dot_recall(CommandStack& stack, const DotCommand& c) {
  auto* slot = existing(stack, c.n);
  if (!slot) return;
  const std::string text = **slot;
  if (c.n != 1) stack.push(text);
  print_numbered(c.n, text);
}

void dot_upper(CommandStack& stack, const DotCommand& c) {
  if (auto* slot = existing(stack, c.n)) {
    ltu(**slot);
    print_numbered(c.n, **slot);
  }
}

// Stores an ordinary sentence; gives it back unless it ends in "?", which stores it unrun.
std::optional<std::string> store_sentence(CommandStack& stack, std::string text, StackMode mode) {
  const STR trimmed = skip_blanks(text);
  const bool hold =
      !trimmed.empty() && trimmed.back() == '?' && (mode == StackMode::command_level || trimmed.size() > 1);
  if (hold) {
    stack.push(std::string(trimmed.substr(0, trimmed.size() - 1)));
    return std::nullopt;
  }
  stack.push(std::string(trimmed));
  return text;
}

std::optional<std::string> dot_execute(CommandStack& stack, const DotCommand& c, STR whole, StackMode mode) {
  if (mode == StackMode::editor && !c.numbered) {
    stack.push(std::string(whole));
    return std::string(whole);
  }
  auto* slot = existing(stack, c.n);
  if (!slot) return std::nullopt;
  const std::string text = **slot;
  print_numbered(c.n, text);
  if (c.n == 1) return text;
  return store_sentence(stack, text, mode);
}

}  // namespace

std::optional<std::string> history(FDESC& file, std::string text, StackMode mode) {
  CommandStack& stack = sentence_stack();
  const STR trimmed = skip_blanks(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() != '.') return store_sentence(stack, std::move(text), mode);
  if (trimmed.size() == 1) {
    if (stack.depth() >= 1 && stack.sentence(1)) print_numbered(1, *stack.sentence(1));
    return std::nullopt;
  }
  const DotCommand c = parse_dot(trimmed, stack.size());
  StackRecords records(file, mode);
  switch (c.letter) {
    case '?': printmsg(mode == StackMode::editor ? msg::editor_stack_summary : msg::stack_summary); break;
    case 'A': dot_append(stack, c); break;
    case 'C': dot_change(stack, c); break;
    case 'D':
      if (c.numbered)
        dot_delete_sentence(stack, c);
      else
        records.remove(first_word(c.argument));
      break;
    case 'I': dot_insert(stack, c); break;
    case 'L':
      if (c.numbered)
        dot_list(stack, c, mode);
      else
        records.list(first_word(c.argument));
      break;
    case 'R':
      if (c.numbered)
        dot_recall(stack, c);
      else
        records.load(first_word(c.argument), stack);
      break;
    case 'S': records.save(c.argument, stack); break;
    case 'U': dot_upper(stack, c); break;
    case 'X': return dot_execute(stack, c, trimmed, mode);
    default: warning(msg::stack_unknown_command, trimmed.substr(0, 2)); break;
  }
  return std::nullopt;
}

int history_put(STR text) {
  CommandStack& stack = sentence_stack();
  std::optional<std::string>& newest = stack.sentence(1);
  if (stack.count == 0 || !newest) return -1;
  newest = std::string(text);
  return 0;
}

std::string history_join() {
  std::string out;
  for (const std::string& sentence : sentence_stack().newest_first()) {
    if (!out.empty()) out += mark::field;
    out += sentence_masked(sentence);
  }
  return out;
}

void histinit() { command_stack = CommandStack(configured_size()); }

}  // namespace kestrune
