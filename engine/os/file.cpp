#include "os/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/fault.h"
#include "os/terminal.h"

namespace kestrune::os {
namespace {

Result from_call(std::int64_t value) {
  if (value < 0) return Result{-1, errno};
  return Result{value, 0};
}

Result injected(int error) { return Result{-1, error}; }

void fill_info(const struct stat& st, FileInfo& info) {
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.size = st.st_size;
  info.mode = static_cast<int>(st.st_mode & 07777);
  info.is_directory = S_ISDIR(st.st_mode);
  info.modified = st.st_mtim.tv_sec;
}

}  // namespace

Result open_file(const std::string& path, const OpenOptions& options) {
  if (const int e = fault_point()) return injected(e);
  int flags = options.inheritable ? 0 : O_CLOEXEC;
  switch (options.access) {
    case Access::read: flags |= O_RDONLY; break;
    case Access::write: flags |= O_WRONLY; break;
    case Access::read_write: flags |= O_RDWR; break;
  }
  if (options.create) flags |= O_CREAT;
  if (options.exclusive) flags |= O_EXCL;
  if (options.truncate) flags |= O_TRUNC;
  if (options.append) flags |= O_APPEND;
  if (options.write_through) flags |= O_DSYNC;
  if (options.no_follow) flags |= O_NOFOLLOW;
  int fd;
  do fd = ::open(path.c_str(), flags, options.mode);
  while (fd < 0 && errno == EINTR);
  return from_call(fd);
}

Result make_memory_file(const std::string& name) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return {-1, errno};
  return {fd, 0};
}

Result set_close_on_exec(int fd, bool close) {
  if (::fcntl(fd, F_SETFD, close ? FD_CLOEXEC : 0) < 0) return {-1, errno};
  return {};
}

Result close_file(int fd) {
  give_back_read_ahead();
  return from_call(::close(fd));
}

Result read_at(int fd, std::span<char> buffer, std::int64_t offset) {
  if (const int e = fault_point()) return injected(e);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result{static_cast<std::int64_t>(done), errno};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return Result{static_cast<std::int64_t>(done), 0};
}

Result write_at(int fd, std::span<const char> buffer, std::int64_t offset) {
  if (const int e = fault_point()) return injected(e);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pwrite(fd, buffer.data() + done, buffer.size() - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result{static_cast<std::int64_t>(done), errno};
    if (n == 0) return Result{static_cast<std::int64_t>(done), ENOSPC};
    done += static_cast<std::size_t>(n);
  }
  return Result{static_cast<std::int64_t>(done), 0};
}

Result write_all(int fd, std::span<const char> buffer) {
  if (const int e = fault_point()) return injected(e);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result{static_cast<std::int64_t>(done), errno};
    if (n == 0) return Result{static_cast<std::int64_t>(done), ENOSPC};
    done += static_cast<std::size_t>(n);
  }
  return Result{static_cast<std::int64_t>(done), 0};
}

Result read_here(int fd, std::span<char> buffer) {
  if (const int e = fault_point()) return injected(e);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return Result{n, 0};
    if (errno != EINTR) return Result{-1, errno};
  }
}

Result seek_file(int fd, std::int64_t offset, int whence) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::lseek(fd, offset, whence));
}

Result sync_file(int fd) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::fsync(fd));
}

Result truncate_file(int fd, std::int64_t length) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::ftruncate(fd, length));
}

Result file_info(int fd, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return Result{-1, errno};
  fill_info(st, info);
  return Result{};
}

Result path_info(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) < 0) return Result{-1, errno};
  fill_info(st, info);
  return Result{};
}

Result remove_file(const std::string& path) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::unlink(path.c_str()));
}

Result rename_file(const std::string& from, const std::string& to) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::rename(from.c_str(), to.c_str()));
}

namespace {

// The umask the process was started with, once the engine's has replaced it; -1 before.
int started_mask = -1;

}  // namespace

std::int64_t free_bytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) < 0) return -1;
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

void use_engine_file_modes() {
  const mode_t before = ::umask(007);
  if (started_mask < 0) started_mask = static_cast<int>(before);
}

UserFileModes::UserFileModes()
    : engine_mask_(static_cast<int>(::umask(started_mask < 0 ? 022 : static_cast<mode_t>(started_mask)))) {
  if (started_mask < 0) ::umask(static_cast<mode_t>(engine_mask_));  // never changed: nothing to give back
}

UserFileModes::~UserFileModes() { ::umask(static_cast<mode_t>(engine_mask_)); }

Result make_directory(const std::string& path, int mode) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
}

Result remove_directory(const std::string& path) {
  if (const int e = fault_point()) return injected(e);
  return from_call(::rmdir(path.c_str()));
}

std::string error_text(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool is_known_error(int error) { return error > 0 && ::strerrorname_np(error) != nullptr; }

}  // namespace kestrune::os
