#include "base/startup_texts.h"

#include <fmt/format.h>

#include <cctype>
#include <map>

#include "base/file_text.h"
#include "base/process_hooks.h"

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

struct LoadedTexts {
  std::map<std::string, StartupTable, std::less<>> tables;
};

LoadedTexts& loaded() {
  static LoadedTexts texts;
  return texts;
}

const StartupTable& table_of(STR prefix) {
  LoadedTexts& texts = loaded();
  if (const auto found = texts.tables.find(prefix); found != texts.tables.end()) return found->second;
  StartupTable table;
  const std::string home = process_hooks().home();
  if (!home.empty()) (void)initmsg(home + "/msg.text", prefix, table);
  return texts.tables.emplace(std::string(prefix), std::move(table)).first->second;
}

std::optional<std::string> loaded_text(STR prefix, int number) {
  const StartupTable& table = table_of(prefix);
  if (number < 1 || static_cast<std::size_t>(number) > table.size()) return std::nullopt;
  return table[static_cast<std::size_t>(number) - 1];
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
  for (std::size_t start = 0; start < content->size();) {
    std::size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    STR line = STR(*content).substr(start, end - start);
    start = end + 1;
    if (line.size() > longest_line) line = line.substr(0, longest_line);
    if (line.substr(0, prefix_size) != prefix) {
      if (matched) break;  // a prefix's lines are contiguous
      continue;
    }
    matched = true;
    const int number = line_number(line);
    if (number < 1) continue;
    if (static_cast<std::size_t>(number) > table.size()) table.resize(static_cast<std::size_t>(number));
    table[static_cast<std::size_t>(number) - 1] = decode_escapes(line_text(line));
  }
  return true;
}

std::string startup_text(const Message& message) {
  if (std::optional<std::string> text = loaded_text(message.prefix, message.number)) return std::move(*text);
  return std::string(message.text);
}

std::string startup_text(STR prefix, int number) {
  if (std::optional<std::string> text = loaded_text(prefix, number)) return std::move(*text);
  return fmt::format("Message[{}{:04d}]\n", prefix, number);
}

void forget_startup_texts() { loaded().tables.clear(); }

}  // namespace kestrune
