#pragma once
// What the element-wise engines share: finding the end of an element, the null element and
// number texts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/numbers/number.h"
#include "base/str.h"
#include "base/text/strings.h"
#include "nls/session/hooks.h"

namespace kestrune::vec_detail {

/// Any byte from 0xF7 up ends an element.
inline constexpr unsigned char lowest_delimiter = 0xF7;

constexpr bool is_delimiter(char c, unsigned char lowest = lowest_delimiter) {
  return static_cast<unsigned char>(c) >= lowest;
}

/// The offset of the first delimiter at or after `from`, or the text's size.
inline std::size_t element_end(STR text, std::size_t from, unsigned char lowest = lowest_delimiter) {
  const char* p = text.data() + from;
  const char* end = text.data() + text.size();
  while (p != end && !is_delimiter(*p, lowest)) ++p;
  return static_cast<std::size_t>(p - text.data());
}

/// True when the text holds no delimiter at all: the fast path of a single element.
inline bool has_no_delimiter(STR text, unsigned char lowest = lowest_delimiter) {
  return element_end(text, 0, lowest) == text.size();
}

inline bool is_null_element(STR element) {
  const STR null_text = sql_null_text();
  return element.size() == 1 && element[0] == null_text[0];
}

/// In arithmetic the null byte is the null element only where its element ends at the operand's
/// end or at a mark of 0xF8 or above: before the lowest delimiter 0xF7 it is a text like any other.
/// `delimiter` is the byte that ends the element, absent at the operand's end.
inline bool is_null_operand(STR element, std::optional<char> delimiter) {
  return is_null_element(element) && (!delimiter || static_cast<unsigned char>(*delimiter) >= 0xF8);
}

inline void append_null(std::string& out) { out += sql_null_text(); }

inline void append_decimal(std::int64_t value, std::string& out) {
  const NumberText text = numbertoa(value);
  out.append(text.view());
}

/// The truth of an element in the logical operations and the conditions of IF: empty is
/// false, the null element unknown, a number true when it is not 0, any other text true.
enum class Truth { false_value, true_value, unknown };
Truth truth_of(STR e);

/// Appends the part of `e` from position `start` (at least 1), `length` long (at least 0):
/// characters under NLS, else bytes. Empty when the start lies past the end.
void append_substring(STR e, long start, long length, std::string& out);

}  // namespace kestrune::vec_detail
