#include "os/shared/shared.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kestrune::os {

Mapping::~Mapping() { unmap(); }

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result Mapping::map(int fd, std::size_t size, bool writable) {
  unmap();
  const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  void* address = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return Result{-1, errno};
  data_ = static_cast<std::byte*>(address);
  size_ = size;
  return Result{};
}

void Mapping::unmap() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Result lock_file(int fd, FileLockKind kind, bool wait) {
  const int operation = (kind == FileLockKind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  int rc;
  do rc = ::flock(fd, operation);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? Result{-1, errno} : Result{};
}

Result unlock_file(int fd) { return ::flock(fd, LOCK_UN) < 0 ? Result{-1, errno} : Result{}; }

namespace {

Result set_range_lock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required of open-file-description locks
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLKW, &range);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? Result{-1, errno} : Result{};
}

}  // namespace

Result lock_range(int fd, FileLockKind kind, std::int64_t offset, std::int64_t length) {
  return set_range_lock(fd, kind == FileLockKind::shared ? F_RDLCK : F_WRLCK, offset, length);
}

Result unlock_range(int fd, std::int64_t offset, std::int64_t length) {
  return set_range_lock(fd, F_UNLCK, offset, length);
}

Result RobustMutex::init() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int rc = pthread_mutex_init(&raw, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return rc ? Result{-1, rc} : Result{};
}

namespace {

MutexWait outcome(pthread_mutex_t& raw, int rc) {
  switch (rc) {
    case 0: return MutexWait::acquired;
    case EOWNERDEAD: pthread_mutex_consistent(&raw); return MutexWait::acquired_from_dead;
    case ETIMEDOUT:
    case EBUSY: return MutexWait::timed_out;
    default: return MutexWait::failed;
  }
}

}  // namespace

MutexWait RobustMutex::lock() { return outcome(raw, pthread_mutex_lock(&raw)); }

MutexWait RobustMutex::lock_for(std::chrono::milliseconds limit) {
  timespec deadline;
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  const auto total_ns = deadline.tv_nsec + std::chrono::nanoseconds(limit).count();
  deadline.tv_sec += total_ns / 1'000'000'000;
  deadline.tv_nsec = total_ns % 1'000'000'000;
  return outcome(raw, pthread_mutex_timedlock(&raw, &deadline));
}

MutexWait RobustMutex::try_lock() { return outcome(raw, pthread_mutex_trylock(&raw)); }

void RobustMutex::unlock() { pthread_mutex_unlock(&raw); }

int process_id() { return static_cast<int>(::getpid()); }

namespace {

/// True when /proc says the process has ended and waits only to be collected.
bool ended_uncollected(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // The state follows the command name, which is in parentheses and may hold any byte.
  const char* end = std::strrchr(text, ')');
  return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

}  // namespace

bool process_alive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !ended_uncollected(pid);
}

}  // namespace kestrune::os
