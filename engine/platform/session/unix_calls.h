#pragma once
// The Unix calls the engine is written against: access tests, users, file status and directory
// listings. On Linux they are the real ones, with the engine's names and results.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "os/files/status.h"

namespace kestrune {

/// 0 when `path` may be accessed with `mode` (4 read, 2 write, 1 execute, 0 existence), else -1
/// with errno ENOENT or EACCES.
int nt_access(const std::string& path, int mode);

/// A user of the user database.
struct UserEntry {
  std::string name;
  int uid = -1;
};

/// The name of the user this process runs as, or nothing when unknown. The full name is the
/// same: Linux user names have no domain.
std::optional<std::string> getlogin();
std::optional<std::string> getfulllogin();
/// The ids this process runs as. 0 is the administrator.
int getuid();
int geteuid();
bool getuid_is_zero();
int getgid();
int getegid();
std::optional<UserEntry> getpwuid(int uid);
std::optional<UserEntry> getpwnam(const std::string& name);
/// A group of the group database.
struct GroupEntry {
  std::string name;
  int gid = -1;
};
std::optional<GroupEntry> getgrgid(int gid);
std::optional<GroupEntry> getgrnam(const std::string& name);
int stub_zero();

/// The owner of a file, -2 when its status cannot be read.
int ze_get_file_owner(const std::string& path);

/// The status of a file: 0, or -1 with errno. Device and inode are the file's real identity.
int ze_stat(const std::string& path, os::Status& status);
int ze_fstat(int fd, os::Status& status);
int ze_lstat(const std::string& path, os::Status& status);

/// A directory listing: null when `path` is not a directory that can be read. `readdir` gives
/// every name, "." and ".." included, then nothing.
struct DirectoryListing;
struct DirectoryListingCloser {
  void operator()(DirectoryListing* listing) const;
};
using DirectoryHandle = std::unique_ptr<DirectoryListing, DirectoryListingCloser>;
DirectoryHandle opendir(const std::string& path);
std::optional<std::string> readdir(DirectoryListing* listing);
void closedir(DirectoryHandle& listing);

/// A stream for appending on a duplicate of `fd`; null when `fd` is -1 or cannot be duplicated.
std::FILE* cont_tty_reopen(int fd);

/// Paths: backslashes become slashes. Names keep their case. `convert_nt_slashes` returns the
/// length of the text.
void convert_nt_path(std::string& path);
std::size_t convert_nt_slashes(std::string& path);

}  // namespace kestrune
