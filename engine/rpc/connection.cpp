#include "rpc/connection.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "os/process/identity.h"
#include "os/sockets/socket.h"
#include "platform/signals/signals.h"
#include "rpc/framing.h"
#include "rpc/services.h"
#include "rpc/status.h"
#include "rpc/tls.h"

namespace kestrune {
namespace {

constexpr int max_connections = 65535;
constexpr std::size_t first_receive_size = 64 * 1024;

struct Connection {
  int fd = -1;  // -1 once the library closed it after a failure
  bool unix_socket = false;
  std::string out;
  // Received bytes: [start, end) not yet taken; what lies before `start` may still be viewed by
  // the items of the last message.
  std::string in;
  std::size_t start = 0;
  std::size_t end = 0;
  RpcItems items;
  TlsSessionPtr tls;

  ~Connection() { drop(); }
  void drop() {
    tls.reset();
    if (fd >= 0) (void)os::close_file(fd);
    fd = -1;
  }
};

std::vector<std::unique_ptr<Connection>>& table() {
  static std::vector<std::unique_ptr<Connection>> connections;
  return connections;
}

RpcHostTable* host_table = nullptr;

Connection* find(int number) {
  auto& connections = table();
  if (number < 1 || static_cast<std::size_t>(number) > connections.size()) return nullptr;
  return connections[static_cast<std::size_t>(number) - 1].get();
}

int enter(int fd) {
  auto& connections = table();
  std::size_t slot = 0;
  while (slot < connections.size() && connections[slot]) ++slot;
  if (slot >= static_cast<std::size_t>(max_connections)) {
    (void)os::close_file(fd);
    return 0;
  }
  if (slot == connections.size()) connections.emplace_back();
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->unix_socket = os::is_unix_socket(fd);
  connections[slot] = std::move(connection);
  return static_cast<int>(slot) + 1;
}

// Closes the connection when the exchange fails, or when a signal's handler leaves the wait by
// an exception: a reply that comes later would otherwise be read as the next call's.
class Exchange {
 public:
  explicit Exchange(Connection& c) : connection_(c), exceptions_(std::uncaught_exceptions()) {}
  ~Exchange() {
    if (std::uncaught_exceptions() > exceptions_) connection_.drop();
  }
  int fail(int status) {
    connection_.drop();
    return status;
  }

 private:
  Connection& connection_;
  int exceptions_;
};

int send_message(Connection& c, Exchange& exchange) {
  const bool sent = c.tls ? tls_write_all(*c.tls, c.out) : os::send_all(c.fd, c.out).ok();
  if (!sent) return exchange.fail(rpc_status::connection_lost);
  return rpc_status::ok;
}

// Reads the next whole message; `message` views it in the receive buffer.
int receive_message(Connection& c, Exchange& exchange, int time_limit_ms, std::string_view& message) {
  if (c.start > 0) {
    c.in.erase(0, c.start);
    c.end -= c.start;
    c.start = 0;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(time_limit_ms);
  for (;;) {
    const std::size_t held = c.end - c.start;
    std::size_t wanted = rpc_header_size;
    if (held >= 4) {
      wanted = rpc_message_size(std::string_view(c.in).substr(c.start, 4));
      if (wanted == 0) return exchange.fail(rpc_status::bad_message);
      if (held >= wanted) {
        message = std::string_view(c.in).substr(c.start, wanted);
        c.start += wanted;
        return rpc_status::ok;
      }
    }
    if (c.in.size() < c.end + (wanted - held))
      c.in.resize(std::max(c.end + (wanted - held), std::max(first_receive_size, c.in.size() * 2)));
    if (c.tls) {
      // The session may hold bytes already read from the socket: take them before waiting.
      const long got = tls_read(*c.tls, std::span<char>(c.in.data() + c.end, c.in.size() - c.end));
      if (got > 0) {
        c.end += static_cast<std::size_t>(got);
        continue;
      }
      if (got != tls_would_block) return exchange.fail(rpc_status::connection_lost);
    }
    int left_ms = -1;
    if (time_limit_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return exchange.fail(rpc_status::time_limit);
      left_ms = static_cast<int>(left);
    }
    const SocketWait waited = wait_object_signalled(c.fd, false, left_ms);
    if (waited == SocketWait::timed_out) return exchange.fail(rpc_status::time_limit);
    if (waited != SocketWait::ready) return exchange.fail(rpc_status::connection_lost);
    if (c.tls) continue;
    const os::Result got = os::receive_some(c.fd, std::span<char>(c.in.data() + c.end, c.in.size() - c.end));
    if (!got.ok() || got.value == 0) return exchange.fail(rpc_status::connection_lost);
    c.end += static_cast<std::size_t>(got.value);
  }
}

// Reads one message and splits off its leading item, which must be of type `lead`.
int receive_items(Connection& c, Exchange& exchange, int time_limit_ms, RpcType lead, RpcItem& first,
                  RpcItems& items) {
  std::string_view message;
  if (const int status = receive_message(c, exchange, time_limit_ms, message)) return status;
  if (!rpc_decode(message, items) || items.empty() || !items.front().is(lead))
    return exchange.fail(rpc_status::bad_message);
  first = items.front();
  items.erase(items.begin());
  return rpc_status::ok;
}

int receive_reply(Connection& c, Exchange& exchange, int time_limit_ms, RpcItems& reply) {
  RpcItem status;
  reply.clear();
  if (const int failed = receive_items(c, exchange, time_limit_ms, RpcType::integer, status, reply))
    return failed;
  if (status.integer != 0) reply.clear();
  return status.integer;
}

bool is_this_machine(const std::string& host) {
  if (host == "." || host == "localhost" || host == os::host_name()) return true;
  const std::optional<std::uint32_t> address = os::first_address(host);
  return address && (*address >> 24) == 127;
}

int open_lan(const std::string& host, STR service, int& status) {
  if (!is_this_machine(host)) {
    status = rpc_status::unknown_service_or_host;
    return 0;
  }
  const std::optional<std::string> directory = rpc_directory();
  if (!directory) {
    status = rpc_status::services_unreadable;
    return 0;
  }
  const os::Result connected = os::connect_unix(*directory + "/" + std::string(service) + ".sock");
  if (!connected.ok()) {
    // No socket file means no such service here.
    status = connected.error == ENOENT ? rpc_status::unknown_service_or_host : connected.error;
    return 0;
  }
  return rpc_adopt(static_cast<int>(connected.value));
}

int open_tcp(const std::string& host, STR service, int& status) {
  const std::optional<std::uint32_t> address = os::first_address(host);
  if (!address) {
    status = rpc_status::unknown_service_or_host;
    return 0;
  }
  RpcService found;
  if (const int looked = rpc_find_service(service, address, 0, found)) {
    status = looked;
    return 0;
  }
  if (found.number1 < 1 || found.number1 > 65535) {
    status = rpc_status::unknown_service_or_host;
    return 0;
  }
  const os::Result connected = os::connect_tcp({*address, static_cast<std::uint16_t>(found.number1)});
  if (!connected.ok()) {
    status = connected.error;
    return 0;
  }
  return rpc_adopt(static_cast<int>(connected.value));
}

std::string tls_reason;

// Puts TLS on a new connection; 0 when it cannot be set up (the connection is then closed).
int secure(int connection, bool server, const std::string& host, int& status) {
  Connection* c = find(connection);
  tls_reason.clear();
  const int made =
      server ? tls_accept(c->fd, c->tls, tls_reason) : tls_connect(c->fd, host, c->tls, tls_reason);
  if (made != 0) {
    (void)rpc_close(connection);
    status = made;
    return 0;
  }
  return connection;
}

}  // namespace

int rpc_initialise() { return 0; }

const std::string& rpc_last_tls_reason() { return tls_reason; }

int rpc_adopt_tls(int fd, int& status) {
  status = rpc_status::ok;
  const int connection = rpc_adopt(fd);
  if (connection == 0) {
    status = rpc_status::connection_lost;
    return 0;
  }
  return secure(connection, true, {}, status);
}

int rpc_open(STR host, STR service, int& status, const RpcOpenOptions& options) {
  status = rpc_status::ok;
  if (!rpc_usable_service_name(service)) {
    status = rpc_status::unknown_service_or_host;
    return 0;
  }
  std::string name(host);
  const std::size_t colon = name.rfind(':');
  const std::string suffix = colon == std::string::npos ? std::string() : name.substr(colon + 1);
  if (suffix == "LAN" || suffix == "TCP") name.resize(colon);
  if (name.empty()) {
    status = rpc_status::unknown_service_or_host;
    return 0;
  }
  const int connection = suffix == "LAN" ? open_lan(name, service, status) : open_tcp(name, service, status);
  if (connection == 0 && status == rpc_status::ok) status = rpc_status::unknown_service_or_host;
  if (connection == 0 || !options.tls) return connection;
  return secure(connection, false, name, status);
}

int rpc_adopt(int fd) { return enter(fd); }

bool rpc_is_open(int connection) {
  const Connection* c = find(connection);
  return c && c->fd >= 0;
}

int rpc_call(int connection, STR procedure, const RpcItems& request, RpcItems& reply, int time_limit_ms) {
  reply.clear();
  Connection* c = find(connection);
  if (!c || c->fd < 0) return rpc_status::connection_lost;
  Exchange exchange(*c);
  c->out.clear();
  const RpcItem name = RpcItem::of_string(procedure);
  if (!rpc_encode(&name, request, c->out)) return rpc_status::bad_message;
  if (const int sent = send_message(*c, exchange)) return sent;
  return receive_reply(*c, exchange, time_limit_ms, reply);
}

int rpc_next(int connection, RpcItems& reply, int time_limit_ms) {
  reply.clear();
  Connection* c = find(connection);
  if (!c || c->fd < 0) return rpc_status::connection_lost;
  Exchange exchange(*c);
  return receive_reply(*c, exchange, time_limit_ms, reply);
}

int rpc_close(int connection) {
  auto& connections = table();
  if (!find(connection)) return rpc_status::connection_lost;
  connections[static_cast<std::size_t>(connection) - 1].reset();
  while (!connections.empty() && !connections.back()) connections.pop_back();
  return rpc_status::ok;
}

int rpc_client_authentication(int connection) {
  const Connection* c = find(connection);
  return c && c->fd >= 0 && c->unix_socket ? 2 : 0;
}

int rpc_client_identity(int connection) {
  const Connection* c = find(connection);
  return c ? c->fd : -1;
}

int rpc_remote_logon_values(std::string& text12, std::string& text24, int& value) {
  text12.clear();
  text24.clear();
  value = 0;
  return 1;
}

void set_rpc_host_table(RpcHostTable* table) { host_table = table; }

void rpc_mark_hosts_closed(int connection) {
  if (host_table) host_table->mark_closed(connection);
}

int rpc_receive_request(int connection, std::string_view& procedure, RpcItems& request) {
  request.clear();
  Connection* c = find(connection);
  if (!c || c->fd < 0) return rpc_status::connection_lost;
  Exchange exchange(*c);
  RpcItem name;
  if (const int status = receive_items(*c, exchange, 0, RpcType::string, name, request)) return status;
  procedure = name.bytes;
  return rpc_status::ok;
}

int rpc_send_reply(int connection, const RpcItems& reply, int status) {
  Connection* c = find(connection);
  if (!c || c->fd < 0) return rpc_status::connection_lost;
  Exchange exchange(*c);
  c->out.clear();
  RpcItem lead = RpcItem::of_integer(status);
  if (!rpc_encode(&lead, status == 0 ? reply : RpcItems{}, c->out)) {
    // The client is told, rather than left waiting for a reply that never comes.
    c->out.clear();
    lead.integer = rpc_status::bad_message;
    (void)rpc_encode(&lead, {}, c->out);
    (void)send_message(*c, exchange);
    return rpc_status::bad_message;
  }
  return send_message(*c, exchange);
}

}  // namespace kestrune
