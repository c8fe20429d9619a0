#include "base/text/strings.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/memory/heap.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/text/collate.h"

namespace kestrune {
namespace {

// Byte order over the shorter length, then the shorter text first. Under twelve bytes the result
// is the difference of the first unequal bytes; callers use only its sign.
int byte_compare(STR left, STR right) {
  const std::size_t common = std::min(left.size(), right.size());
  if (common < 12) {
    for (std::size_t i = 0; i < common; ++i) {
      const int d = static_cast<unsigned char>(left[i]) - static_cast<unsigned char>(right[i]);
      if (d != 0) return d;
    }
  } else if (const int d = std::memcmp(left.data(), right.data(), common); d != 0) {
    return d < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

// Upper or lower case of the single-byte letters; with national language support the bytes of
// a multi-byte character are passed over unexamined.
void ascii_case(std::string& text, CaseDirection direction) {
  const char from = direction == CaseDirection::upper ? 'a' : 'A';
  const STR view(text);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_length(view, at);
    if (length == 1 && text[at] >= from && text[at] <= from + 25)
      text[at] = static_cast<char>(text[at] ^ 0x20);
    at += length;
  }
}

void lower_bytes_from(std::string& text, unsigned char lowest) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= lowest) c = static_cast<char>(c - 1);
}

}  // namespace

STR sql_null_text() {
  static char null_byte;
  null_byte = static_cast<char>(settings().null_byte);
  return STR(&null_byte, 1);
}

int getSQLNUL() { return settings().null_byte; }

void Z_conveuro_sqlnull(std::string& text, unsigned char a_from, unsigned char a_to, unsigned char b_from,
                        unsigned char b_to) {
  const bool a_active = a_from != a_to, b_active = b_from != b_to;
  const auto bounds_element = [&](std::size_t at) {
    return at >= text.size() || static_cast<unsigned char>(text[at]) > 0xF7;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (b_active && c == b_from) {
      text[at] = static_cast<char>(b_to);
    } else if (a_active && c == a_from && (at == 0 || bounds_element(at - 1)) && bounds_element(at + 1)) {
      text[at] = static_cast<char>(a_to);
    }
  }
}

std::string STRtstr(STR text) { return std::string(text); }

char* PSTRtstr(STR text) {
  auto* copy = static_cast<char*>(Pmalloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::string strtSTR(const char* text) { return text ? std::string(text) : std::string(); }

char* STRscpy(std::span<char> buffer, STR text) {
  if (buffer.empty()) return buffer.data();
  const std::size_t length = std::min(text.size(), buffer.size() - 1);
  std::copy_n(text.data(), length, buffer.data());
  buffer[length] = '\0';
  return buffer.data();
}

STR strScpy(std::string& destination, const char* text) {
  return STRcpy(destination, text ? STR(text) : STR());
}

STR STRcpy(std::string& destination, STR source) {
  destination.assign(source.data(), source.size());
  return destination;
}

STR STRncpy(std::string& destination, STR source, int count) {
  return STRcpy(destination, source.substr(0, static_cast<std::size_t>(std::max(count, 0))));
}

STR STRcat(std::string& destination, STR source) {
  destination.append(source.data(), source.size());
  return destination;
}

STR STRncat(std::string& destination, STR source, int count) {
  if (count < 0) return destination;
  return STRcat(destination, source.substr(0, static_cast<std::size_t>(count)));
}

STR STRappend(std::string& destination, const char* text) {
  return STRcat(destination, text ? STR(text) : STR());
}

int STRdiff(STR left, STR right) { return left == right ? 0 : 1; }

int STRcmp(STR left, STR right) {
  if (const Collation* collation = current_collation()) return collation->compare(left, right, 0);
  return byte_compare(left, right);
}

int STRncmp(STR left, STR right, int count) {
  if (count <= 0) return 0;
  if (const Collation* collation = current_collation()) return collation->compare(left, right, count);
  const auto limit = static_cast<std::size_t>(count);
  return byte_compare(left.substr(0, limit), right.substr(0, limit));
}

void change_case(std::string& text, CaseDirection direction) {
  if (TextLocale* locale = text_locale()) {
    if (std::optional<HookAnswer> answer =
            locale->call_hook(TextHook::case_change, text, static_cast<int>(direction))) {
      if (answer->code == 0) {
        text = std::move(answer->text);
        return;
      }
      if (answer->code == 1) {
        text = std::move(answer->text);
      } else if (answer->code != -1) {
        warning(msg::case_hook_failed, answer->code);
        return;
      }
    }
    if (locale->has_character_types()) {
      locale->change_case(text, direction);
      return;
    }
  }
  ascii_case(text, direction);
}

void ltu(std::string& text) { change_case(text, CaseDirection::upper); }

void lower(std::string& text) { lower_bytes_from(text, 0xF9); }

void STRlower_marks(std::string& text) { lower_bytes_from(text, 0xFC); }

std::optional<std::string> STRrepeat(STR text, int count) {
  if (count <= 0 || text.empty()) return std::string();
  const auto copies = static_cast<std::size_t>(count);
  std::string result;
  try {
    if (text.size() > settings().largest_value / copies) return std::nullopt;
    result.reserve(text.size() * copies);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < copies; ++i) result.append(text);
  return result;
}

std::optional<std::size_t> STRrchr(STR text, char byte) {
  const std::size_t at = text.rfind(byte);
  if (at == STR::npos) return std::nullopt;
  return at;
}

std::vector<STR> split_at(STR text, char separator) {
  std::vector<STR> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == STR::npos ? STR::npos : end - start));
    if (end == STR::npos) return parts;
    start = end + 1;
  }
}

STR piece_at(STR text, char separator, int n) {
  std::size_t start = 0;
  for (int piece = 1; piece < n; ++piece) {
    const std::size_t end = text.find(separator, start);
    if (end == STR::npos) return {};
    start = end + 1;
  }
  const std::size_t end = text.find(separator, start);
  return text.substr(start, end == STR::npos ? STR::npos : end - start);
}

std::vector<std::string> split_copies(STR text, char separator) {
  const std::vector<STR> parts = split_at(text, separator);
  return {parts.begin(), parts.end()};
}

std::string join_at(std::span<const std::string> pieces, char separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace kestrune
