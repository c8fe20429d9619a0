// CONNECT through an HTTP proxy.

#include "security/tls/proxy_tunnel.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/trace/protocol_log.h"
#include "net/http_request.h"
#include "net/socket.h"
#include "os/process/process.h"
#include "security/keywords.h"

namespace kestrune {

namespace {

constexpr int write_timeout_ms = 30000;
constexpr int read_timeout_ms = 60000;
constexpr std::size_t largest_head = 1 << 20;

// How many bytes can be read without passing the blank line that may be about to end the
// head: one when the head so far ends in a line end or a CR, else two (a bare "\n\n").
std::size_t safe_read(const std::string& head) {
  if (head.empty()) return 2;
  const char last = head.back();
  return last == '\n' || last == '\r' ? 1 : 2;
}

bool head_complete(const std::string& head) { return head.ends_with("\r\n\r\n") || head.ends_with("\n\n"); }

// The reply head within the read's time-out: true when its blank line came.
bool read_reply_head(SOCKOBJ& socket, std::string& head) {
  const std::int64_t deadline = os::tick_ms() + read_timeout_ms;
  char buffer[2];
  while (!head_complete(head)) {
    const std::int64_t left = deadline - os::tick_ms();
    if (left <= 0 || head.size() >= largest_head) return false;
    const std::size_t want = safe_read(head);
    const long got = read_socket_bytes(socket, std::span<char>(buffer, want), static_cast<int>(left), 1);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The proxy's verdict on the reply head: 0 when it opened the tunnel.
int judge_reply(const std::string& head, const HTTPHOST& proxy) {
  const std::string line = head.substr(0, head.find_first_of("\r\n"));
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) {
    Z_logmsg(log_continue, 2, "Error parsing response from proxy\n");
    return 1;
  }
  const std::size_t first_end = line.find(' ', first);
  const std::string protocol = line.substr(first, first_end - first);
  if (kw_casecmp_n(protocol.c_str(), "HTTP", 4) != 0) {
    Z_logmsg(log_continue, 2, "Unrecognized protocol from proxy\n");
    return 1;
  }
  const std::size_t second =
      first_end == std::string::npos ? first_end : line.find_first_not_of(' ', first_end);
  if (second == std::string::npos) {
    Z_logmsg(log_continue, 2, "Error parsing status from proxy\n");
    return 1;
  }
  if (line.compare(second, 3, "200") != 0) {
    Z_logmsg(log_continue, 2, "Received error from proxy server\n");
    return 1;
  }
  Z_logmsg(log_continue, 4, "Successfully connected to proxy server %s:%d\n", proxy.name, proxy.port);
  return 0;
}

int tunnel(SOCKOBJ& socket, const HTTPHOST& host) {
  const TunnelTarget target = tunnel_target(host.tunnel_target->host);
  Z_logmsg(log_continue, 4, "CONNECT %s:%d thru proxy...\n", target.host, target.port);
  const std::string request =
      fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n\r\n", target.host, target.port);
  if (writeSocket(socket, request, write_timeout_ms, 1) != static_cast<long>(request.size())) {
    Z_logmsg(log_continue, 2, "Error writing socket in proxy_connect()\n");
    return 1;
  }
  std::string head;
  if (!read_reply_head(socket, head)) {
    Z_logmsg(log_continue, 2, "Error read socket in proxy_connect()\n");
    return 1;
  }
  Z_logmsg(log_continue, 4, "proxy response: %.*s\n", static_cast<int>(head.size()), head.data());
  return judge_reply(head, host);
}

}  // namespace

TunnelTarget tunnel_target(const std::string& text) {
  TunnelTarget target;
  const std::size_t colon = text.find(':');
  target.host = text.substr(0, colon);
  target.host.erase(0, target.host.find_first_not_of('/'));
  if (colon != std::string::npos) {
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port > 0) target.port = port;
  }
  return target;
}

int proxy_connect(SOCKOBJ& socket, const HTTPHOST* host) {
  if (host == nullptr || host->tunnel_target == nullptr || host->tunnel_target->host.empty()) {
    Z_logmsg(log_continue, 2, "Empty host/url struct in proxy_connect()\n");
    return 1;
  }
  const bool blocking = socket.blocking;
  const int result = tunnel(socket, *host);
  socket.blocking = blocking;
  return result;
}

}  // namespace kestrune
