#pragma once
// The SQL settings of the process that SET SQL changes and the planner, the row engine and the
// SQL layer read: the SQL option word, the lock wait, the OPTIMSCAN switch, the VOC cache and
// extended numbers. The buffer sizes are `SELBUF_MAX` and `JOINBUF_MAX`; the trace ring and
// its switches are the base layer's.

#include <cstdint>

namespace kestrune {

namespace sql_option_bit {
inline constexpr std::uint32_t empty_null = 0x1;  // an empty value is read as null
inline constexpr std::uint32_t one_nf = 0x2;      // ONENF; also the DICT.DICT switch of a view name
inline constexpr std::uint32_t no_wait = 0x200;   // NOWAIT of the statement the shell is running
}  // namespace sql_option_bit

struct SqlProcessSettings {
  std::uint32_t option_word = 0;
  int lock_wait = 3600;  // seconds an SQL statement waits for a lock
  bool optimscan = true;
  bool voc_cache = false;
  int extended_precision = 15;
  bool extended_numbers = false;
};

/// The settings of this process.
SqlProcessSettings& sql_settings();

}  // namespace kestrune
