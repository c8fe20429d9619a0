#pragma once
// Stream sockets, IPv4 TCP and Unix-domain: made closed on exec, written without SIGPIPE, waited
// on with poll. Addresses and ports are in host order. Results carry the OS error number;
// resolver failures are a `Resolve` of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// An IPv4 address and port, host order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

/// A new TCP socket; the value is its descriptor.
[[nodiscard]] Result make_stream_socket();
[[nodiscard]] Result set_blocking(int fd, bool blocking);
/// Starts a connect; EINPROGRESS when a non-blocking socket has not finished.
[[nodiscard]] Result connect_to(int fd, Endpoint to);
[[nodiscard]] Result bind_to(int fd, Endpoint at);
[[nodiscard]] Result listen_on(int fd, int backlog);
/// Accepts one connection, closed on exec; the value is the new descriptor. EINTR is retried.
/// `peer` is the IPv4 peer's end, zero for a Unix-domain one.
[[nodiscard]] Result accept_from(int fd, Endpoint& peer);
/// One send (without SIGPIPE) and one receive; EINTR is retried. The value is the byte count.
[[nodiscard]] Result send_some(int fd, std::span<const char> data);
[[nodiscard]] Result receive_some(int fd, std::span<char> buffer);
/// Ends both directions of a connection; a socket with none (a listener) gives ENOTCONN.
Result shutdown_both(int fd);
[[nodiscard]] Result local_end(int fd, Endpoint& end);
[[nodiscard]] Result peer_end(int fd, Endpoint& end);
/// The pending error of a socket (SO_ERROR): the value is the error number, 0 for none.
[[nodiscard]] Result pending_error(int fd);

/// Socket-level options.
enum class SocketOption {
  send_buffer,
  receive_buffer,
  debug,
  reuse_address,
  keep_alive,
  dont_route,
  out_of_band_inline,
  type,
  error
};
[[nodiscard]] Result set_option(int fd, SocketOption option, int value);
[[nodiscard]] Result get_option(int fd, SocketOption option);
[[nodiscard]] Result set_linger(int fd, int on, int seconds);
/// The value is the on/off word in the low 16 bits and the time in the high 16.
[[nodiscard]] Result get_linger(int fd, int& on, int& seconds);

/// What waiting for a socket looks for.
enum class WaitEvent { readable, writable };

/// Dotted text as the classic parser reads it; none when it is not an address.
std::optional<std::uint32_t> parse_address(const std::string& text);
/// Exactly four decimal numbers of 0 to 255 between dots, the form `address_text` writes; none
/// for any other text. Stricter than `parse_address`: no short, octal or hexadecimal forms.
std::optional<std::uint32_t> parse_dotted_quad(const std::string& text);
std::string address_text(std::uint32_t address);

enum class Resolve { found, not_found, try_again, no_recovery, no_data, failed };
/// The first IPv4 address of a name.
Resolve resolve_name(const std::string& name, std::uint32_t& address);
/// The same, for a caller to whom every failure is alike: none when the name does not resolve.
std::optional<std::uint32_t> first_address(const std::string& name);
/// The name an address has, or none.
std::optional<std::string> name_of_address(std::uint32_t address);
/// This host's name.
std::string this_host_name();

/// Sends the whole buffer, one `send_some` after another. On failure the value is what was sent.
[[nodiscard]] Result send_all(int fd, std::span<const char> buffer);

/// Connects to `path`; the value is the descriptor, or the error of `connect`.
[[nodiscard]] Result connect_unix(const std::string& path);
/// Connects to `to` with TCP_NODELAY and keep-alive on, blocking until the connect has an
/// outcome; the value is the descriptor.
[[nodiscard]] Result connect_tcp(Endpoint to);
/// A connected pair of Unix stream sockets: the value is one end, `other` the other.
[[nodiscard]] Result socket_pair(int& other);

/// A listener on `path` (an old socket file there is removed first), mode 0666.
[[nodiscard]] Result listen_unix(const std::string& path);
/// A TCP listener on `at`, reusing the address; port 0 takes a free one, which `bound_port`
/// reports.
[[nodiscard]] Result listen_tcp(Endpoint at);
[[nodiscard]] Result bound_port(int fd);
/// Takes the next connection of a TCP or Unix listener; a TCP one gets TCP_NODELAY and
/// keep-alive.
[[nodiscard]] Result accept_connection(int listener);
/// True when the socket is a Unix-domain one.
bool is_unix_socket(int fd);

}  // namespace kestrune::os
