#pragma once
// What the element-wise engines share: finding the end of an element, the null element, number
// texts, and opening a locale hook's gate around one call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/number.h"
#include "base/str.h"
#include "base/strings.h"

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

inline void append_null(std::string& out) { out += sql_null_text(); }

inline void append_decimal(std::int64_t value, std::string& out) {
  const NumberText text = numbertoa(value);
  out.append(text.view());
}

/// Appends the part of `e` from position `start` (at least 1), `length` long (at least 0):
/// characters under NLS, else bytes. Empty when the start lies past the end.
void append_substring(STR e, long start, long length, std::string& out);

/// The NLS flag word's gate of one locale hook, open (01) for the calls made while this lives,
/// when both NLS and locales are on. The hook's own wrapper marks it running.
class HookGate {
 public:
  /// `shift` is the gate's lowest bit in the flag word.
  explicit HookGate(int shift);
  ~HookGate();
  HookGate(const HookGate&) = delete;
  HookGate& operator=(const HookGate&) = delete;

 private:
  int shift_;
  bool armed_;
};

/// The gates' lowest bits.
namespace gate {
inline constexpr int iconv = 14;
inline constexpr int oconv = 16;
inline constexpr int compare = 26;
inline constexpr int trim = 28;
inline constexpr int format = 30;
}  // namespace gate

/// Sets the gate field at `shift` to `state` (0 to 3) when NLS and locales are on.
void set_hook_gate(int shift, std::uint32_t state);
/// NLS and locales both on.
bool locale_mode();

}  // namespace kestrune::vec_detail
