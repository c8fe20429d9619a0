#include "platform/session/unix_calls.h"

#include <algorithm>
#include <cerrno>

#include "os/files/directory.h"
#include "os/files/stream.h"
#include "os/process/identity.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "platform/utility.h"

namespace kestrune {

struct DirectoryListing {
  os::Directory directory;
};

void DirectoryListingCloser::operator()(DirectoryListing* listing) const { delete listing; }

int nt_access(const std::string& path, int mode) {
  errno = 0;
  const os::Result result = os::check_access(path, mode);
  if (result.ok()) return 0;
  errno = result.error;
  return -1;
}

std::optional<std::string> getlogin() {
  const std::optional<os::UserRecord> user = os::user_by_id(static_cast<int>(os::effective_user_id()));
  if (!user) return std::nullopt;
  return user->name;
}

std::optional<std::string> getfulllogin() { return getlogin(); }

int getuid() { return static_cast<int>(os::real_user_id()); }
int geteuid() { return static_cast<int>(os::effective_user_id()); }
bool getuid_is_zero() { return getuid() == 0; }
int getgid() { return os::real_group_id(); }
int getegid() { return os::effective_group_id(); }

std::optional<UserEntry> getpwuid(int uid) {
  const std::optional<os::UserRecord> user = os::user_by_id(uid);
  if (!user) return std::nullopt;
  return UserEntry{user->name, user->uid};
}

std::optional<UserEntry> getpwnam(const std::string& name) {
  const std::optional<os::UserRecord> user = os::user_by_name(name);
  if (!user) return std::nullopt;
  return UserEntry{user->name, user->uid};
}

std::optional<GroupEntry> getgrgid(int gid) {
  const std::optional<os::GroupRecord> group = os::group_by_id(gid);
  if (!group) return std::nullopt;
  return GroupEntry{group->name, group->gid};
}

std::optional<GroupEntry> getgrnam(const std::string& name) {
  const std::optional<os::GroupRecord> group = os::group_by_name(name);
  if (!group) return std::nullopt;
  return GroupEntry{group->name, group->gid};
}

int stub_zero() { return 0; }

int ze_get_file_owner(const std::string& path) {
  os::Status status;
  return os::status_of(path, status).ok() ? status.uid : -2;
}

namespace {
int status_result(const os::Result& result) {
  if (result.ok()) return 0;
  errno = result.error;
  return -1;
}
}  // namespace

int ze_stat(const std::string& path, os::Status& status) {
  return status_result(os::status_of(path, status));
}
int ze_fstat(int fd, os::Status& status) { return status_result(os::status_of(fd, status)); }
int ze_lstat(const std::string& path, os::Status& status) {
  return status_result(os::status_of(path, status, false));
}

DirectoryHandle opendir(const std::string& path) {
  os::Status status;
  if (!os::status_of(path, status).ok() || (status.mode & os::type_mask) != os::type_directory)
    return nullptr;
  DirectoryHandle listing(new DirectoryListing);
  if (!listing->directory.open(path).ok()) return nullptr;
  return listing;
}

std::optional<std::string> readdir(DirectoryListing* listing) {
  if (!listing) return std::nullopt;
  return listing->directory.next();
}

void closedir(DirectoryHandle& listing) { listing.reset(); }

std::FILE* cont_tty_reopen(int fd) {
  if (fd < 0) return nullptr;
  const os::Result copy = os::duplicate(fd);
  if (!copy.ok()) {
    log_diagnostic("cont_tty", "Unable to duplicate handle");
    return nullptr;
  }
  std::FILE* stream = os::stream_on(static_cast<int>(copy.value), "a");
  if (!stream) {
    log_diagnostic("cont_tty", "fdopen failed");
    (void)os::close_file(static_cast<int>(copy.value));
  }
  return stream;
}

void convert_nt_path(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

std::size_t convert_nt_slashes(std::string& path) {
  convert_nt_path(path);
  return path.size();
}

}  // namespace kestrune
