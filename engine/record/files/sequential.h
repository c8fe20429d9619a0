#pragma once
// Sequential files: an OS file or named pipe that a program opens by path (OPENSEQ), by a
// directory file and record id, or by a record of &DEVICE& (OPENDEV), then reads line by line or
// block by block, writes, positions, truncates and closes.
//
// Lines are written with CR LF after them; a read line ends at LF, and a CR right before it is
// dropped. Writes reach the OS at once, so other processes see every line written; reads are
// read ahead, except on a file made unbuffered (NOBUF). Between processes a file is guarded by a
// lock on its directory and name, held while it is open (named pipes take none).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "platform/session/managed_file.h"

namespace kestrune {

struct FDESC;
struct nls_map;

/// Where a sequential file is in its life.
enum class SeqState : std::int32_t {
  closed = 0,
  to_create = 1,  // the file does not exist yet: the first write (or CREATE) makes it
  reading = 2,
  writing = 3,
  open = 4,  // positioned, neither reading nor writing yet
};

/// Status codes of the opens.
namespace seq_status {
inline constexpr int opened = 0;  // also: the file does not exist but may be made (state 1)
inline constexpr int busy = -1;   // another process has the file open
inline constexpr int not_directory = 1;
inline constexpr int missing = 2;
inline constexpr int other = 3;
inline constexpr int name_unmappable = -15;
inline constexpr int map_missing = -16;
}  // namespace seq_status

/// What `SEQcheck` asks for.
enum class SeqAccess { any = 0, read = 2, write = 3 };

/// A device that a sequential file opened with OPENDEV reads and writes in blocks: a tape, a
/// cartridge, a disk unit or a serial line. A tape written and then read gets a tape mark
/// between the two.
class SequentialDevice {
 public:
  virtual ~SequentialDevice() = default;
  /// One block of at most `size` bytes; `status` 0 with data, -1 at the end of the data or on an
  /// error.
  virtual std::string read(std::int64_t size, int& status) = 0;
  /// One block: 0, or -1 (a block longer than the device takes is refused whole).
  virtual int write(STR data) = 0;
  /// `whence` 0 rewinds, 2 moves to the end of the data; 0 or -1.
  virtual int seek(int whence) = 0;
  /// WEOFSEQ: a tape mark, or the end marker of a disk unit; 0 or -1.
  virtual int end_file() = 0;
  /// A second handle on the same device, with the same block size and place, for a copy of the
  /// value that holds this one; null when the system gives no second handle.
  virtual std::unique_ptr<SequentialDevice> duplicate() const = 0;
  /// The bytes waiting in the device's input queue; none when the device cannot say.
  virtual std::optional<std::int64_t> input_waiting() const { return std::nullopt; }
};

/// Opens and sets up the device at `path` of &DEVICE& type `kind` (C, F, S, T, DC or DT) with
/// `block_size` (0: none of its own); null when it cannot be used.
using SequentialDeviceOpener = std::unique_ptr<SequentialDevice> (*)(STR kind, const std::string& path,
                                                                     std::int32_t block_size);
/// The host plugs the device layer in; without it OPENDEV of a device is refused.
void set_sequential_devices(SequentialDeviceOpener opener);

/// An open sequential file. Its owner allocates it; `SEQclose` releases what it holds.
struct SEQDESC {
  MFILE handle;
  SeqState state = SeqState::closed;
  std::string directory;
  std::string name;
  std::string full_path;  // directory + "/" + name
  std::string lock_key;   // lock files named by the device record, a path a value
  bool locked = false;    // the directory-and-name lock is held
  std::string held_name;  // the name of that lock as it was taken, shared by the process's opens
  std::int32_t timeout = 0;
  std::int32_t line_counter = 0;
  std::string file_name;  // the directory file's name when opened by file and record
  std::string map_name;
  const nls_map* input_map = nullptr;
  const nls_map* output_map = nullptr;
  bool unbuffered = false;    // NOBUF
  bool seekable = true;       // false for a named pipe
  std::int64_t position = 0;  // where the next read or write takes place
  std::string ahead;          // bytes read ahead of `position`
  std::size_t ahead_used = 0;
  bool at_end = false;                       // the last read met the end of the file
  bool read_error = false;                   // the last read failed
  std::unique_ptr<SequentialDevice> device;  // OPENDEV of a device

  SEQDESC() = default;
  SEQDESC(const SEQDESC&) = delete;
  SEQDESC& operator=(const SEQDESC&) = delete;
  ~SEQDESC();
};

/// The open mode that the statement layer passes: read and write where allowed.
inline constexpr int seq_best_access = mf_flag::best_access;

/// The common open: `directory`/`name`, locked by `lock_key` unless a named pipe; `wait` waits for
/// the lock. Returns 0 when open; -1 otherwise, with `status` 0 and state 1 when the file does not
/// exist in a writable directory.
int SEQopen_path(SEQDESC& desc, STR directory, STR name, STR lock_key, int mode, bool wait, int& status,
                 STR voc_record);
/// OPENSEQ by OS path.
int SEQpath(SEQDESC& desc, STR path, int mode, bool wait, int& status, STR voc_record);
/// OPENSEQ of record `id` of the directory file that `file_name` names in the open VOC `voc`.
int SEQze(SEQDESC& desc, FDESC& voc, STR file_name, STR id, int mode, bool wait, int& status, STR voc_record);
/// OPENDEV of the record `device_id` of the file &DEVICE& that `voc` names. A record of a device
/// kind (C, F, S, T, DC, DT) opens the device through the device layer; READBLK, WRITEBLK,
/// WEOFSEQ, SEEK and CLOSESEQ then go to it.
int SEQopendev(SEQDESC& desc, FDESC& voc, STR device_id, int mode, bool wait, int& status);
/// After an open: a VOC record whose field 17 begins with "Y" keeps its handle out of the sweep.
void SEQopen_vocflag(STR voc_record, MFILE& handle);

/// 0 when the descriptor may be used as asked (switching between reading and writing, and
/// making a state 1 file for writing), else -1.
int SEQcheck(SEQDESC& desc, SeqAccess access);

/// READSEQ: one line. `status` 0 a line, 1 the end of the file, -1 not readable.
std::string SEQread(SEQDESC& desc, int& status);
/// READBLK: at most `size` bytes. `status` 0 bytes read, 1 none (end, or `size` negative), -1.
std::string SEQrblk(SEQDESC& desc, std::int64_t size, int& status);
/// Bytes one at a time until `count` (-1: no limit, with terminators) or a terminator, which is
/// kept. `hex` gives each byte not a terminator as two lower-case digits. `status` 0, 1 end with
/// nothing read, 3 a terminator ended it, -1.
std::string SEQread_bytes(SEQDESC& desc, int& status, bool hex, std::int64_t count, STR terminators);

/// WRITESEQ: the data and CR LF; the line counter grows by 1. WRITESEQF also flushes and leaves
/// the counter. WRITEBLK: the data alone; nothing for no data. 0, -1, or -2 when the disk is full.
int SEQwrite(SEQDESC& desc, STR data);
int SEQwritef(SEQDESC& desc, STR data);
int SEQwblk(SEQDESC& desc, STR data);
int SEQwrite_data(SEQDESC& desc, STR data);

/// FLUSH: 0 or -1.
int SEQflush(SEQDESC& desc);
/// SEEK: `whence` 0 start, 1 current, 2 end; the state becomes 4. 0 or -1.
int SEQseek(SEQDESC& desc, std::int64_t offset, int whence);
/// NOBUF: 0 or -1.
int SEQnobuf(SEQDESC& desc);
/// WEOFSEQ: ends the file at the current position. 0 or -1.
int SEQweof(SEQDESC& desc);
/// CREATE: makes a state 1 file now. 0 or -1.
int SEQcreate(SEQDESC& desc);
/// The STATUS array; `status` 0, or 1 with an empty result.
std::string SEQstatus(SEQDESC& desc, int& status);
/// -1 unless the file is a terminal; a terminal gives 0 when `x` is 0, else -1.
int SEQistty(SEQDESC& desc, int x);
/// Keeps `seconds` for the statement layer and returns it.
int SEQtime(SEQDESC& desc, int seconds);
/// Closes the file, releases its lock and everything the descriptor holds; state 0.
void SEQclose(SEQDESC& desc);

/// FILEINFO of an open sequential file.
std::string SEQfinfo(SEQDESC& desc, int key);

}  // namespace kestrune
