#pragma once
// A block device for a test: a loop device over a file of the test's own directory, detached when
// the fixture goes, whatever the test did. Making one needs root and /dev/loop-control; where it
// cannot be made, `path()` is empty and `why()` says why, so that the test can skip.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune::testing {

class LoopDevice {
 public:
  /// A device of `bytes` bytes over the file `backing` (made, zero-filled); `sector` is its
  /// logical sector size.
  LoopDevice(const std::string& backing, std::uint64_t bytes, int sector = 512) {
    if (::geteuid() != 0) {
      why_ = "a loop device needs root";
      return;
    }
    if (!std::filesystem::exists("/dev/loop-control")) {
      why_ = "there is no /dev/loop-control";
      return;
    }
    {
      std::ofstream file(backing, std::ios::binary | std::ios::trunc);
      if (!file) {
        why_ = "the backing file " + backing + " cannot be made";
        return;
      }
    }
    std::filesystem::resize_file(backing, bytes);
    std::string out;
    const std::vector<std::string> argv{"losetup", "-f", "--show", "-b", std::to_string(sector), backing};
    if (run(argv, out) != 0 || out.empty()) {
      why_ = "losetup could not attach a loop device";
      return;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    path_ = out;
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    std::string ignored;
    (void)run({"losetup", "-d", path_}, ignored);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  /// Runs a program by its argument vector; its standard output into `out`. The exit status.
  static int run(const std::vector<std::string>& argv, std::string& out) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string path_, why_;
};

}  // namespace kestrune::testing
