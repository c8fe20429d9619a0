#include "net/socket.h"

#include <algorithm>
#include <array>

#include "base/trace/protocol_log.h"
#include "net/keywords.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/sockets/socket.h"
#include "platform/signals/signals.h"

namespace kestrune {

std::string NLSdefsockmap = "NONE";

namespace {

constexpr int default_port = 40001;
constexpr int smallest_buffer = 4096;
constexpr int fallback_buffer = 8192;
constexpr int non_blocking_wait_ms = 1;
// A non-blocking socket opened or accepted without a time-out still bounds its handshake.
constexpr int non_blocking_handshake_ms = 60000;

int handshake_limit(bool blocking, int timeout) {
  if (timeout >= 1) return timeout;
  return blocking ? -1 : non_blocking_handshake_ms;
}

// The default option table: rows applied to every socket made afterwards.
struct DefaultOption {
  const char* name;
  int value1 = 0;
  int value2 = 0;
  bool set = false;
};
std::array<DefaultOption, 8> default_options = {{{"RCVBUF"},
                                                 {"SNDBUF"},
                                                 {"DEBUG"},
                                                 {"DONTROUTE"},
                                                 {"KEEPALIVE"},
                                                 {"LINGER"},
                                                 {"OOBINLINE"},
                                                 {"REUSEADDR"}}};

std::string default_socket_map;  // set by setSocketMap; empty: the configuration's

const std::string& socket_map_name() {
  return default_socket_map.empty() ? NLSdefsockmap : default_socket_map;
}

std::uintptr_t id_of(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// Sets the status and writes "<what>: <text>" at level 2. Returns -1 for the callers that
// report so.
int fail(int status, const char* what) {
  sock_status = status;
  Z_logmsg(log_continue, 2, "%s: %s\n", what, std::string(socket_error_text(status)));
  return -1;
}

int fail_errno(int error, const char* what) { return fail(socket_error_code(error), what); }

// The wait of a socket in its mode: `timeout` in milliseconds, 0 or less meaning no limit in
// blocking mode; non-blocking waits `non_blocking_wait_ms`. 0 when ready, else the status, logged
// as `empty_what` when nothing came in time and as `error_what` when the wait itself failed.
int wait_ready(int fd, bool writable, bool blocking, int timeout, const char* empty_what,
               const char* error_what) {
  const int limit = !blocking ? non_blocking_wait_ms : timeout >= 1 ? timeout : -1;
  switch (wait_object_signalled(fd, writable, limit)) {
    case SocketWait::ready: return 0;
    case SocketWait::timed_out:
      fail(blocking ? socket_status::timed_out : socket_status::would_block, empty_what);
      return sock_status;
    case SocketWait::failed: break;
  }
  fail_errno(errno, error_what);
  return sock_status;
}

// The address a name stands for: a dotted address, or a name resolved. The peer name is the
// name as given.
std::optional<std::uint32_t> address_of(const std::string& name, const char* what) {
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
    const std::optional<std::uint32_t> address = os::parse_address(name);
    if (!address) sock_status = socket_status::invalid;
    return address;
  }
  std::uint32_t address = 0;
  switch (os::resolve_name(name, address)) {
    case os::Resolve::found: return address;
    case os::Resolve::not_found: fail(30, what); break;
    case os::Resolve::try_again: fail(31, what); break;
    case os::Resolve::no_recovery: fail(32, what); break;
    case os::Resolve::no_data: fail(33, what); break;
    case os::Resolve::failed: fail(socket_status::unknown, what); break;
  }
  return std::nullopt;
}

// The socket's maps from the default socket map name, when NLS is on. False (41) when the map
// is not found.
bool take_default_map(SOCKOBJ& socket) {
  if (NLSon == 0) return true;
  MapPair pair;
  if (NLSfindmap(socket_map_name(), pair) != 0) return false;
  socket.inbound = pair.input;
  socket.outbound = pair.output;
  socket.map_name = socket_map_name().substr(0, 63);
  return true;
}

// Applies the blocking mode a call asks for: 1 blocking, 2 non-blocking, others leave it.
void apply_mode(SOCKOBJ& socket, int mode) {
  if (mode == 1) socket.blocking = true;
  if (mode == 2) socket.blocking = false;
}

// A failed read or write of a secure socket marks it shut down, so the caller closes it.
void mark_secure_failure(SOCKOBJ& socket) {
  if (sock_status != 0 && socket.secure) socket.secure->set_shutdown(3);
}

void close_connection(SOCKOBJ& socket) {
  if (socket.secure) {
    socket.secure->shutdown();
    socket.secure.reset();
  }
  int shut = 0, closed = 0;
  if (socket.fd >= 0) {
    const os::Result ended = os::shutdown_both(socket.fd);
    const os::Result released = os::close_file(socket.fd);
    shut = ended.ok() ? 0 : socket_error_code(ended.error);
    closed = released.ok() ? 0 : socket_error_code(released.error);
    socket.fd = -1;
  }
  socket.state = SocketState::closed;
  socket.context.reset();
  Z_logmsg(log_continue, 4, "Socket %x closed and freed: %d(%s) %d(%s)\n", id_of(&socket), shut,
           std::string(socket_error_text(shut)), closed, std::string(socket_error_text(closed)));
}

const struct LiveOption {
  const char* name;
  os::SocketOption option;
  int SOCKOBJ::*field;
} live_options[] = {
    {"SNDBUF", os::SocketOption::send_buffer, &SOCKOBJ::send_buffer},
    {"RCVBUF", os::SocketOption::receive_buffer, &SOCKOBJ::receive_buffer},
    {"DEBUG", os::SocketOption::debug, &SOCKOBJ::debug},
    {"REUSEADDR", os::SocketOption::reuse_address, &SOCKOBJ::reuse_address},
    {"KEEPALIVE", os::SocketOption::keep_alive, &SOCKOBJ::keep_alive},
    {"DONTROUTE", os::SocketOption::dont_route, &SOCKOBJ::dont_route},
    {"LINGER", os::SocketOption::debug, nullptr},
    {"OOBINLINE", os::SocketOption::out_of_band_inline, &SOCKOBJ::oob_inline},
};

const LiveOption* live_option(STR name) {
  for (const LiveOption& row : live_options)
    if (same_keyword(name, row.name)) return &row;
  return nullptr;
}

int set_live_option(SOCKOBJ& socket, STR name, int value1, int value2) {
  const LiveOption* row = live_option(name);
  if (row == nullptr) return fail(socket_status::unknown_option, "Socket error in setSocketOption");
  const bool buffer =
      row->option == os::SocketOption::send_buffer || row->option == os::SocketOption::receive_buffer;
  if (buffer && value1 < smallest_buffer) return 0;
  const os::Result set = row->field == nullptr ? os::set_linger(socket.fd, value1, value2)
                                               : os::set_option(socket.fd, row->option, value1);
  if (!set.ok()) {
    sock_status = socket_error_code(set.error);
    Z_logmsg(log_continue, 2, "Socket error in setSocketOption: %.*s, %s\n", static_cast<int>(name.size()),
             name.data(), std::string(socket_error_text(sock_status)));
    return -1;
  }
  if (row->field == nullptr) {
    socket.linger_on = value1;
    socket.linger_time = value2;
  } else {
    socket.*(row->field) = value1;
  }
  return 0;
}

// A default row: the buffer sizes are raised to the smallest the system takes, and 0 lets the
// system's size apply again; the other rows keep their values, 0 meaning off.
int set_default_option(STR name, int value1, int value2) {
  for (DefaultOption& row : default_options) {
    if (!same_keyword(name, row.name)) continue;
    const bool buffer = STR(row.name) == "RCVBUF" || STR(row.name) == "SNDBUF";
    row.value1 = buffer && value1 != 0 && value1 < smallest_buffer ? smallest_buffer : value1;
    row.value2 = value2;
    row.set = !(buffer && value1 == 0);
    return 0;
  }
  return fail(socket_status::unknown_option, "Socket error in setSocketOption");
}

// The local end's address and port into the object.
bool fill_local_end(SOCKOBJ& socket, const char* what) {
  os::Endpoint end;
  const os::Result got = os::local_end(socket.fd, end);
  if (!got.ok()) {
    fail_errno(got.error, what);
    return false;
  }
  socket.local_port = end.port;
  socket.local_address = os::address_text(end.address);
  return true;
}

// Waits for a non-blocking connect to finish and reads its outcome: a refusal comes back as
// the pending error, which fails the open.
bool finish_connect(SOCKOBJ& socket, bool blocking, int timeout) {
  if (wait_ready(socket.fd, true, blocking, timeout, "openSocket_internal 4.2",
                 "Socket error in openSocket_internal 4.1") != 0)
    return false;
  const os::Result pending = os::pending_error(socket.fd);
  const int error = pending.ok() ? static_cast<int>(pending.value) : pending.error;
  if (error == 0) return true;
  fail_errno(error, "Socket error in openSocket_internal 5");
  return false;
}

}  // namespace

SOCKOBJ::~SOCKOBJ() {
  if (fd >= 0) (void)os::close_file(fd);
}

std::shared_ptr<VarHandle> SOCKOBJ::copy(const std::shared_ptr<VarHandle>& self) const {
  ++references;
  return self;
}

void SOCKOBJ::release() { freeSocket(*this); }

SocketRef newSocket() {
  SocketRef socket = std::make_shared<SOCKOBJ>();
  Z_logmsg(log_continue, 5, "socket %x allocated\n", id_of(socket.get()));
  return socket;
}

int initSock(SOCKOBJ& socket) {
  const os::Result reuse = os::set_option(socket.fd, os::SocketOption::reuse_address, 1);
  if (!reuse.ok()) return fail_errno(reuse.error, "Socket error in initSock 1");
  socket.reuse_address = 1;
  for (const DefaultOption& row : default_options)
    if (row.set && set_live_option(socket, row.name, row.value1, row.value2) != 0)
      return fail(sock_status, "Socket error in initSock 2");
  const auto system_size = [&socket](os::SocketOption option) {
    const os::Result size = os::get_option(socket.fd, option);
    return size.ok() ? static_cast<int>(size.value) : fallback_buffer;
  };
  if (socket.send_buffer == 0) socket.send_buffer = system_size(os::SocketOption::send_buffer);
  if (socket.receive_buffer == 0) socket.receive_buffer = system_size(os::SocketOption::receive_buffer);
  return 0;
}

namespace {

// A new TCP socket object with the default options; none, with the status set, when the system
// gives no socket (the log line says `what`) or an option is refused.
SocketRef new_stream_socket(const char* what) {
  const os::Result made = os::make_stream_socket();
  if (!made.ok()) {
    fail_errno(made.error, what);
    return nullptr;
  }
  SocketRef socket = newSocket();
  socket->fd = static_cast<int>(made.value);
  if (initSock(*socket) != 0) return nullptr;
  return socket;
}

}  // namespace

SocketRef openSocket_internal(STR name_text, int port, int mode, int timeout) {
  sock_status = 0;
  const std::string name(name_text);
  const std::optional<std::uint32_t> address = address_of(name, "Socket error in openSocket_internal 2");
  if (!address) return nullptr;
  const std::uint16_t target_port = static_cast<std::uint16_t>(port > 0 ? port : default_port);
  SocketRef socket = new_stream_socket("Socket error in openSocket_internal 3");
  if (!socket) return nullptr;
  const bool blocking = (mode & 1) != 0;
  const os::Result nonblocking = os::set_blocking(socket->fd, false);
  if (!nonblocking.ok()) {
    fail_errno(nonblocking.error, "Socket error in openSocket_internal 4");
    return nullptr;
  }
  const os::Result connected = os::connect_to(socket->fd, {*address, target_port});
  if (!connected.ok()) {
    if (socket_error_code(connected.error) != socket_status::would_block) {
      fail_errno(connected.error, "Socket error in openSocket_internal 5");
      return nullptr;
    }
    if (!finish_connect(*socket, blocking, timeout)) return nullptr;
  }
  if (!fill_local_end(*socket, "Socket error in openSocket_internal 6")) return nullptr;
  socket->server_side = false;
  socket->blocking = blocking;
  socket->handshake_timeout = handshake_limit(blocking, timeout);
  socket->peer_port = target_port;
  socket->peer_name = name.substr(0, 127);
  socket->peer_address = os::address_text(*address);
  if (!take_default_map(*socket)) {
    fail(socket_status::no_map, "Socket error in openSocket_internal 7");
    return nullptr;
  }
  socket->state = SocketState::open;
  return socket;
}

SocketRef openClientSocket(STR name, int port, int mode, int timeout, std::shared_ptr<Sctx> context,
                           HTTPHOST* peer) {
  SocketRef socket = openSocket_internal(name, port, mode, timeout);
  const char* kind = context ? "Secure" : "Non-secure";
  if (socket && context) {
    socket->context = std::move(context);
    const SslBinding bind = ssl_binding();
    const int bound = bind != nullptr ? bind(*socket, peer) : socket_status::no_context;
    if (bound != 0) {
      sock_status = bound;
      if (socket->secure) socket->secure->set_shutdown(2);
      freeSocket(*socket);
      socket = nullptr;
    }
  }
  if (socket)
    Z_logmsg(log_continue, 4, "%s Socket %x(%.*s:%d) opened\n", kind, id_of(socket.get()),
             static_cast<int>(name.size()), name.data(), port);
  else
    Z_logmsg(log_continue, 4, "%s Socket (%.*s:%d) not opened\n", kind, static_cast<int>(name.size()),
             name.data(), port);
  return socket;
}

SocketRef initializeServerSocket(STR name_text, int port, int backlog, std::shared_ptr<Sctx> context) {
  sock_status = 0;
  const std::string name(name_text);
  std::uint32_t address = 0;  // any
  std::string host_name = name;
  if (!name.empty()) {
    const std::optional<std::uint32_t> found = address_of(name, "Socket error in initializeServerSocket 1.2");
    if (!found) return nullptr;
    address = *found;
  } else {
    host_name = os::this_host_name();
  }
  SocketRef socket = new_stream_socket("Socket error in initializeServerSocket 2");
  if (!socket) return nullptr;
  const std::uint16_t listen_port = static_cast<std::uint16_t>(port > 0 ? port : default_port);
  const os::Result bound = os::bind_to(socket->fd, {address, listen_port});
  if (!bound.ok()) {
    fail_errno(bound.error, "Socket error in initializeServerSocket 5");
    return nullptr;
  }
  if (!fill_local_end(*socket, "Socket error in initializeServerSocket 6")) return nullptr;
  const os::Result listening = os::listen_on(socket->fd, backlog);
  const os::Result nonblocking = listening.ok() ? os::set_blocking(socket->fd, false) : listening;
  if (!nonblocking.ok()) {
    fail_errno(nonblocking.error, "Socket error in initializeServerSocket 7");
    return nullptr;
  }
  socket->blocking = true;
  socket->state = SocketState::open;
  socket->context = std::move(context);
  socket->local_name = host_name.substr(0, 127);
  return socket;
}

SocketRef acceptConnection(SOCKOBJ& server, int mode, int timeout, std::string& peer_address,
                           std::string& peer_name) {
  sock_status = 0;
  apply_mode(server, mode);
  if (wait_ready(server.fd, false, server.blocking, timeout, "acceptConnection 2.1",
                 "Socket error in acceptConnection 2.0") != 0)
    return nullptr;
  os::Endpoint peer;
  const os::Result accepted = os::accept_from(server.fd, peer);
  if (!accepted.ok()) {
    fail_errno(accepted.error, "Socket error in acceptConnection 2");
    return nullptr;
  }
  SocketRef socket = newSocket();
  socket->fd = static_cast<int>(accepted.value);
  if (initSock(*socket) != 0) return nullptr;
  const os::Result nonblocking = os::set_blocking(socket->fd, false);
  if (!nonblocking.ok()) {
    fail_errno(nonblocking.error, "Socket error in acceptConnection 1");
    return nullptr;
  }
  socket->blocking = true;
  socket->state = SocketState::open;
  socket->server_side = true;
  socket->context = server.context;
  socket->handshake_timeout = handshake_limit(server.blocking, timeout);
  if (!take_default_map(*socket)) {
    fail(socket_status::no_map, "Socket error in acceptConnection");
    freeSocket(*socket);
    return nullptr;
  }
  socket->local_port = server.local_port;
  socket->local_name = server.local_name;
  socket->local_address = server.local_address;
  socket->peer_port = peer.port;
  socket->peer_address = os::address_text(peer.address);
  socket->peer_name = os::name_of_address(peer.address).value_or("").substr(0, 127);
  if (socket->context) {
    const SslBinding bind = ssl_binding();
    const int bound = bind != nullptr ? bind(*socket, nullptr) : socket_status::no_context;
    if (bound != 0) {
      Z_logmsg(log_continue, 2, "SSL binding error in acceptConnection()\n");
      sock_status = bound;
      if (socket->secure) socket->secure->set_shutdown(2);
      freeSocket(*socket);
      return nullptr;
    }
    Z_logmsg(log_continue, 4, "SSL binding successful in acceptConnection()\n");
  }
  peer_address = socket->peer_address;
  peer_name = socket->peer_name;
  return socket;
}

namespace {

// One read into `into`: the count, or -1 with `sock_status` set.
long read_once(SOCKOBJ& socket, std::span<char> into, int timeout) {
  for (;;) {
    // Bytes the secure layer holds come without waiting on the socket.
    const bool held = socket.secure && socket.secure->pending() > 0;
    if (socket.blocking && !held) {
      if (wait_ready(socket.fd, false, true, timeout, "readSocket 1", "Socket error in readSocket 2") != 0)
        return -1;
    }
    if (socket.secure) {
      int status = 0;
      bool again = false;
      const long count = socket.secure->read(into, status, again);
      if (count >= 0) return count;
      if (again && socket.blocking) continue;
      return fail(again ? socket_status::would_block : status, "Secure Socket error in readSocket 4");
    }
    const os::Result got = os::receive_some(socket.fd, into);
    if (got.ok()) return static_cast<long>(got.value);
    if (socket_error_code(got.error) == socket_status::would_block && socket.blocking) continue;
    return fail_errno(got.error, "Socket error in readSocket 4");
  }
}

}  // namespace

long read_socket_bytes(SOCKOBJ& socket, std::span<char> into, int timeout, int mode) {
  sock_status = 0;
  apply_mode(socket, mode);
  const long count = read_once(socket, into, timeout);
  if (count == 0) fail(socket_status::shut_down, "readSocket 2");
  if (count <= 0) {
    mark_secure_failure(socket);
    return 0;
  }
  Z_logmsg(log_continue, 5, "Socket %x: %d chars read\n", id_of(&socket), count);
  return count;
}

bool socket_maps_input(const SOCKOBJ& socket) { return NLSon != 0 && socket.inbound != nullptr; }

long readSocket(SOCKOBJ& socket, std::string& buffer, long max, int timeout, int mode) {
  // One read never gives more than the socket holds, so a huge size asked for is not made room for.
  constexpr long largest_read = 16L << 20;
  const std::size_t size = static_cast<std::size_t>(max >= 1                    ? std::min(max, largest_read)
                                                    : socket.receive_buffer > 0 ? socket.receive_buffer
                                                                                : fallback_buffer);
  const std::size_t start = buffer.size();
  buffer.resize(start + size);
  const long count = read_socket_bytes(socket, std::span<char>(buffer.data() + start, size), timeout, mode);
  buffer.resize(start + static_cast<std::size_t>(count));
  if (count == 0 || !socket_maps_input(socket)) return count;
  std::string mapped;
  if (NLSSTRmap(STR(buffer).substr(start), socket.inbound, map_mode::every_byte, mapped) != map_ok) {
    buffer.resize(start);
    fail(socket_status::no_map, "Socket error in readSocket 5");
    mark_secure_failure(socket);
    return 0;
  }
  buffer.replace(start, std::string::npos, mapped);
  return static_cast<long>(mapped.size());
}

long writeSocket(SOCKOBJ& socket, STR data, int timeout, int mode) {
  sock_status = 0;
  apply_mode(socket, mode);
  std::string mapped;
  if (NLSon != 0 && socket.outbound != nullptr) {
    if (NLSSTRmap(data, socket.outbound, map_mode::every_byte, mapped) != map_ok) {
      fail(socket_status::no_map, "Socket error in writeSocket 3");
      return 0;
    }
    data = mapped;
  }
  long count = -1;
  for (;;) {
    if (socket.blocking) {
      if (wait_ready(socket.fd, true, true, timeout, "writeSocket 1", "Socket error in writeSocket 2") != 0)
        break;
    }
    if (socket.secure) {
      int status = 0;
      bool again = false;
      count = socket.secure->write(std::span<const char>(data.data(), data.size()), status, again);
      if (count < 0 && again && socket.blocking) continue;
      if (count < 0) fail(again ? socket_status::would_block : status, "Secure writeSocket 2");
      break;
    }
    const os::Result sent = os::send_some(socket.fd, std::span<const char>(data.data(), data.size()));
    if (sent.ok()) {
      count = static_cast<long>(sent.value);
      break;
    }
    if (socket_error_code(sent.error) == socket_status::would_block && socket.blocking) continue;
    count = fail_errno(sent.error, "writeSocket 2");
    break;
  }
  if (count == 0 && !data.empty()) fail(socket_status::shut_down, "writeSocket 3");
  if (count <= 0) {
    mark_secure_failure(socket);
    return 0;
  }
  Z_logmsg(log_continue, 4, "Socket %x: %d chars sent\n", id_of(&socket), count);
  return count;
}

int setSocketOption(SOCKOBJ* socket, STR name, int value1, int value2) {
  sock_status = 0;
  if (name.empty()) return fail(socket_status::unknown_option, "Socket error in setSocketOption");
  return socket != nullptr ? set_live_option(*socket, name, value1, value2)
                           : set_default_option(name, value1, value2);
}

int getSocketOption(SOCKOBJ& socket, STR name, int& value1, int& value2) {
  sock_status = 0;
  value2 = 0;
  const auto report = [&name](int error) {
    sock_status = socket_error_code(error);
    Z_logmsg(log_continue, 2, "Socket error in getSocketOption: %s, %s\n", std::string(name),
             std::string(socket_error_text(sock_status)));
    return -1;
  };
  if (same_keyword(name, "LINGER")) {
    const os::Result got = os::get_linger(socket.fd, value1, value2);
    return got.ok() ? 0 : report(got.error);
  }
  std::optional<os::SocketOption> option;
  if (same_keyword(name, "TYPE")) option = os::SocketOption::type;
  if (same_keyword(name, "ERROR")) option = os::SocketOption::error;
  if (const LiveOption* row = live_option(name); row != nullptr) option = row->option;
  if (!option) {
    fail(socket_status::unknown_option, "Socket error in getSocketOption");
    return -1;
  }
  const os::Result got = os::get_option(socket.fd, *option);
  if (!got.ok()) return report(got.error);
  value1 = static_cast<int>(got.value);
  return 0;
}

int getSocketInformation(SOCKOBJ& socket, bool self, std::string& text) {
  sock_status = 0;
  os::Endpoint end;
  const os::Result got = self ? os::local_end(socket.fd, end) : os::peer_end(socket.fd, end);
  if (!got.ok()) return fail_errno(got.error, "Socket error in getSocketInformation");
  const char* state = socket.state == SocketState::open     ? "open"
                      : socket.state == SocketState::closed ? "closed"
                      : socket.state == SocketState::error  ? "error"
                                                            : "unknown";
  const char mark = static_cast<char>(0xFD);
  text = fmt::format("{}{}{}{}{}{}{}{}{}", state, mark, os::address_text(end.address), mark, end.port, mark,
                     socket.secure_flags != 0 ? "secure" : "non-secure", mark,
                     socket.blocking ? "blocking" : "nonblocking");
  if (NLSon != 0) {
    text += mark;
    text += socket.map_name;
  }
  return 0;
}

int setSocketMap(STR name) {
  sock_status = 0;
  MapPair pair;
  if (NLSon == 0 || name.empty() || NLSfindmap(name, pair) != 0) {
    sock_status = socket_status::no_map;
    Z_logmsg(log_continue, 2, "Findmap failed in setSocketMap 7: %s\n",
             std::string(socket_error_text(sock_status)));
    return -1;
  }
  default_socket_map = std::string(name.substr(0, 63));
  return 0;
}

int getSocketMap(const SOCKOBJ* socket, std::string& name) {
  sock_status = 0;
  if (NLSon == 0) return fail(socket_status::no_map, "Socket error in getSocketMap");
  name = socket != nullptr ? socket->map_name : socket_map_name();
  return 0;
}

void freeSocket(SOCKOBJ& socket) {
  if (socket.references <= 0) return;
  if (--socket.references == 0) close_connection(socket);
}

void destroySocket(SOCKOBJ* socket) {
  if (socket == nullptr) return;
  Z_logmsg(log_continue, 6, "in destroySocket(): socket %x refs=%d\n", id_of(socket), socket->references);
  freeSocket(*socket);
}

SocketRef initSocket(int handle, std::shared_ptr<Sctx> context, STR peer_name, bool server_side) {
  SocketRef socket = newSocket();
  socket->fd = handle;
  socket->peer_name = std::string(peer_name.substr(0, 127));
  socket->peer_port = 100;
  socket->server_side = server_side;
  socket->secure_flags = 1;
  socket->linger_time = 120;
  socket->context = std::move(context);
  (void)os::set_blocking(handle, false);
  const auto system_size = [handle](os::SocketOption option) {
    const os::Result size = os::get_option(handle, option);
    return size.ok() ? static_cast<int>(size.value) : fallback_buffer;
  };
  socket->send_buffer = system_size(os::SocketOption::send_buffer);
  socket->receive_buffer = system_size(os::SocketOption::receive_buffer);
  return socket;
}

SOCKOBJ* socket_of(const VAR& value) {
  if (value.type() != VarType::socket || value.handle_closed()) return nullptr;
  return dynamic_cast<SOCKOBJ*>(value.handle().get());
}

}  // namespace kestrune
