#pragma once
// The numbered log files: "lg" and the number in the log directory, a 512-byte header, then the
// records as they stood in the log buffer, each header chained to the one before it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr std::uint32_t log_magic = 0xACCC0001;
inline constexpr std::uint32_t log_header_size = 512;

/// The header's state bits as the descriptor keeps them.
namespace log_file_state {
inline constexpr std::uint32_t fresh = 0x01;
}

/// An open log.
struct LGFILE {
  int fd = -1;
  std::uint32_t state = 0;     // the header's flags, translated
  std::int32_t number = 0;     // N
  std::int32_t expected = 0;   // the number record headers must carry
  std::uint32_t previous = 0;  // position of the last record read
  std::uint32_t current = 0;   // position of the next record
  bool header_dirty = false;   // the close writes the header first
  std::uint32_t end_mark = 0;  // the header's end of records
  std::uint32_t size = 0;      // header included
  std::int32_t nls_mode = 0;
};

/// "<dir>/lg<N>".
std::string lg_log_file_path(const std::string& dir, std::int32_t number);

/// Makes log N of `size` bytes (rounded up to 512): header, then zeros. 0 or -1 after printing.
int lg_create_log_file(const std::string& dir, std::int32_t number, std::uint32_t size);

/// Opens log N; `write_through` syncs every write. 0 or -1 after reporting.
int lg_open_file(const std::string& dir, std::int32_t number, bool write_through, LGFILE& out);
/// Writes the header of an open log from its descriptor. 0 or -1.
int LG_write_header(const LGFILE& log);
/// Writes the header first when it is dirty; 0 or -1 (the log stays open).
int LG_close(LGFILE& log);

/// The next record whose class byte meets `mask`: 0 with the record in `out`, -1 on a read error,
/// -2 when there is none (the end of the records, or a record that does not chain on).
int LG_read(LGFILE& log, std::string& out, std::uint8_t mask);

/// An entry of a log list.
struct LGSTATENT {
  std::int32_t number;
  std::uint32_t state;
};
/// The logs of the directory in ascending order; nothing when it cannot be listed.
std::optional<std::vector<LGSTATENT>> LG_stat(const std::string& dir);

/// The fields of a record text.
struct LogRecord {
  int kind = 0;
  std::int32_t log_number = 0;
  std::int32_t tag = 0;  // 0 for "RSVD"
  std::string data1, data2;
};
/// Splits a record text and checks its checksum; nothing when it is damaged.
std::optional<LogRecord> parse_log_record(std::string_view text);

}  // namespace kestrune
