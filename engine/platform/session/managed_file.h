#pragma once
// Managed OS file handles. A process may keep more files open than the system gives it
// descriptors, so every file kept open for long holds its descriptor through an `MFILE`, which
// remembers how to open the file again. Registered files are closed by a second-chance sweep
// when the table or the system runs out of descriptors, and reopened at the same position, with
// the same access, the next time their owner calls `MFcheck` before touching them.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "os/file.h"
#include "os/files/directory.h"

namespace kestrune {

/// The open bits of `MFopen`. Only the low byte is kept in `MFILE::mode`.
namespace mf_flag {
inline constexpr int read = 0x1;
inline constexpr int write = 0x2;
inline constexpr int read_write = 0x3;
inline constexpr int stream = 0x4;        // keep a C stream on the descriptor
inline constexpr int create = 0x8;        // create, and truncate
inline constexpr int exclusive = 0x20;    // create a file that must not exist
inline constexpr int best_access = 0x40;  // read/write, else read, else write
inline constexpr int append = 0x100;
inline constexpr int inheritable = 0x200;  // first open only: children inherit the descriptor
inline constexpr int truncate = 0x400;     // first open only
}  // namespace mf_flag

/// A managed file. The first part of every long-lived file descriptor of the engine.
struct MFILE {
  enum class State : std::uint8_t { closed = 0, open = 1 };
  State state = State::closed;
  std::uint8_t mode = 0;
  bool append = false;  // every open, reopens included, appends
  int fd = -1;
  int id = 0;
  std::FILE* stream = nullptr;
  std::string path;           // absolute, so that a change of directory does not lose the file
  std::int16_t use_mark = 0;  // 1 after an open or check, 2 after `MFcheck_mark`; the sweep lowers it
  bool remote = false;
  std::int16_t host = -1;
  std::int64_t saved_offset = 0;  // where the descriptor stood when it was last closed
  /// Identity stamp: the 32-bit word at byte 516 of a database file; 0 = no check on reopen.
  std::uint32_t stamp = 0;
  std::int32_t owner_words[2] = {0, 0};
  bool remote_seek = false;
  bool no_check = false;
};

/// The next managed-file id of this process (1, 2, 3, ...).
int MFnext_id();
/// Opens `path` and registers the record. 0, or an errno value: EINVAL no access bits, EMFILE
/// when no descriptor can be freed, ENXIO or EPERM when best access found none.
[[nodiscard]] int MFopen(MFILE& file, const std::string& path, int flags, int remote_mode = 0);
/// Closes the file, remembering its position, and unregisters it.
void MFclose(MFILE& file);
/// Makes sure the file is open. 0 when it is; 1 when the reopened file is not the one that was
/// open, or its header cannot be read; else an errno value.
[[nodiscard]] int MFcheck(MFILE& file);
/// `MFcheck`, and the file survives two passes of the sweep.
[[nodiscard]] int MFcheck_mark(MFILE& file);
/// Unregisters without closing; registers (once); replaces a record that was moved.
void MFforget(MFILE& file);
void MFregister(MFILE& file);
void MFrebind(MFILE& old_file, MFILE& new_file);
/// Closes one registered file not used since the sweep last passed. 0 when one was closed,
/// 1 when the table is empty.
int MFsweep();

/// The number of registered slots (the installation's managed-file count) and what is registered.
void set_managed_file_capacity(int capacity);
int managed_files_registered();

/// One event of the ring: 1 open, 2 close, 3 sweep close, 4 check, 5 forget, 6 register.
struct MFEvent {
  std::int32_t event = 0;
  std::int32_t value = 0;
  std::int32_t id = 0;
};
inline constexpr int mf_event_count = 85;

/// Copies the event ring into `reply` (the reply area of a state-report request), newest first,
/// as many whole 12-byte entries as it holds; the rest of the area zero.
void copy_managed_file_events(std::span<std::byte> reply);

/// How a reopened database file is checked. The lock layer plugs in the header latch; without
/// one the header is read unlatched.
class HeaderLatchSource {
 public:
  virtual ~HeaderLatchSource() = default;
  /// Takes the header read latch of `file`; false when it cannot.
  virtual bool take(MFILE& file) = 0;
  virtual void release(MFILE& file) = 0;
};
void set_header_latch_source(HeaderLatchSource* source);

/// Short-lived opens that are not registered, but sweep registered files to make room when the
/// system has no descriptor left. Each retries interrupted calls.
/// `Mopen` retries interrupted opens; `Mopen_retry` also retries EAGAIN.
[[nodiscard]] os::Result Mopen(const std::string& path, const os::OpenOptions& options);
[[nodiscard]] os::Result Mopen_retry(const std::string& path, const os::OpenOptions& options);
[[nodiscard]] os::Result Mcreat(const std::string& path, int mode);
/// A stream; "b" is added to a mode that has none. Null on failure, with errno set. Files on other
/// hosts are reached by the remote-file layer's own streams, so both open local files.
std::FILE* Mfopen(const std::string& path, const std::string& mode);
std::FILE* Mfopen_nr(const std::string& path, const std::string& mode);
[[nodiscard]] os::Result Mpipe(int fds[2]);
[[nodiscard]] os::Result Mdup(int fd);
[[nodiscard]] os::Result Mopendir(os::Directory& directory, const std::string& path);

}  // namespace kestrune
