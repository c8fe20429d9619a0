#pragma once
// The seam where sockets turn secure. The security services install a binder that puts a
// secure layer on a socket (the handshake, on the client or the server side as the socket
// says) and a reader of security-context variables. Without them there is no security
// context: every context operand is refused with status 101, and no socket is ever bound.

#include <cstddef>
#include <memory>
#include <span>

namespace kestrune {

class VAR;
class SOCKOBJ;
struct HTTPHOST;

/// A security context. Sockets and requests hold a reference to the one they were given, so
/// releasing the variable that held it leaves them a live context.
struct Sctx;

/// What a bound socket reads and writes through.
class SecureLayer {
 public:
  virtual ~SecureLayer() = default;
  /// Reads up to `buffer.size()` bytes: the count, 0 when the peer has closed, or -1 with the
  /// socket status in `status`. `again` is set when the read should be retried after a wait.
  virtual long read(std::span<char> buffer, int& status, bool& again) = 0;
  /// Writes the data: the count sent, 0 when the peer has closed, or -1 with `status`.
  virtual long write(std::span<const char> data, int& status, bool& again) = 0;
  /// The bytes the layer holds decrypted, which a read gives without waiting on the socket.
  virtual std::size_t pending() const = 0;
  /// Marks the connection as shut down (2 sent, 3 both ways) after a failed read or write, so
  /// that its end skips what a live connection needs.
  virtual void set_shutdown(int how) = 0;
  /// Ends the secure connection before the socket closes.
  virtual void shutdown() = 0;
};

/// Binds `socket` to its security context: a status of 0, or 101 to 105 (the socket status).
/// `peer` is the HTTP host record of a request's connection, or null.
using SslBinding = int (*)(SOCKOBJ& socket, HTTPHOST* peer);
void set_ssl_binding(SslBinding binding);
SslBinding ssl_binding();

/// The security context a variable holds, or null when it holds none.
using ContextReader = std::shared_ptr<Sctx> (*)(const VAR& value);
void set_context_reader(ContextReader reader);
/// The context of a context operand; null (status 101 for the callers) for anything else.
std::shared_ptr<Sctx> security_context_of(const VAR& value);

}  // namespace kestrune
