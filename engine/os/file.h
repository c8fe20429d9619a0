#pragma once
// Files and directories. Every call here passes through the fault point, so a test can make any
// one of them fail. Results carry the OS error number instead of setting errno.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::os {

/// The outcome of a call: a value (a descriptor, a byte count) or the OS error number.
struct Result {
  std::int64_t value = 0;
  int error = 0;
  bool ok() const { return error == 0; }
};

enum class Access { read, write, read_write };

struct OpenOptions {
  Access access = Access::read;
  bool create = false;
  bool exclusive = false;  // with create: fail when the file exists
  bool truncate = false;
  bool append = false;
  bool inheritable = false;    // the descriptor stays open in programs this process runs
  bool write_through = false;  // every write reaches the disk before it returns
  bool no_follow = false;      // a symbolic link in the path's last place is refused (ELOOP)
  int mode = 0660;
};

/// Opens `path`; the value is the descriptor. Descriptors are closed on exec unless inheritable.
[[nodiscard]] Result open_file(const std::string& path, const OpenOptions& options);
Result close_file(int fd);
/// A new file that lives in memory only, closed on exec; the value is its descriptor.
[[nodiscard]] Result make_memory_file(const std::string& name);
/// Sets or clears the descriptor's close-on-exec flag.
[[nodiscard]] Result set_close_on_exec(int fd, bool close);

/// Read or write exactly the buffer at `offset`, retrying short transfers and interrupts.
/// The value is the bytes moved: less than asked for a read only at the end of the file.
[[nodiscard]] Result read_at(int fd, std::span<char> buffer, std::int64_t offset);
[[nodiscard]] Result write_at(int fd, std::span<const char> buffer, std::int64_t offset);
/// Writes the whole buffer at the descriptor's position (appending when opened so).
[[nodiscard]] Result write_all(int fd, std::span<const char> buffer);

/// One read at the descriptor's position: the value is the bytes read, 0 at the end.
[[nodiscard]] Result read_here(int fd, std::span<char> buffer);
/// Moves the descriptor's position (`whence` SEEK_SET, SEEK_CUR, SEEK_END); the value is the new one.
[[nodiscard]] Result seek_file(int fd, std::int64_t offset, int whence);

[[nodiscard]] Result sync_file(int fd);
[[nodiscard]] Result truncate_file(int fd, std::int64_t length);

/// What identifies a file and its size.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  int mode = 0;
  bool is_directory = false;
  std::int64_t modified = 0;  // seconds since 1970
};
[[nodiscard]] Result file_info(int fd, FileInfo& info);
[[nodiscard]] Result path_info(const std::string& path, FileInfo& info);

[[nodiscard]] Result remove_file(const std::string& path);
[[nodiscard]] Result rename_file(const std::string& from, const std::string& to);
[[nodiscard]] Result make_directory(const std::string& path, int mode = 0770);

/// Makes what this process creates from now on its owner's and group's only, whatever the umask
/// it was started with: the process's umask becomes 007 (a file asked for as 0666 is 0660, a
/// directory 0770; a mode asked for as 0600 stays so).
void use_engine_file_modes();
/// While one lives, files are created with the umask the process was started with: programs of
/// the user's own that the engine starts get it back.
class UserFileModes {
 public:
  UserFileModes();
  ~UserFileModes();
  UserFileModes(const UserFileModes&) = delete;
  UserFileModes& operator=(const UserFileModes&) = delete;

 private:
  int engine_mask_;
};
[[nodiscard]] Result remove_directory(const std::string& path);

/// The bytes that an unprivileged user may still write on the file system that holds `path`;
/// -1 when that cannot be known.
std::int64_t free_bytes(const std::string& path);

/// The OS's own text for an error number.
std::string error_text(int error);
/// Whether the OS knows `error` as an error number (and so has a text of its own for it).
bool is_known_error(int error);

}  // namespace kestrune::os
