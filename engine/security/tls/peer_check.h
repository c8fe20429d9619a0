#pragma once
// The checks around a handshake that a context's rules ask for: the verification callback of
// every certificate of the peer's chain, the context's revocation lists, and the names of the
// peer's certificate after the handshake.
//
// Strict strength refuses a chain OpenSSL cannot verify; generous accepts a self-signed or
// untrusted one, never an expired or revoked one. After the handshake a side with a PeerName
// rule wants one of its trusted names (SQL LIKE patterns) in the certificate's alternative
// names or its common name. A strict client without such a rule wants the name it dialled in
// the certificate, as any TLS client does; generous clients and servers accept any name then.

#include <string>

#include "base/str.h"
#include "security/context/context.h"
#include "security/crypto/certificates.h"

struct ssl_st;
struct x509_store_ctx_st;

namespace kestrune {

class SOCKOBJ;

/// What the callbacks of one connection find through its SSL object: the socket, and the name
/// and port the client dialled (the tunnel's target behind a proxy).
struct TlsLink {
  SOCKOBJ* socket = nullptr;
  std::string dialled_name;
  int dialled_port = 0;
  std::string peer_key() const { return dialled_name + ":" + std::to_string(dialled_port); }
  // The client's session: held back until the server has passed its checks.
  bool peer_checked = false;
  struct ssl_session_st* held_session = nullptr;
};

/// The application-data index of every SSL object that carries its `TlsLink`, taken once.
int tls_link_index();
/// The link of an SSL object, or null.
TlsLink* tls_link_of(const ssl_st* ssl);

/// The strength of a side's first VerificationStrength rule; strict without one.
int verifyStrength(const Sctx& context, bool server);
/// The verification callback given to `SSL_CTX_set_verify`.
int sslVerifyCallback(int ok, x509_store_ctx_st* store_context);
/// The revocation checks of the current certificate against the context's CRL store: `ok`
/// when it passes, else 0 with the reason set in the store context.
int checkCrl(int ok, x509_store_st* store, x509_store_ctx_st* store_context);
/// Whether the peer of a finished handshake passes the side's rules: 1 or 0. `server` 1 checks
/// a client against the server rules, 0 a server against the client rules.
int peerNameCheck(ssl_st* ssl, const Sctx& context, int server);
/// Whether a certificate name matches a trusted name, an SQL LIKE pattern ("%", "_", "\\"
/// escaping). A name that holds a NUL byte never matches.
bool matchTrustedName(STR value, const std::string& trusted);
/// Builds the context's CRL store from its CRL entries; the number of files not loaded.
int loadCrls(Sctx& context, const CertPath& where);

}  // namespace kestrune
