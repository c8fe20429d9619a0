#pragma once
// Internal text with national language support on: UTF-8 in which the delimiters 0xF8..0xFF and
// the null value 0x80 keep their single bytes. Outside the engine they are the private code points
// U+F8F8..U+F8FF and U+F8F7. With NLS off, text is single bytes and nothing here is called.

#include <cstddef>
#include <cstdint>

#include "base/str.h"

namespace kestrune {

/// The code point that the null value byte stands for outside the engine.
inline constexpr std::uint32_t null_code_point = 0xF8F7;
/// The code points of the delimiters 0xF8..0xFF are this plus the byte.
inline constexpr std::uint32_t mark_code_base = 0xF800;

/// The bytes that a character starting with `lead` occupies when counting and skipping: 2 for a
/// lead 0xC0..0xDF, 3 for 0xE0..0xEF, 1 for every other byte (a four-byte lead included).
constexpr int char_length(unsigned char lead) {
  const unsigned nibble = lead >> 4;
  return nibble == 0xC || nibble == 0xD ? 2 : nibble == 0xE ? 3 : 1;
}

/// Writes the internal form of `code` into `out` (at least 4 bytes) and returns its length: the
/// delimiters and null as single bytes, others in 1 to 4 UTF-8 bytes. Above 0x1FFFFF nothing is
/// written and 0 is returned. Surrogates are not refused.
int NLSuc2utf(std::uint32_t code, char* out);

/// Decodes one character at the start of `text`; returns the bytes used, or 0 (and leaves `code`
/// alone) when no character starts there. Over-long forms are accepted.
int NLSutf2uc(STR text, std::uint32_t& code);

/// Reads the first `length` bytes of `buffer` as the hexadecimal digits of one code point and
/// writes its internal form over the start of the buffer. Returns the bytes written, or 0 with the
/// buffer unchanged when `length` is 0 or a byte is no hexadecimal digit.
int UTFcompose(char* buffer, std::size_t length);

/// The number of characters in `text`; a character cut off at the end counts as one.
std::size_t NLSSTRlen(STR text);

struct SkipResult {
  std::size_t position;  // bytes from the start
  long left;             // characters that could not be skipped
};

/// Steps forward over at most `n` characters, never past the end.
SkipResult NLSSTRskip(STR text, long n);

/// Steps backward from the end over at most `n` characters; returns the new end.
std::size_t NLSSTRbackskip(STR text, long n);

/// The display columns of a character that no terminal map lists: 0 for control characters,
/// 2 for the wide ranges, otherwise `other`.
int code_point_columns(std::uint32_t code, int other);

}  // namespace kestrune
