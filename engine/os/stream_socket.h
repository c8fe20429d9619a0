#pragma once
// Stream sockets of the RPC library: Unix and IPv4 TCP connections, listeners and a connected
// pair for tests. Every descriptor is closed on exec; sends never raise SIGPIPE.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "os/file.h"
#include "os/socket.h"

namespace kestrune::os {

/// An IPv4 address in network byte order.
struct Ipv4 {
  std::uint32_t network_order = 0;
  bool operator==(const Ipv4&) const = default;
};

/// The address written as four decimal numbers; nothing for any other text.
std::optional<Ipv4> parse_ipv4(const std::string& text);
/// The first IPv4 address of a name (`getaddrinfo` with AF_INET). Digits are parsed without a
/// look-up. Nothing when the name does not resolve.
std::optional<Ipv4> resolve_ipv4(const std::string& name);
std::string ipv4_text(Ipv4 address);

/// Connects to `path`; the value is the descriptor, or the error of `connect`.
[[nodiscard]] Result connect_unix(const std::string& path);
/// Connects to `address:port` with TCP_NODELAY and keep-alive on; the value is the descriptor.
[[nodiscard]] Result connect_tcp(Ipv4 address, int port);
/// A connected pair of Unix stream sockets: the value is one end, `other` the other.
[[nodiscard]] Result socket_pair(int& other);

/// A listener on `path` (an old socket file there is removed first), mode 0666.
[[nodiscard]] Result listen_unix(const std::string& path);
/// A TCP listener on `address:port`; port 0 takes a free one, which `bound_port` reports.
[[nodiscard]] Result listen_tcp(Ipv4 address, int port);
[[nodiscard]] Result bound_port(int fd);
/// Takes the next connection; a TCP one gets TCP_NODELAY and keep-alive.
[[nodiscard]] Result accept_connection(int listener);

/// Sends the whole buffer (retrying short sends and interrupts) without SIGPIPE.
[[nodiscard]] Result send_all(int fd, std::span<const char> buffer);
/// True when the socket is a Unix-domain one.
bool is_unix_socket(int fd);

}  // namespace kestrune::os
