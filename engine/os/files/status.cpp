#include "os/files/status.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kestrune::os {
namespace {

void fill(const struct stat& st, Status& status) {
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.mode = st.st_mode;
  status.links = st.st_nlink;
  status.uid = static_cast<int>(st.st_uid);
  status.gid = static_cast<int>(st.st_gid);
  status.special_device = st.st_rdev;
  status.size = st.st_size;
  status.accessed = st.st_atim.tv_sec;
  status.modified = st.st_mtim.tv_sec;
  status.changed = st.st_ctim.tv_sec;
}

}  // namespace

Result status_of(const std::string& path, Status& status, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) < 0) return Result{-1, errno};
  fill(st, status);
  return Result{};
}

Result status_of(int fd, Status& status) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return Result{-1, errno};
  fill(st, status);
  return Result{};
}

Result block_sector_size(int fd) {
  int size = 0;
  if (::ioctl(fd, BLKSSZGET, &size) < 0) return Result{-1, errno};
  return Result{size, 0};
}

}  // namespace kestrune::os
