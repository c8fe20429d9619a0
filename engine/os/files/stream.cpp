#include "os/files/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/fault.h"

namespace kestrune::os {

std::FILE* stream_on(int fd, const char* mode) { return ::fdopen(fd, mode); }

std::FILE* open_stream(const std::string& path, const std::string& mode) {
  if (const int e = fault_point()) {
    errno = e;
    return nullptr;
  }
  return std::fopen(path.c_str(), (mode + "e").c_str());
}

Result stream_position(std::FILE* stream) {
  const off_t at = ::ftello(stream);
  return at < 0 ? Result{-1, errno} : Result{at, 0};
}

Result stream_seek(std::FILE* stream, std::int64_t offset) {
  return ::fseeko(stream, offset, SEEK_SET) < 0 ? Result{-1, errno} : Result{};
}

Result close_stream(std::FILE* stream) { return std::fclose(stream) < 0 ? Result{-1, errno} : Result{}; }

bool is_pipe(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace kestrune::os
