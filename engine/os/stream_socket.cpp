#include "os/stream_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::os {
namespace {

Result failed(int fd) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  return {-1, error};
}

std::optional<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

sockaddr_in inet_address(Ipv4 host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = host.network_order;
  return address;
}

// Small requests go out at once, and a vanished peer is noticed by the keep-alive probes.
void tune_tcp(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

}  // namespace

std::optional<Ipv4> parse_ipv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return Ipv4{address.s_addr};
}

std::optional<Ipv4> resolve_ipv4(const std::string& name) {
  if (std::optional<Ipv4> digits = parse_ipv4(name)) return digits;
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const Ipv4 first{reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr};
  ::freeaddrinfo(found);
  return first;
}

std::string ipv4_text(Ipv4 address) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr in{};
  in.s_addr = address.network_order;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

Result connect_unix(const std::string& path) {
  const std::optional<sockaddr_un> address = unix_address(path);
  if (!address) return {-1, ENAMETOOLONG};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(-1);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    if (errno != EINTR) return failed(fd);
  return {fd, 0};
}

Result connect_tcp(Ipv4 host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(-1);
  tune_tcp(fd);
  const sockaddr_in address = inet_address(host, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background: wait for its outcome.
    if (errno != EINTR) return failed(fd);
    pollfd entry{fd, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0)
      if (errno != EINTR) return failed(fd);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return failed(fd);
    if (error != 0) {
      errno = error;
      return failed(fd);
    }
  }
  return {fd, 0};
}

Result socket_pair(int& other) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return failed(-1);
  other = ends[1];
  return {ends[0], 0};
}

Result listen_unix(const std::string& path) {
  const std::optional<sockaddr_un> address = unix_address(path);
  if (!address) return {-1, ENAMETOOLONG};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(-1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return failed(fd);
  // Every local user may connect: the server asks the system who the client is.
  (void)::chmod(path.c_str(), 0666);
  if (::listen(fd, 64) != 0) return failed(fd);
  return {fd, 0};
}

Result listen_tcp(Ipv4 host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(-1);
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = inet_address(host, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed(fd);
  if (::listen(fd, 64) != 0) return failed(fd);
  return {fd, 0};
}

Result bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {-1, errno};
  return {ntohs(address.sin_port), 0};
}

Result accept_connection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (!is_unix_socket(fd)) tune_tcp(fd);
      return {fd, 0};
    }
    if (errno != EINTR) return {-1, errno};
  }
}

Result send_all(int fd, std::span<const char> buffer) {
  std::size_t sent = 0;
  while (sent < buffer.size()) {
    const ssize_t n = ::send(fd, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {static_cast<std::int64_t>(sent), errno};
    }
    sent += static_cast<std::size_t>(n);
  }
  return {static_cast<std::int64_t>(sent), 0};
}

bool is_unix_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_UNIX;
}

}  // namespace kestrune::os
