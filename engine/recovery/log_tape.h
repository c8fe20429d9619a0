#pragma once
// Logs archived to tape. The archive devices are records of the home's &DEVICE& file whose type
// begins with "D"; field 2 is the path written, field 6 the path read, and field 18 the archive
// status: "LG_INUSE" while a log is on the device, "LG_FULL" once the log has filled it, empty
// when it is free. `LG_opentape` takes the next free device of `Archive_Devicelist` (the list
// turns as the writer goes from device to device), the writer writes the log's blocks of 512
// bytes, and the reader reads its records back, asking for more devices when the list ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "log/log_file.h"
#include "os/tape/tape.h"

namespace kestrune {

/// The archive device list: &DEVICE& ids separated by value marks.
extern std::string Archive_Devicelist;
/// 8 when a write found no device part way through: the next `LG_writetape` first skips the
/// bytes already written (`LogTape::resume`).
extern int Tape_laststate;

/// An archive tape of one log, for writing or reading.
struct LogTape {
  LGFILE log;
  std::unique_ptr<os::Tape> tape;
  std::string device;  // the &DEVICE& id of the device in use
  bool writing = false;
  // The device's lock, taken when it was opened and released when it is given back: its path
  // (the lock's directory and name) and its lock files (field 5).
  std::string lock_path, lock_files;
  bool locked = false;
  // The bytes of the last write that reached the tape before no device was left. Kept here, not
  // in the control block's `prev_bp`, which chains the records of the log buffer.
  std::size_t resume = 0;
  // The reader's block and its state.
  std::string block;
  std::size_t fill = 0, next = 0;
  int phase = 0;  // 1 reading, 2 the device list is exhausted
  bool new_volume = false;
};

namespace log_tape_mode {
inline constexpr int write = 0, read = -1, read_checked = -2;
}

/// The block size of a log tape: `given`, else the configured one when it is a multiple of 512,
/// else 8192.
std::int32_t log_tape_block_size(std::int32_t given, std::int32_t configured);
/// Opens the device at `path` for the log, read only when asked, with its block size set.
/// Null after its report.
std::unique_ptr<os::Tape> tape_open_for_log(const std::string& path, std::int32_t block_size, bool read_only,
                                            const std::string& device_name);
/// Writes one block: the bytes written, 0 after its report (15214 at the end of the medium).
std::int64_t tape_write_raw(os::Tape& tape, std::string_view data);
/// Reads one block into `buffer`: the bytes read; 0 at a file mark, 0 with `no_data` at the end.
std::int64_t tape_read_raw(os::Tape& tape, std::span<char> buffer, bool& no_data);

/// Takes the next usable device of the list for log `number`, first giving back the one `tape`
/// has. 0 when a device is open, -1 after a failure, 8 when every device was tried.
int LG_opentape(std::int32_t number, std::unique_ptr<LogTape>& tape, int mode);
/// Writes `data` (a multiple of 512 bytes) to the tape, going on on the next device when one
/// fills: 0, or the failing `LG_opentape` result; -1 without a tape.
int LG_writetape(std::unique_ptr<LogTape>& tape, std::string_view data);
/// Reads the next record whose class shares a bit with `mask`: 0, or -2 when there is none.
int LG_readtape(std::unique_ptr<LogTape>& tape, std::string& out, std::uint8_t mask);
/// Ends the use of the device `tape` has: a written one gets a file mark after the log and is
/// marked full (it holds the log), one read is free again. 0, or -1 when &DEVICE& cannot be
/// opened (the device is closed all the same).
int lg_tape_finished(std::unique_ptr<LogTape>& tape);
/// Sets the status of every device of the list back to free: 0, or -1.
int LG_devices_init();
/// Asks for the next devices to read: 0 when one was opened, -2 when the user quits.
int lg_tape_prompt(std::unique_ptr<LogTape>& tape);

/// Where `lg_tape_prompt` reads its answers: a line, or nothing at the end of input. Plugged by
/// the host (the terminal's input); with none, the reader quits.
using LogTapeAnswer = std::function<std::optional<std::string>()>;
void set_log_tape_answer(LogTapeAnswer answer);

/// The tape that headers go to while the log is archived (see `LogTapeHeaderWriter`): the
/// holder of the archiving process's tape, or null.
void set_log_header_tape(std::unique_ptr<LogTape>* tape);
int log_tape_header(const LGFILE& log, std::string_view header);

}  // namespace kestrune
