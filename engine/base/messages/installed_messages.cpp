#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/process/file_text.h"
#include "base/process/message_source.h"
#include "base/process/process_hooks.h"

namespace kestrune {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes of the catalogue tables: \n, \t, \\ and \xHH; any other backslash is kept.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (c == '\\' && (next == 'n' || next == 't' || next == '\\')) {
      out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
      ++at;
    } else if (c == '\\' && next == 'x' && at + 3 < text.size() && hex_digit(text[at + 2]) >= 0 &&
               hex_digit(text[at + 3]) >= 0) {
      out += static_cast<char>(hex_digit(text[at + 2]) * 16 + hex_digit(text[at + 3]));
      at += 3;
    } else {
      out += c;
    }
  }
  return out;
}

class InstalledMessages final : public MessageSource {
 public:
  std::optional<std::string> read(int number) override {
    if (!tried_) load();
    if (const auto found = texts_.find(number); found != texts_.end()) {
      // A message raised again and again (the closing line of every row a program inserts) is
      // unescaped once.
      auto [text, fresh] = unescaped_.try_emplace(number);
      if (fresh) text->second = unescaped(found->second);
      return text->second;
    }
    return built_in_messages().read(number);
  }

  void forget() {
    tried_ = false;
    texts_.clear();
    unescaped_.clear();
    content_.clear();
  }

 private:
  // Every process reads the catalogue as it starts: the lines are only indexed here, and a text
  // is unescaped when it is first read.
  void load() {
    tried_ = true;
    const std::string home = process_hooks().home();
    if (home.empty()) return;
    std::optional<std::string> content = read_file_text(home + "/SYS.MESSAGE.tsv");
    if (!content) return;
    content_ = std::move(*content);
    texts_.reserve(static_cast<std::size_t>(std::count(content_.begin(), content_.end(), '\n')) + 1);
    std::string_view rest = content_;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t tab = line.find('\t');
      int number = 0;
      if (tab == std::string_view::npos) continue;
      const auto [stop, error] = std::from_chars(line.data(), line.data() + tab, number);
      if (error != std::errc() || stop != line.data() + tab) continue;
      texts_[number] = line.substr(tab + 1);
    }
  }

  bool tried_ = false;
  std::string content_;
  std::unordered_map<int, std::string_view> texts_;  // into `content_`
  std::unordered_map<int, std::string> unescaped_;   // the texts read so far, unescaped
};

InstalledMessages& the_installed() {
  static InstalledMessages installed;
  return installed;
}

}  // namespace

MessageSource& installed_messages() { return the_installed(); }
void forget_installed_messages() { the_installed().forget(); }

}  // namespace kestrune
