#include "base/messages/startup_texts.h"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <set>

#include "base/process/file_text.h"
#include "base/process/process_hooks.h"

namespace kestrune {
namespace {

constexpr std::size_t longest_line = 511;
constexpr std::size_t prefix_size = 3;
constexpr std::size_t number_start = 4;
constexpr std::size_t number_end = 8;
constexpr std::size_t text_start = 7;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The number of a line: the digits from its fifth byte, at most four of them.
int line_number(STR line) {
  int number = 0;
  for (std::size_t at = number_start; at < number_end && at < line.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(line[at]))) break;
    number = number * 10 + (line[at] - '0');
  }
  return number;
}

STR line_text(STR line) {
  if (line.size() <= text_start) return {};
  STR text = line.substr(text_start);
  const std::size_t start = text.find_first_not_of(" \t");
  return start == STR::npos ? STR() : text.substr(start);
}

// One line of msg.text: its prefix, and its number and text when the number is usable.
struct Line {
  STR prefix;
  int number;
  STR text;
};

Line parse_line(STR line) {
  if (line.size() > longest_line) line = line.substr(0, longest_line);
  return Line{line.substr(0, prefix_size), line_number(line), line_text(line)};
}

// Calls `take(line)` for each line of `content`, in order, with its final new line removed.
template <class Take>
void for_each_line(STR content, Take&& take) {
  while (!content.empty()) {
    const std::size_t end = std::min(content.find('\n'), content.size());
    take(content.substr(0, end));
    content.remove_prefix(std::min(end + 1, content.size()));
  }
}

void store(StartupTable& table, const Line& line) {
  if (line.number < 1) return;
  const auto index = static_cast<std::size_t>(line.number);
  if (index > table.size()) table.resize(index);
  table[index - 1] = decode_escapes(line.text);
}

// Every prefix's texts, read from the home's msg.text once.
struct LoadedTexts {
  bool loaded = false;
  std::map<std::string, StartupTable, std::less<>> tables;

  void load(STR content) {
    std::set<std::string, std::less<>> ended;  // prefixes whose lines are behind us
    STR current;
    for_each_line(content, [&](STR text) {
      const Line line = parse_line(text);
      if (line.prefix != current) {
        if (!current.empty()) ended.emplace(current);
        current = line.prefix;
      }
      if (ended.find(line.prefix) == ended.end()) store(tables[std::string(line.prefix)], line);
    });
  }
};

LoadedTexts& loaded() {
  static LoadedTexts texts;
  return texts;
}

const StartupTable* table_of(STR prefix) {
  LoadedTexts& texts = loaded();
  if (!texts.loaded) {
    texts.loaded = true;
    const std::string home = process_hooks().home();
    if (!home.empty())
      if (const std::optional<std::string> content = read_file_text(home + "/msg.text")) texts.load(*content);
  }
  const auto found = texts.tables.find(prefix);
  return found == texts.tables.end() ? nullptr : &found->second;
}

std::optional<std::string> loaded_text(STR prefix, int number) {
  const StartupTable* table = table_of(prefix);
  if (!table || number < 1 || static_cast<std::size_t>(number) > table->size()) return std::nullopt;
  return (*table)[static_cast<std::size_t>(number) - 1];
}

}  // namespace

std::string decode_escapes(STR text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      out += text[at];
      continue;
    }
    if (++at == text.size()) break;  // a final backslash ends the text
    const char c = text[at];
    switch (c) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      default: break;
    }
    if (c >= '0' && c <= '7') {
      int value = 0;
      std::size_t digits = 0;
      for (; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits, ++at)
        value = value * 8 + (text[at] - '0');
      out += static_cast<char>(value & 0xFF);
      --at;
    } else if (c == 'x' && at + 1 < text.size() && hex_value(text[at + 1]) >= 0) {
      int value = 0;
      ++at;
      for (std::size_t digits = 0; digits < 3 && at < text.size() && hex_value(text[at]) >= 0; ++digits, ++at)
        value = value * 16 + hex_value(text[at]);
      out += static_cast<char>(value & 0xFF);
      --at;
    } else {
      out += c;
    }
  }
  return out;
}

bool initmsg(const std::string& path, STR prefix, StartupTable& table) {
  const std::optional<std::string> content = read_file_text(path);
  if (!content) return false;
  table.clear();
  bool matched = false;
  bool done = false;
  for_each_line(*content, [&](STR text) {
    if (done) return;
    const Line line = parse_line(text);
    if (line.prefix != prefix) {
      done = matched;  // a prefix's lines are contiguous
      return;
    }
    matched = true;
    store(table, line);
  });
  return true;
}

bool initmsg(STR prefix, StartupTable& table) {
  const std::string home = process_hooks().home();
  return !home.empty() && initmsg(home + "/msg.text", prefix, table);
}

std::string startup_text(const Message& message) {
  if (std::optional<std::string> text = loaded_text(message.prefix, message.number)) return std::move(*text);
  return std::string(message.text);
}

std::string startup_text(STR prefix, int number) {
  if (std::optional<std::string> text = loaded_text(prefix, number)) return std::move(*text);
  return fmt::format("Message[{}{:04d}]\n", prefix, number);
}

void forget_startup_texts() {
  loaded().tables.clear();
  loaded().loaded = false;
}

}  // namespace kestrune
