#pragma once
// Engine text as XML characters. XML holds Unicode; the engine's text is UTF-8 under NLS and
// single bytes without it, and in both it holds delimiters and the null value, which no UTF-8
// character is. One rule serves the documents that query output writes and the texts handed to
// the XML library: the delimiters (and, under NLS, the null value) are the private code points
// that stand for them outside the engine; with NLS off a byte past ASCII is the character of its
// own code; and what XML cannot hold at all (most control characters, bytes that are no UTF-8
// character under NLS) is the replacement character.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

inline constexpr std::uint32_t replacement_character = 0xFFFD;

struct XmlCharacter {
  std::uint32_t code;  // what the character is to XML
  std::size_t length;  // the bytes of engine text it takes
  bool as_is;          // its bytes are already its UTF-8 form
};

/// The character at the start of `text`, which is not empty.
XmlCharacter xml_character_at(STR text);

/// Engine text as the UTF-8 text the XML library holds.
std::string xml_library_text(STR text);

/// UTF-8 text from the XML library as engine text: the inverse of `xml_library_text`, except
/// that with NLS off a character past U+00FF keeps its UTF-8 bytes.
std::string xml_engine_text(STR utf8);

}  // namespace kestrune
