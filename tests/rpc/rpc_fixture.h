#pragma once
// What the RPC library's tests share: a home whose shared directory holds the services file,
// and a server that runs in a child process.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/home.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

class RpcHome {
 public:
  RpcHome() {
    ::setenv("ZEHOME", dir_.path().c_str(), 1);
    reset_zehome();
    std::filesystem::create_directories(dir_ / "pelshared/pelrpc");
  }
  ~RpcHome() {
    ::unsetenv("ZEHOME");
    reset_zehome();
  }
  void write_services(const std::string& lines) const {
    std::ofstream(dir_ / "pelshared/pelrpc/pelrpcservices") << lines;
  }
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

/// A child process that runs `body` and ends; killed and reaped when the object goes.
class ServerChild {
 public:
  explicit ServerChild(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~ServerChild() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

inline int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace kestrune::testing
