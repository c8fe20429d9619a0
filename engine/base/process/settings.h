#pragma once

#include <cstddef>
// The installation's settings that the runtime foundation reads. Process set-up fills this record
// from the configuration; until then it holds the defaults.

#include <cstdint>

namespace kestrune {

struct Settings {
  /// National language support is on: text is UTF-8 and character positions count characters.
  bool nls_on = false;
  /// Decimal places of a number shown as text (the language's PRECISION).
  int precision = 4;
  /// Digits kept by decimal-string arithmetic; above 15 exact mode is on.
  int exact_digits = 15;
  /// The high word of the smallest difference counted as non-zero by number comparison.
  std::uint32_t toosmall = 0x3DD00000;
  /// The segment mark 0xFF is ordinary data in value and subvalue scans.
  bool segment_mark_is_data = false;
  /// The null value byte.
  unsigned char null_byte = 0x80;
  /// The decimal point of number texts when no locale numeric convention is in force: the first
  /// character of the conversion settings.
  char decimal_point = '.';
  /// Use the second pattern matcher.
  bool second_matcher = false;
  /// Scratch buffers: lifetime, count, minimum size.
  int scratch_lifetime = 16;
  int scratch_count = 32;
  int scratch_minimum = 2048;
  /// Entry slots of the error log.
  int errlog_slots = 1000;
  /// The longest text that repeating a text builds (STR, STRS): what a counted string's signed
  /// 32-bit length holds, unless set lower.
  std::size_t largest_value = 0x7FFFFFFF;
};

/// This process's settings.
Settings& settings();

}  // namespace kestrune
