// DB1lock and DB1unlock: a lock on a name in a directory, held in the lock tables as an update
// lock on (directory, group 1, name) and on disk as lock files.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/str.h"
#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/seams.h"
#include "os/file.h"
#include "os/files/file_mode.h"
#include "platform/segments/semaphore.h"

namespace kestrune {
namespace {

constexpr std::uint64_t name_group = 1;

std::vector<std::string> lock_file_paths(STR list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const std::size_t end = list.find(mark::value);
    if (end != 0) paths.emplace_back(list.substr(0, end));
    if (end == STR::npos) break;
    list.remove_prefix(end + 1);
  }
  return paths;
}

std::optional<LockFile> directory_of(const std::string& directory, int& error) {
  os::FileInfo info;
  if (!os::path_info(directory, info).ok()) {
    error = ENOENT;
    return std::nullopt;
  }
  if (!info.is_directory) {
    error = ENOTDIR;
    return std::nullopt;
  }
  LockFile dir;
  dir.device = info.device;
  dir.inode = info.inode;
  dir.path = {};
  return dir;
}

// Makes one lock file holding this process's id. Answers 0, EEXIST, or another error.
int create_lock_file(const std::string& path) {
  const os::Result fd =
      os::open_file(path, {.access = os::Access::write, .create = true, .exclusive = true, .mode = 0444});
  if (!fd.ok()) return fd.error;
  const std::int32_t pid = own_lock_owner().pid;
  os::Result written;
  for (int attempt = 0; attempt < 10; ++attempt) {
    written = os::write_at(static_cast<int>(fd.value),
                           std::span<const char>(reinterpret_cast<const char*>(&pid), 4), 0);
    if (written.ok() || written.error != EINTR) break;
  }
  (void)os::close_file(static_cast<int>(fd.value));
  if (!written.ok()) {
    (void)os::remove_file(path);
    return written.error;
  }
  return 0;
}

void note_lock_file_holder(const std::string& path, OneLockOutcome& outcome) {
  if (const os::PathOwner owner = os::path_owner(path); owner.exists)
    outcome.lock_file_owner = static_cast<int>(owner.uid);
  const os::Result fd = os::open_file(path, {.access = os::Access::read});
  if (!fd.ok()) return;
  std::int32_t pid = -1;
  const os::Result read =
      os::read_at(static_cast<int>(fd.value), std::span<char>(reinterpret_cast<char*>(&pid), 4), 0);
  (void)os::close_file(static_cast<int>(fd.value));
  if (read.ok() && read.value == 4) outcome.holder_pid = pid;
}

// Puts the lock files down, or none of them. 0, EBUSY when one exists, or another error.
int create_lock_files(const std::vector<std::string>& paths, OneLockOutcome& outcome) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int error = create_lock_file(paths[i]);
    if (error == 0) continue;
    if (error == EEXIST) note_lock_file_holder(paths[i], outcome);
    for (std::size_t k = 0; k < i; ++k) (void)os::remove_file(paths[k]);
    return error == EEXIST ? EBUSY : error;
  }
  return 0;
}

// Drops this process's update lock on the name, or just the latch when it has none.
void unlock_name(LockFile& dir, STR name) {
  const LOCKSTATUS latched = DBwsemp(dir, name_group, name, false);
  if (latched != lock_status::granted) return;
  const int me = own_lock_owner().signature;
  if (watchlock == me)
    (void)DBwsemu(dir, name_group, WriteUnlock::clear, name);
  else if (watchlock == 0)
    DBwsemv(dir, name_group);
}

void sleep_seconds(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    serve_wait();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

int DB1lock(const std::string& directory, STR name, STR lock_files, bool wait, OneLockOutcome& outcome) {
  outcome = OneLockOutcome{};
  if (RemoteLocks* remote = remote_locks(); remote && remote->is_remote(directory)) {
    // The other host keeps the lock and its lock files.
    const int result = remote->one_lock(directory, name, true, wait, outcome.error);
    if (result < 0) outcome.reason = 1;
    return result < 0 ? -1 : result;
  }
  std::optional<LockFile> dir = directory_of(directory, outcome.error);
  if (!dir) return -1;
  const std::vector<std::string> paths = lock_file_paths(lock_files);
  const int me = own_lock_owner().signature;
  for (int delay = 1;; ++delay) {
    int error = 0;
    const LOCKSTATUS latched = DBwsemp(*dir, name_group, name, false);
    if (latched == lock_status::granted && watchlock == me) {
      DBwsemv(*dir, name_group);  // the name is this process's already
      return 0;
    }
    if (latched != lock_status::granted || watchlock != 0) {
      outcome.holder_signature = holder_signature(latched).value_or(watchlock);
      error = EBUSY;
    } else if (DBwsemu(*dir, name_group, WriteUnlock::set, name) != lock_status::granted) {
      outcome.reason = 1;
      error = EBUSY;
    } else {
      error = create_lock_files(paths, outcome);
      if (error == 0) return 0;
      if (error != EBUSY) {
        outcome.reason = 2;
        error = 1;
      }
      unlock_name(*dir, name);
    }
    if (error == EBUSY && wait) {
      sleep_seconds(delay);
      continue;
    }
    outcome.error = error;
    return -1;
  }
}

void DB1unlock(const std::string& directory, STR name, STR lock_files) {
  if (RemoteLocks* remote = remote_locks(); remote && remote->is_remote(directory)) {
    int error = 0;
    (void)remote->one_lock(directory, name, false, false, error);
    return;
  }
  for (const std::string& path : lock_file_paths(lock_files)) (void)os::remove_file(path);
  int error = 0;
  std::optional<LockFile> dir = directory_of(directory, error);
  if (dir) unlock_name(*dir, name);
}

}  // namespace kestrune
