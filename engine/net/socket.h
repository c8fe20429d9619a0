#pragma once
// The socket layer: IPv4 stream sockets held by socket variables (type 15), opened with a
// bounded connect, listening and accepting, read and written with a time-out and a blocking
// mode, passed through an NLS map, bound to a secure layer when a security context is given,
// with options and a text of information. Every operation sets `sock_status`, 0 first, and
// writes its failure to the protocol log at level 2.
//
// The descriptor itself never blocks: a socket in blocking mode waits through the engine's
// wait, so that engine signals run during a long connect, accept, read or write; a socket in
// non-blocking mode does not wait (a connect or accept waits one millisecond).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "net/secure_layer.h"
#include "net/socket_status.h"
#include "nls/map.h"

namespace kestrune {

enum class SocketState : std::uint8_t { unknown = 0, open = 1, closed = 2, error = 3 };

/// The object behind socket variables. Its reference count counts the variables (and host
/// records) that have not closed it; at zero the connection ends (`freeSocket`). The memory
/// lives while anything points at it, closed variables included.
class SOCKOBJ : public VarHandle {
 public:
  SOCKOBJ() = default;
  ~SOCKOBJ() override;
  SOCKOBJ(const SOCKOBJ&) = delete;
  SOCKOBJ& operator=(const SOCKOBJ&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;

  int fd = -1;
  std::string local_name;
  std::string local_address;
  unsigned local_port = 0;
  std::string peer_name;
  std::string peer_address;
  unsigned peer_port = 0;
  // The options last set.
  int debug = 0;
  int reuse_address = 0;
  int keep_alive = 0;
  int dont_route = 0;
  int linger_on = 0;
  int oob_inline = 0;
  int linger_time = 0;
  bool blocking = false;
  int secure_flags = 0;  // 1 wrapped by initSocket, 2 bound to a secure layer
  bool server_side = false;
  int send_buffer = 0;
  int receive_buffer = 0;  // also the size of a read asked for with no size
  // How long a secure handshake may wait for its peer, in milliseconds (-1: no limit): the
  // time-out of the open or accept that made the socket.
  int handshake_timeout = -1;
  SocketState state = SocketState::unknown;
  mutable int references = 1;
  const nls_map* inbound = nullptr;
  const nls_map* outbound = nullptr;
  std::string map_name;
  std::unique_ptr<SecureLayer> secure;
  std::shared_ptr<Sctx> context;
};

using SocketRef = std::shared_ptr<SOCKOBJ>;

/// The configuration's default socket map; "NONE" is no map.
extern std::string NLSdefsockmap;

SocketRef newSocket();
/// Sets REUSEADDR, the rows of the default option table that are set, and the buffer sizes not
/// yet known. -1 on failure.
int initSock(SOCKOBJ& socket);

/// A connected client socket, or null. `mode` 1 blocking, 2 non-blocking; `timeout` in
/// milliseconds (below 1 with blocking: the connect waits as long as the system lets it).
SocketRef openSocket_internal(STR name, int port, int mode, int timeout);
/// `openSocket_internal`, then with a context the secure binding; `peer` is the HTTP host
/// record a request connects for, or null.
SocketRef openClientSocket(STR name, int port, int mode, int timeout, std::shared_ptr<Sctx> context,
                           HTTPHOST* peer);
/// A listening socket, or null. An empty name listens on every address.
SocketRef initializeServerSocket(STR name, int port, int backlog, std::shared_ptr<Sctx> context);
/// A new connected socket from a listening one, with the peer's address and name; or null.
SocketRef acceptConnection(SOCKOBJ& server, int mode, int timeout, std::string& peer_address,
                           std::string& peer_name);

/// Appends what one read gives (at most `max` bytes; the receive buffer size when `max` is
/// below 1) to `buffer`, mapped through the socket's inbound map. Returns the bytes added; 0 on
/// failure, with `sock_status` (14 when the peer has closed, 16 when the wait ran out).
long readSocket(SOCKOBJ& socket, std::string& buffer, long max, int timeout, int mode);
/// One read of at most `into.size()` bytes into `into`, unmapped: the count, or 0 with
/// `sock_status`. For readers that hand the bytes on whole; `readSocket` maps them.
long read_socket_bytes(SOCKOBJ& socket, std::span<char> into, int timeout, int mode);
/// Whether reads of the socket pass through an NLS map.
bool socket_maps_input(const SOCKOBJ& socket);
/// One send of `data` (mapped through the outbound map): the bytes sent, which may be fewer;
/// 0 on failure, with `sock_status`.
long writeSocket(SOCKOBJ& socket, STR data, int timeout, int mode);

/// Sets an option on a live socket, or with none a row of the default option table. 0 or -1.
int setSocketOption(SOCKOBJ* socket, STR name, int value1, int value2);
/// Reads an option (LINGER gives its on/off value and its time). 0 or -1.
int getSocketOption(SOCKOBJ& socket, STR name, int& value1, int& value2);
/// The information text of the local end (`self`) or the peer's. 0 or -1.
int getSocketInformation(SOCKOBJ& socket, bool self, std::string& text);
/// Names the map of sockets opened or accepted later. 0 or -1 (41).
int setSocketMap(STR name);
/// The socket's map name, or with none the default socket map name. 0 or -1 (41).
int getSocketMap(const SOCKOBJ* socket, std::string& name);

/// Drops one reference; the last ends the connection and closes the descriptor.
void freeSocket(SOCKOBJ& socket);
/// `freeSocket` of a socket that may be null.
void destroySocket(SOCKOBJ* socket);

/// Wraps a connected descriptor made elsewhere; the socket owns it from now on.
SocketRef initSocket(int handle, std::shared_ptr<Sctx> context, STR peer_name, bool server_side);

/// The socket a variable holds, or null when it holds none or has closed it.
SOCKOBJ* socket_of(const VAR& value);

}  // namespace kestrune
