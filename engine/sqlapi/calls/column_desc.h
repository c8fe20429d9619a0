#pragma once
// The description of a result column that the call layer gives a client.

#include <cstdint>
#include <string>

namespace kestrune {

/// The column description a client receives (`LS_SQnDescribe`).
struct SQCOLDESC {
  std::uint32_t flags = 0;  // 0x80000000 multivalued, 0x40000000 nullable code not 0
  std::int32_t sql_type = 0, precision = 0, scale = 0, display_size = 0, nullable = 0;
  std::int32_t octet_length = 0;  // an ODBC driver's length of the column's bytes; the engine gives none
  std::string name, label, table;
  std::int32_t updatable = 0;
  std::string format, conversion;
  std::int32_t next_available = 0;
  // Three words that only a remote server fills: a further word, a further flag word and a
  // further 16-bit word. The in-process layer leaves them 0.
  std::int32_t further = 0;
  std::uint32_t further_flags = 0;
  std::int32_t further_short = 0;
};

}  // namespace kestrune
