// The texts of a PROC's buffers: adding a sentence's words, and the sentence forms that
// PROCREAD and PROCWRITE exchange with a plain PROC.

#include <string>

#include "base/str.h"
#include "builtins/runtime_host.h"

namespace kestrune {
namespace {

void replace_all(std::string& text, STR from, STR to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at);
  text = std::move(out);
}

constexpr STR empty_marker = "\"\\\"";

}  // namespace

void proc_buffer_insert(std::string& buffer, STR text, char* quote) {
  buffer.reserve(buffer.size() + text.size());
  char open = quote ? *quote : 0;
  bool in_blanks = false;
  for (char c : text) {
    if (open != 0) {
      buffer.push_back(c);
      if (c == open) open = 0;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (!in_blanks) buffer.push_back(mark::field);
      in_blanks = true;
      continue;
    }
    in_blanks = false;
    if (c == '"' || c == '\'' || c == '\\') open = c;
    buffer.push_back(c);
  }
  if (quote) *quote = open;
}

std::string proc_buffer_sentence(STR buffer) {
  const std::string fm(1, mark::field);
  std::string text(buffer);
  if (!text.empty() && text.front() == fm[0]) text.insert(0, "\\");
  if (!text.empty() && text.back() == fm[0]) text.pop_back();
  // Twice, so that every field of a run of empty ones is marked.
  replace_all(text, fm + fm, fm + "\\" + fm);
  replace_all(text, fm + fm, fm + "\\" + fm);
  for (char& c : text)
    if (c == fm[0]) c = ' ';
  return text;
}

std::string proc_sentence_buffer(STR sentence) {
  std::string text(sentence);
  replace_all(text, " \\ ", " \"\\\" ");
  replace_all(text, " \\ ", " \"\\\" ");
  if (text.starts_with("\\ ")) text.replace(0, 1, empty_marker);
  if (text.ends_with(" \\")) text.replace(text.size() - 1, 1, empty_marker);
  std::string buffer;
  buffer.reserve(512);
  proc_buffer_insert(buffer, text);
  replace_all(buffer, empty_marker, "");
  return buffer;
}

}  // namespace kestrune
