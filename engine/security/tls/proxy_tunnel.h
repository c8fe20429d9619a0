#pragma once
// The tunnel through an HTTP proxy that a secure request needs: CONNECT to the target, then the
// proxy's reply head, read up to its blank line and not a byte beyond, for the handshake
// follows on the same connection.

#include <string>

namespace kestrune {

class SOCKOBJ;
struct HTTPHOST;

/// The host and port a tunnel target text names: "host[:port]", 443 without a port or with
/// one of 0 or below.
struct TunnelTarget {
  std::string host;
  int port = 443;
};
TunnelTarget tunnel_target(const std::string& text);

/// Opens the tunnel to the host record's target through the proxy `socket` is connected to:
/// 0 when the proxy answers 200, 1 otherwise (each refusal with its line in the protocol log).
/// The socket keeps the blocking mode it had.
int proxy_connect(SOCKOBJ& socket, const HTTPHOST* host);

}  // namespace kestrune
