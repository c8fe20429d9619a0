#pragma once
// The numbered logs: "lg" and the number in the log directory, or an area of the raw log device
// (raw_device.h); each a 512-byte header, then the records as they stood in the log buffer, each
// header chained to the one before it. Positions in a log count from its header's first byte,
// wherever the log lies.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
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
  std::int64_t base = 0;       // where the log starts on the raw device; 0 for a log file
  bool on_device = false;      // an area of the raw log device
  std::uint32_t extent = 0;    // on the raw device: the bytes of the area a reader may read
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
  // The reader's chunk of the log: its bytes from position `chunk_at` on.
  std::string chunk;
  std::uint32_t chunk_at = 0;
};

/// The status record of a log as the installation keeps it (ZE_LOGS): fields 5 to 7.
struct LogStatusRecord {
  std::int32_t number = 0;
  bool readable = true;  // false: the record is listed but cannot be read
  std::string size, state, offset;
};

/// What the log functions need to know of the installation: where its logs are (records LOGS.DIR
/// and LOGS.RAWDIR of D_ZE_LOGS), the status records of the logs, and the national-language
/// switch of this process. Plugged by the host; with none plugged the log directory is not
/// known, the logs are files and the switch is the installation's configured one.
class LogInstallation {
 public:
  virtual ~LogInstallation() = default;
  /// The log directory; nothing when the record cannot be read.
  virtual std::optional<std::string> log_dir() = 0;
  /// The raw log device of record LOGS.RAWDIR: empty when the logs are files (no record, or an
  /// empty one); nothing when the configuration cannot be read.
  virtual std::optional<std::string> raw_path() = 0;
  /// Every status record of the logs, in no order; nothing when they cannot be opened.
  virtual std::optional<std::vector<LogStatusRecord>> status_records() = 0;
  /// The process's national-language switch, the value a log records in its header.
  virtual std::int32_t nls_switch() = 0;
};
void set_log_installation(LogInstallation* installation);
LogInstallation* lg_installation();
/// The installation's log directory; nothing when it is not known.
std::optional<std::string> lg_installation_log_dir();

/// "<dir>/lg<N>".
std::string lg_log_file_path(const std::string& dir, std::int32_t number);

/// Makes log N of `size` bytes (rounded up to 512): header, then zeros. 0 or -1 after printing.
int lg_create_log_file(const std::string& dir, std::int32_t number, std::uint32_t size);
/// Writes the header of the new log `log` (open on its file or its area of the raw device, with
/// its number, size and state), then zeros to the end of its size rounded up to 512, and syncs
/// it. 0 or -1 after printing.
int lg_write_new_log(const LGFILE& log);
/// Writes zeros from position 512 of the open log to the end of its size rounded up to 512:
/// 0 or the error number.
int lg_write_zeros(const LGFILE& log);

/// Opens the file of log N of `dir`. Every write goes through to the disk, except in the log
/// daemon while durable commits are off (flag 0x100), which syncs its batches itself. 0 or -1
/// after reporting.
int lg_open_file(const std::string& dir, std::int32_t number, LGFILE& out);
/// Opens log N where the installation keeps its logs: on the raw log device when record
/// LOGS.RAWDIR names one, else the file of `dir`. 0 or -1 after reporting.
int lg_open_log(const std::string& dir, std::int32_t number, LGFILE& out);
/// Checks the 512 bytes read at the start of log N and fills `out` from them: the number and the
/// magic, and for a log file (`named`) its name. False, after reporting (87226), when they are
/// not that log's header.
bool lg_header_check(std::string_view bytes, std::int32_t number, bool named, LGFILE& out);
/// Whether the log functions open logs write-through in this process.
bool lg_opens_write_through();
/// The directory that `LG_open` takes log N from: the installation's log directory. Nothing,
/// after reporting, when record LOGS.DIR cannot be read (87225).
std::optional<std::string> lg_open_directory(std::int32_t number);
/// Opens log N of the installation, on its raw log device or in its log directory: 0, or -1
/// after reporting (as `lg_open_directory`).
int LG_open(std::int32_t number, LGFILE& out);
/// Writes `bytes` at `position` of the open log (the header's first byte is position 0): 0 or
/// the error number.
int lg_write(const LGFILE& log, std::span<const char> bytes, std::uint32_t position);
/// `lg_active_log`: the number of the log the daemon is writing into `out`: 0, or -1 without the
/// installation's segment.
int lg_active_log(std::int32_t& out);
/// `lg_read_header`: the size word of the active log's header into `out`: 0, or -1 when the log
/// cannot be opened (after its report).
int lg_read_header(std::uint32_t& out);
/// `lg_read_header_b`: the end mark of the active log's header, as `lg_read_header`.
int lg_read_header_b(std::uint32_t& out);
/// Opens log N for rolling it forward, from `dir` when given (as `lg_open_log`), else as `LG_open`. A log
/// written under another national-language switch than this process's is refused, unless it is fresh and so
/// holds no records: 0, or -1 after reporting.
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
/// -2 when there is none (the end of the records or of the log, the end mark passed, or a record
/// that does not chain on). The log is read in chunks of `log_read_chunk` bytes.
int LG_read(LGFILE& log, std::string& out, std::uint8_t mask);
inline constexpr std::uint32_t log_read_chunk = 512000;

/// An entry of a log list.
struct LGSTATENT {
  std::int32_t number;
  std::uint32_t state;
};
/// The logs of the directory in ascending order; nothing when it cannot be listed. A log that
/// does not open is tried once more after `log_open_retry_delay` (another process may be making
/// it), and left out when it fails again. When the installation keeps its logs on a raw device,
/// the logs of the device (`LG_rawstat`).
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
