#pragma once
// The numbered log files: "lg" and the number in the log directory, a 512-byte header, then the
// records as they stood in the log buffer, each header chained to the one before it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  bool write_through = false;  // every write reaches the disk before it returns
  bool on_tape = false;        // the log is on an archive tape, not in a file
};

/// What the log functions need to know of the installation: where its logs are (record LOGS.DIR
/// of D_ZE_LOGS) and the national-language switch of this process. Plugged by the host; with none
/// plugged the log directory is not known and the switch is the installation's configured one.
class LogInstallation {
 public:
  virtual ~LogInstallation() = default;
  /// The log directory; nothing when the record cannot be read.
  virtual std::optional<std::string> log_dir() = 0;
  /// Whether record LOGS.RAWDIR puts the logs on a raw device.
  virtual bool raw_device() = 0;
  /// The process's national-language switch, the value a log records in its header.
  virtual std::int32_t nls_switch() = 0;
};
void set_log_installation(LogInstallation* installation);
/// The installation's log directory; nothing when it is not known.
std::optional<std::string> lg_installation_log_dir();

/// "<dir>/lg<N>".
std::string lg_log_file_path(const std::string& dir, std::int32_t number);

/// Makes log N of `size` bytes (rounded up to 512): header, then zeros. 0 or -1 after printing.
int lg_create_log_file(const std::string& dir, std::int32_t number, std::uint32_t size);

/// Opens log N of `dir`. Every write goes through to the disk, except in the log daemon while
/// durable commits are off (flag 0x100), which syncs its batches itself. 0 or -1 after reporting.
int lg_open_file(const std::string& dir, std::int32_t number, LGFILE& out);
/// The directory that `LG_open` takes log N from: the installation's log directory. Nothing,
/// after reporting, when record LOGS.DIR cannot be read (87225) or LOGS.RAWDIR puts the logs on a
/// raw device, which this system does not keep (87919).
std::optional<std::string> lg_open_directory(std::int32_t number);
/// Opens log N of the installation's log directory: 0, or -1 after reporting (as
/// `lg_open_directory`).
int LG_open(std::int32_t number, LGFILE& out);
/// `lg_active_log`: the number of the log the daemon is writing into `out`: 0, or -1 without the
/// installation's segment.
int lg_active_log(std::int32_t& out);
/// `lg_read_header`: the size word of the active log's header into `out`: 0, or -1 when the log
/// cannot be opened (after its report).
int lg_read_header(std::uint32_t& out);
/// `lg_read_header_b`: the end mark of the active log's header, as `lg_read_header`.
int lg_read_header_b(std::uint32_t& out);
/// Opens log N for rolling it forward, from `dir` when given, else as `LG_open`. A log written
/// under another national-language switch than this process's is refused, unless it is fresh
/// and so holds no records: 0, or -1 after reporting.
int LG_RFopen(const std::optional<std::string>& dir, std::int32_t number, LGFILE& out);
/// Writes the header of an open log from its descriptor: to its tape while the log is archived
/// (flag `log_flag::tape`) and the descriptor is a tape's, else to its file. 0 or -1.
int LG_write_header(const LGFILE& log);
/// The 512 bytes of a log's header.
std::array<char, log_header_size> lg_header_bytes(const LGFILE& log);
/// Fills `out` from the header `bytes` of log `number` (its state, end mark, size and NLS mode;
/// the position after the header). False when they are no header of that log.
bool lg_header_parse(std::string_view bytes, std::int32_t number, LGFILE& out);
/// Where headers go while the log is archived to tape (flag `log_flag::tape`): 0 or -1. Plugged
/// by the host; with none, such a header cannot be written.
using LogTapeHeaderWriter = int (*)(const LGFILE& log, std::string_view header);
void set_log_tape_header_writer(LogTapeHeaderWriter writer);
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
/// The logs of the directory in ascending order; nothing when it cannot be listed. A log that
/// does not open is tried once more after `log_open_retry_delay` (another process may be making
/// it), and left out when it fails again.
std::optional<std::vector<LGSTATENT>> LG_stat(const std::string& dir);
/// How long `LG_stat` waits before its second try: 5 seconds. The fuzz targets, which feed it
/// damaged logs by the thousand, set it to 0.
extern std::chrono::milliseconds log_open_retry_delay;
/// The same for the installation's log directory.
std::optional<std::vector<LGSTATENT>> LG_stat();

/// The lowest-numbered log of `dir` of `kind` into `number`. Kinds 0, 1 and 8 want a log whose
/// state bits are exactly that (1: fresh); kind 6 one with state bit 0x02 or 0x04. 0, or -1 when
/// the logs cannot be listed, the kind is none of these, or no log is of that kind.
int LG_next_log(const std::string& dir, int kind, std::int32_t& number);
/// The same in the installation's log directory.
int LG_next_log(int kind, std::int32_t& number);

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
