#pragma once
// IPv4 stream sockets: made closed on exec, written without SIGPIPE, waited on with poll.
// Addresses and ports are in host order. Results carry the OS error number; resolver failures
// are a `Resolve` of their own.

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
[[nodiscard]] Result accept_from(int fd, Endpoint& peer);
/// One send (without SIGPIPE) and one receive; EINTR is retried. The value is the byte count.
[[nodiscard]] Result send_some(int fd, std::span<const char> data);
[[nodiscard]] Result receive_some(int fd, std::span<char> buffer);
void shutdown_both(int fd);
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
std::string address_text(std::uint32_t address);

enum class Resolve { found, not_found, try_again, no_recovery, no_data, failed };
/// The first IPv4 address of a name.
Resolve resolve_name(const std::string& name, std::uint32_t& address);
/// The name an address has, or none.
std::optional<std::string> name_of_address(std::uint32_t address);
/// This host's name.
std::string this_host_name();

}  // namespace kestrune::os
