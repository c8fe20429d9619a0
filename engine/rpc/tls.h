#pragma once
// TLS on the RPC library's connections (TLS 1.2 or newer). libssl is loaded at the first TLS
// connection of the process, so a process that never asks for one maps none of it.
//
// A client verifies the server against `<shared>/pelrpc/trusted.pem` when that file exists, else
// against the system's store, and checks the host name as written (a DNS name or an IP address
// of the certificate). A server presents `<shared>/pelrpc/zenetd.pem` (its certificate chain)
// with the key `<shared>/pelrpc/zenetd.key`, which must be readable by its owner only.
//
// The socket of a session is non-blocking; every wait goes through the engine's wait, so
// signals run meanwhile.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

class TlsSession;
struct TlsSessionDeleter {
  void operator()(TlsSession* session) const;
};
using TlsSessionPtr = std::unique_ptr<TlsSession, TlsSessionDeleter>;

/// The time a handshake may take.
inline constexpr int tls_handshake_ms = 30000;

/// Sets up TLS as the client on the connected socket `fd`, verifying the server as `host`. 0, or
/// 81004 with the reason in `reason`; nothing of the caller's has been sent then.
[[nodiscard]] int tls_connect(int fd, const std::string& host, TlsSessionPtr& session, std::string& reason);

/// The server's certificate and key, loaded once for the process (a server loads them before it
/// serves, so that a fault shows at start-up). 0, or 81004 with the reason: a file missing or
/// unreadable, a key readable by group or others, a key that does not match the certificate.
[[nodiscard]] int tls_load_server_identity(std::string& reason);
/// Sets up TLS as the server on the accepted socket `fd`. 0, or 81004 with the reason.
[[nodiscard]] int tls_accept(int fd, TlsSessionPtr& session, std::string& reason);

/// What a read came to: bytes, or one of these.
inline constexpr long tls_closed = 0;
inline constexpr long tls_would_block = -1;
inline constexpr long tls_failed = -2;
/// Reads what the session has, without waiting.
[[nodiscard]] long tls_read(TlsSession& session, std::span<char> buffer);
/// Writes all of `data`, waiting as needed. False when the connection failed.
[[nodiscard]] bool tls_write_all(TlsSession& session, std::string_view data);

/// True once this process has loaded libssl.
bool tls_library_loaded();
/// For tests: the file name libssl is loaded by (empty: libssl.so.3), before its first load.
void set_tls_library_name(const std::string& name);

}  // namespace kestrune
