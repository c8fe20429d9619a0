#pragma once
// Tapes: one interface over two kinds of medium, chosen by the file type of the path. A
// character device is driven through the Linux tape driver (use the non-rewinding /dev/nst*);
// a regular file, or a path where none exists yet, is a tape image of ours
// (docs/tape-image.md). Every result carries the OS error number; the callers above decide what
// it means to the user.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// What a read found at the position.
enum class TapeEntry { block, file_mark, end_of_data };

/// The state of a drive or an image. Counts start at 0 after a rewind; -1 where unknown.
struct TapeStatus {
  std::int64_t block_size = 0;  // 0: variable blocks
  std::int64_t file_number = 0;
  std::int64_t block_number = 0;
  bool online = false;
  bool door_open = false;
  bool beginning = false;    // at the beginning of the medium
  bool end_of_data = false;  // at the end of what was written
  bool end_of_medium = false;
  bool write_protected = false;
};

class Tape {
 public:
  virtual ~Tape() = default;
  /// Reads the entry at the position into `buffer`. For a block the value is its length and
  /// `entry` is `block`; a file mark or the end of data gives 0 and says which. A block longer
  /// than the buffer fails with ENOMEM and is passed over; a damaged image fails with EIO and
  /// leaves the position before the damage.
  [[nodiscard]] virtual Result read_block(std::span<char> buffer, TapeEntry& entry) = 0;
  /// Writes one block at the position; what lay after it is gone. The end of the medium is
  /// ENOSPC, with nothing written on an image.
  [[nodiscard]] virtual Result write_block(std::span<const char> data) = 0;
  [[nodiscard]] virtual Result write_file_marks(int count) = 0;
  /// Moves over `count` blocks, backwards when negative. Meeting a file mark stops the move with
  /// EIO: forwards after the mark, backwards before it (on the beginning's side).
  [[nodiscard]] virtual Result space_records(int count) = 0;
  /// Moves over `count` file marks: forwards to just after the last, backwards to just before it.
  /// The beginning or the end of data stops the move with EIO.
  [[nodiscard]] virtual Result space_files(int count) = 0;
  [[nodiscard]] virtual Result rewind() = 0;
  [[nodiscard]] virtual Result unload() = 0;
  [[nodiscard]] virtual Result load() = 0;
  /// Moves to the end of what was written, where the next write appends.
  [[nodiscard]] virtual Result to_end_of_data() = 0;
  /// 0 asks for variable blocks.
  [[nodiscard]] virtual Result set_block_size(std::int64_t size) = 0;
  [[nodiscard]] virtual Result status(TapeStatus& status) = 0;
};

/// Opens the tape at `path`: the driver for a character device, an image for a regular file or
/// a missing one (made, with its header, at the first write). The value of `result` is 0 or the
/// error (EBUSY: another process has the drive; ENODEV: neither kind of file).
[[nodiscard]] std::unique_ptr<Tape> open_tape(const std::string& path, Access access, Result& result);

/// The raw answer of the driver's status request, with the driver's own bit layout.
struct DriverStatus {
  long type = 0;
  long residual = 0;
  long drive_status = 0;    // holds the block size
  long general_status = 0;  // the GMT_ bits
  long error_register = 0;
  long file_number = -1;
  long block_number = -1;
};

/// The calls the driver implementation makes on a drive. The system's set makes them; a test
/// puts a recording stand-in in their place. `operation` is one MTIOCTOP request (`op` an MT
/// operation code), `get_status` one MTIOCGET.
class TapeDriverCalls {
 public:
  virtual ~TapeDriverCalls() = default;
  [[nodiscard]] virtual Result open(const std::string& path, Access access) = 0;
  virtual Result close(int fd) = 0;
  [[nodiscard]] virtual Result read(int fd, std::span<char> buffer) = 0;
  [[nodiscard]] virtual Result write(int fd, std::span<const char> data) = 0;
  [[nodiscard]] virtual Result operation(int fd, int op, int count) = 0;
  [[nodiscard]] virtual Result get_status(int fd, DriverStatus& status) = 0;
};

/// The calls that reach the kernel.
TapeDriverCalls& system_tape_calls();

/// Opens a drive through `calls`, which must outlive the tape.
[[nodiscard]] std::unique_ptr<Tape> open_tape_driver(const std::string& path, Access access,
                                                     TapeDriverCalls& calls, Result& result);

/// Opens an image file. Reading a missing or empty image finds the end of data.
[[nodiscard]] std::unique_ptr<Tape> open_tape_image(const std::string& path, Access access, Result& result);

/// Makes an empty image whose writes stop, as at the end of a medium, before the file passes
/// `capacity` bytes (0: no limit). An existing file is replaced.
[[nodiscard]] Result make_tape_image(const std::string& path, std::uint64_t capacity);

}  // namespace kestrune::os
