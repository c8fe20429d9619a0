#pragma once
// Binding a connected socket to TLS by its security context: the SSL_CTX built for the context
// (or taken from the cache), the own certificate and key, the trust store and revocation lists,
// the tunnel through a proxy, the handshake as server or client within the socket's time-out,
// and the checks of the peer. A bound socket reads and writes through its SSL object.
//
// Both protocols of a context (SSLv3 and TLSv1) speak TLS 1.2 or 1.3; SSLv2 is refused. The
// library's security level stays: keys under 2048 bits and SHA-1 signatures are refused.

#include <string>

struct ssl_st;

namespace kestrune {

class SOCKOBJ;
struct HTTPHOST;

/// Makes `socket` a TLS connection by its context: 0, or -1 with `sock_status` 101 (before
/// the random seed is read), 102 (after it), 104 (the server refused) or 105 (the client
/// refused). `host` is the HTTP host record of a request, whose proxy flag asks for a tunnel
/// first; null for a socket of the socket functions. On failure the socket is as it was.
int SSLbinding(SOCKOBJ& socket, HTTPHOST* host);

/// Ends a connection's TLS before its SSL object is freed: both shutdown flags, then
/// `SSL_shutdown` while it gives 0, at most four times. The last result.
int sslShutdown(ssl_st* ssl);

/// The cipher of a connection: its name and algorithm bits into the outputs, its used bits
/// returned; "" and 0 without one.
int getCipherInfo(const ssl_st* ssl, std::string& name, int& algorithm_bits);

/// Installs the binder and the reader of context variables into the socket layer. Nothing is
/// loaded until a socket is first bound.
void install_secure_sockets();

}  // namespace kestrune
