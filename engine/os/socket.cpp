#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::os {

namespace {

Result failed() { return {0, errno}; }

Result done(long value) { return value < 0 ? failed() : Result{value, 0}; }

sockaddr_in socket_address(Endpoint end) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(end.address);
  at.sin_port = htons(end.port);
  return at;
}

Endpoint endpoint_of(const sockaddr_in& at) { return {ntohl(at.sin_addr.s_addr), ntohs(at.sin_port)}; }

int option_name(SocketOption option) {
  switch (option) {
    case SocketOption::send_buffer: return SO_SNDBUF;
    case SocketOption::receive_buffer: return SO_RCVBUF;
    case SocketOption::debug: return SO_DEBUG;
    case SocketOption::reuse_address: return SO_REUSEADDR;
    case SocketOption::keep_alive: return SO_KEEPALIVE;
    case SocketOption::dont_route: return SO_DONTROUTE;
    case SocketOption::out_of_band_inline: return SO_OOBINLINE;
    case SocketOption::type: return SO_TYPE;
    case SocketOption::error: return SO_ERROR;
  }
  return -1;
}

template <typename Call>
Result retried(Call call) {
  for (;;) {
    const long rc = call();
    if (rc >= 0 || errno != EINTR) return done(rc);
  }
}

}  // namespace

Result make_stream_socket() { return done(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

Result set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return failed();
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return wanted == flags ? Result{} : done(::fcntl(fd, F_SETFL, wanted));
}

Result connect_to(int fd, Endpoint to) {
  const sockaddr_in at = socket_address(to);
  return done(::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at));
}

Result bind_to(int fd, Endpoint at) {
  const sockaddr_in address = socket_address(at);
  return done(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

Result listen_on(int fd, int backlog) { return done(::listen(fd, backlog)); }

Result accept_from(int fd, Endpoint& peer) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  const Result accepted =
      retried([&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&at), &length, SOCK_CLOEXEC); });
  if (accepted.ok()) peer = endpoint_of(at);
  return accepted;
}

Result send_some(int fd, std::span<const char> data) {
  return retried([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
}

Result receive_some(int fd, std::span<char> buffer) {
  return retried([&] { return ::recv(fd, buffer.data(), buffer.size(), 0); });
}

void shutdown_both(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

Result local_end(int fd, Endpoint& end) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) < 0) return failed();
  end = endpoint_of(at);
  return {};
}

Result peer_end(int fd, Endpoint& end) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&at), &length) < 0) return failed();
  end = endpoint_of(at);
  return {};
}

Result pending_error(int fd) { return get_option(fd, SocketOption::error); }

Result set_option(int fd, SocketOption option, int value) {
  return done(::setsockopt(fd, SOL_SOCKET, option_name(option), &value, sizeof value));
}

Result get_option(int fd, SocketOption option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option_name(option), &value, &length) < 0) return failed();
  return {value, 0};
}

Result set_linger(int fd, int on, int seconds) {
  const linger value{static_cast<unsigned short>(on), static_cast<unsigned short>(seconds)};
  return done(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value));
}

Result get_linger(int fd, int& on, int& seconds) {
  linger value{};
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) < 0) return failed();
  on = value.l_onoff;
  seconds = value.l_linger;
  return {};
}

std::optional<std::uint32_t> parse_address(const std::string& text) {
  const in_addr_t address = ::inet_addr(text.c_str());
  if (address == INADDR_NONE) return std::nullopt;
  return ntohl(address);
}

std::string address_text(std::uint32_t address) {
  in_addr at{};
  at.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &at, text, sizeof text);
  return text;
}

Resolve resolve_name(const std::string& name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    switch (rc) {
      case EAI_NONAME: return Resolve::not_found;
      case EAI_AGAIN: return Resolve::try_again;
      case EAI_FAIL: return Resolve::no_recovery;
#ifdef EAI_NODATA
      case EAI_NODATA: return Resolve::no_data;
#endif
      default: return Resolve::failed;
    }
  }
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return Resolve::found;
}

std::optional<std::string> name_of_address(std::uint32_t address) {
  const sockaddr_in at = socket_address({address, 0});
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&at), sizeof at, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return std::nullopt;
  return std::string(host);
}

std::string this_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace kestrune::os
