#pragma once
// Peers for the socket tests: a listening socket on 127.0.0.1 whose connections a thread serves
// with a script, and the count of this process's open descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <thread>

namespace kestrune::testing {

/// The descriptors this process has open.
inline int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the directory's own
}

/// A listening socket on a free loopback port; `serve`, when given, runs on a thread for the
/// first connection, with its descriptor, which is closed afterwards.
class Peer {
 public:
  explicit Peer(std::function<void(int)> serve = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd_, 8);
    socklen_t length = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    if (serve)
      thread_ = std::thread([this, serve] {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        serve(client);
        ::close(client);
      });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  /// Stops listening: the port then refuses connections.
  void stop_listening() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

/// Reads what the peer sends until `length` bytes or its close.
inline std::string receive(int fd, std::size_t length) {
  std::string got;
  char buffer[4096];
  while (got.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

inline void send_all(int fd, const std::string& data) {
  (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
}

}  // namespace kestrune::testing
