#include "os/sockets/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/process/signal.h"

namespace kestrune::os {

namespace {

constexpr int listen_backlog = 64;  // the listeners of the RPC services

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

template <typename Address>
const sockaddr* as_socket_address(const Address& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

Result new_socket(int family) { return done(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// A helper that made `fd` and then failed closes it, keeping the error of the step that failed.
Result closing(int fd, Result failure) {
  (void)::close(fd);
  return {-1, failure.error};
}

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

Result make_stream_socket() { return new_socket(AF_INET); }

Result set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return failed();
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return wanted == flags ? Result{} : done(::fcntl(fd, F_SETFL, wanted));
}

Result connect_to(int fd, Endpoint to) {
  const sockaddr_in at = socket_address(to);
  return done(::connect(fd, as_socket_address(at), sizeof at));
}

Result bind_to(int fd, Endpoint at) {
  const sockaddr_in address = socket_address(at);
  return done(::bind(fd, as_socket_address(address), sizeof address));
}

Result listen_on(int fd, int backlog) { return done(::listen(fd, backlog)); }

Result accept_from(int fd, Endpoint& peer) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  const Result accepted =
      retried([&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&at), &length, SOCK_CLOEXEC); });
  if (accepted.ok())
    peer = at.ss_family == AF_INET ? endpoint_of(reinterpret_cast<const sockaddr_in&>(at)) : Endpoint{};
  return accepted;
}

Result send_some(int fd, std::span<const char> data) {
  return retried([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
}

Result receive_some(int fd, std::span<char> buffer) {
  return retried([&] { return ::recv(fd, buffer.data(), buffer.size(), 0); });
}

Result shutdown_both(int fd) { return ::shutdown(fd, SHUT_RDWR) < 0 ? failed() : Result{}; }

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

std::optional<std::uint32_t> parse_dotted_quad(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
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
  if (rc == 0 && found == nullptr) return Resolve::not_found;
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

std::optional<std::uint32_t> first_address(const std::string& name) {
  std::uint32_t address = 0;
  if (resolve_name(name, address) != Resolve::found) return std::nullopt;
  return address;
}

std::optional<std::string> name_of_address(std::uint32_t address) {
  const sockaddr_in at = socket_address({address, 0});
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(as_socket_address(at), sizeof at, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  return std::string(host);
}

std::string this_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Result send_all(int fd, std::span<const char> buffer) {
  std::size_t sent = 0;
  while (sent < buffer.size()) {
    const Result some = send_some(fd, buffer.subspan(sent));
    if (!some.ok()) return {static_cast<std::int64_t>(sent), some.error};
    sent += static_cast<std::size_t>(some.value);
  }
  return {static_cast<std::int64_t>(sent), 0};
}

namespace {

// Small requests go out at once, and a vanished peer is noticed by the keep-alive probes: after
// a minute of silence, three probes ten seconds apart.
void tune_tcp(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)set_option(fd, SocketOption::keep_alive, on);
  const int idle = 60, interval = 10, probes = 3;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// An interrupted connect goes on in the background: its outcome is the socket's pending error
// once it is writable.
Result wait_for_connect(int fd) {
  WaitResult waited = WaitResult::woken;
  while (waited == WaitResult::woken) waited = wait_for_events(fd, true, -1, -1);
  if (waited == WaitResult::failed) return failed();
  const Result pending = pending_error(fd);
  if (!pending.ok()) return pending;
  return {0, static_cast<int>(pending.value)};
}

// A new Unix stream socket, and the address of `path` for it: ENAMETOOLONG when the path does
// not fit in one.
Result unix_socket_for(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {-1, ENAMETOOLONG};
  std::memcpy(address.sun_path, path.data(), path.size());
  return new_socket(AF_UNIX);
}

}  // namespace

Result connect_unix(const std::string& path) {
  sockaddr_un address;
  const Result made = unix_socket_for(path, address);
  if (!made.ok()) return made;
  const int fd = static_cast<int>(made.value);
  while (::connect(fd, as_socket_address(address), sizeof address) != 0)
    if (errno != EINTR) return closing(fd, failed());
  return made;
}

Result connect_tcp(Endpoint to) {
  const Result made = make_stream_socket();
  if (!made.ok()) return made;
  const int fd = static_cast<int>(made.value);
  tune_tcp(fd);
  Result connected = connect_to(fd, to);
  if (connected.error == EINTR) connected = wait_for_connect(fd);
  return connected.ok() ? made : closing(fd, connected);
}

Result socket_pair(int& other) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return failed();
  other = ends[1];
  return {ends[0], 0};
}

Result listen_unix(const std::string& path) {
  sockaddr_un address;
  const Result made = unix_socket_for(path, address);
  if (!made.ok()) return made;
  const int fd = static_cast<int>(made.value);
  ::unlink(path.c_str());
  if (::bind(fd, as_socket_address(address), sizeof address) != 0) return closing(fd, failed());
  // Every local user may connect: the server asks the system who the client is.
  (void)::chmod(path.c_str(), 0666);
  const Result listening = listen_on(fd, listen_backlog);
  return listening.ok() ? made : closing(fd, listening);
}

Result listen_tcp(Endpoint at) {
  const Result made = make_stream_socket();
  if (!made.ok()) return made;
  const int fd = static_cast<int>(made.value);
  (void)set_option(fd, SocketOption::reuse_address, 1);
  Result listening = bind_to(fd, at);
  if (listening.ok()) listening = listen_on(fd, listen_backlog);
  return listening.ok() ? made : closing(fd, listening);
}

Result bound_port(int fd) {
  Endpoint end;
  const Result got = local_end(fd, end);
  return got.ok() ? Result{end.port, 0} : Result{-1, got.error};
}

Result accept_connection(int listener) {
  Endpoint peer;
  const Result accepted = accept_from(listener, peer);
  if (!accepted.ok()) return {-1, accepted.error};
  const int fd = static_cast<int>(accepted.value);
  if (!is_unix_socket(fd)) tune_tcp(fd);
  return accepted;
}

bool is_unix_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_UNIX;
}

}  // namespace kestrune::os
