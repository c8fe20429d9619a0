#pragma once
// The engine's text: a counted string that may hold any byte, and the marks that give records
// their structure.

#include <string>
#include <string_view>

namespace kestrune {

/// A non-owning view of engine text: a byte count and a pointer, no terminator, any byte allowed.
/// Owned text is `std::string`; "not found" is `std::optional`, never a null view.
using STR = std::string_view;

/// The system delimiters. Every byte from 0xF8 up is a delimiter and never occurs in UTF-8 text.
namespace mark {
inline constexpr char segment = '\xFF';
inline constexpr char field = '\xFE';
inline constexpr char value = '\xFD';
inline constexpr char subvalue = '\xFC';
inline constexpr char text = '\xFB';
inline constexpr unsigned char lowest = 0xF8;
}  // namespace mark

/// True for a byte at or above `at_least`, compared as unsigned: the test that ends an element.
constexpr bool is_mark_at_least(char byte, char at_least) {
  return static_cast<unsigned char>(byte) >= static_cast<unsigned char>(at_least);
}

}  // namespace kestrune
