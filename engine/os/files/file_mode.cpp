#include "os/files/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::os {

Result set_file_mode(int fd, int mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) < 0) return Result{-1, errno};
  return Result{};
}

PathOwner path_owner(const std::string& path) {
  struct stat st;
  PathOwner owner;
  if (::lstat(path.c_str(), &st) < 0) return owner;
  owner.exists = true;
  owner.is_directory = S_ISDIR(st.st_mode);
  owner.is_link = S_ISLNK(st.st_mode);
  owner.uid = st.st_uid;
  owner.mode = static_cast<int>(st.st_mode & 07777);
  return owner;
}

Result set_path_owner(const std::string& path, int uid) {
  if (::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) < 0) return Result{-1, errno};
  return Result{};
}

}  // namespace kestrune::os
