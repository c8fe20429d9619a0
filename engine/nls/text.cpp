#include "nls/text.h"

namespace kestrune {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int NLSuc2utf(std::uint32_t code, char* out) {
  auto put = [out](int i, std::uint32_t v) { out[i] = static_cast<char>(v); };
  if (code < 0x80) {
    put(0, code);
    return 1;
  }
  if (code == null_code_point) {
    put(0, 0x80);
    return 1;
  }
  if (code >= mark_code_base + 0xF8 && code <= mark_code_base + 0xFF) {
    put(0, code - mark_code_base);
    return 1;
  }
  if (code < 0x800) {
    put(0, 0xC0 | (code >> 6));
    put(1, 0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    put(0, 0xE0 | (code >> 12));
    put(1, 0x80 | ((code >> 6) & 0x3F));
    put(2, 0x80 | (code & 0x3F));
    return 3;
  }
  if (code <= 0x1FFFFF) {
    put(0, 0xF0 | (code >> 18));
    put(1, 0x80 | ((code >> 12) & 0x3F));
    put(2, 0x80 | ((code >> 6) & 0x3F));
    put(3, 0x80 | (code & 0x3F));
    return 4;
  }
  return 0;
}

int NLSutf2uc(STR text, std::uint32_t& code) {
  if (text.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead == 0x80) {
    code = null_code_point;
    return 1;
  }
  if (lead >= 0xF8) {
    code = mark_code_base + lead;
    return 1;
  }
  int length;
  std::uint32_t value;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;  // a continuation byte with no lead
  }
  if (text.size() < static_cast<std::size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    if (!is_continuation(at(i))) return 0;
    value = value << 6 | (at(i) & 0x3F);
  }
  code = value;
  return length;
}

int UTFcompose(char* buffer, std::size_t length) {
  if (length == 0 || length > 8) return 0;
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int digit = hex_value(buffer[i]);
    if (digit < 0) return 0;
    code = code << 4 | static_cast<std::uint32_t>(digit);
  }
  char encoded[4];
  const int written = NLSuc2utf(code, encoded);
  for (int i = 0; i < written; ++i) buffer[i] = encoded[i];
  return written;
}

std::size_t NLSSTRlen(STR text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += char_length(static_cast<unsigned char>(text[i]));
  return count;
}

SkipResult NLSSTRskip(STR text, long n) {
  if (n <= 0 || text.empty()) return {0, n};
  std::size_t i = 0;
  while (n > 0 && i < text.size()) {
    i += char_length(static_cast<unsigned char>(text[i]));
    --n;
  }
  return {i < text.size() ? i : text.size(), n};
}

std::size_t NLSSTRbackskip(STR text, long n) {
  std::size_t end = text.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (; n > 0 && end > 0; --n) {
    std::size_t step = 1;
    if (is_continuation(at(end - 1)) && end >= 2) {
      const unsigned char before = at(end - 2);
      if (before >= 0xC0 && before <= 0xDF) {
        step = 2;
      } else if (is_continuation(before) && end >= 3 && (at(end - 3) >> 4) == 0xE) {
        step = 3;
      }
    }
    end -= step;
  }
  return end;
}

int code_point_columns(std::uint32_t code, int other) {
  if (code <= 0x1F || (code >= 0x80 && code <= 0x9F)) return 0;
  struct Range {
    std::uint32_t first, last;
  };
  static constexpr Range wide[] = {{0x3000, 0x312F}, {0x3200, 0x33FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7FF},
                                   {0xF900, 0xFAFF}, {0xFF00, 0xFF5F}, {0xFFE0, 0xFFEF}};
  for (const Range& r : wide) {
    if (code >= r.first && code <= r.last) return 2;
  }
  return other;
}

}  // namespace kestrune
