#pragma once
// Security contexts: what the SSL layer needs to secure a connection (the protocol, the own
// certificates and private key, the trusted CA certificates and revocation lists, the cipher
// list, the chain depths, the random seed file and each side's authentication rules). A
// variable of type 16 holds one counted reference to a context; the last reference to go
// clears and frees it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"

struct evp_pkey_st;
struct x509_store_st;
struct ssl_ctx_st;

namespace kestrune {

/// Protocol numbers of a context.
enum : std::int16_t { protocol_sslv2 = 1, protocol_sslv3 = 2, protocol_tlsv1 = 3 };
/// Certificate formats, wherever a format number is taken.
enum : int { format_pem = 1, format_der = 2 };

/// A certificate, CA certificate or revocation list file of a context: the path made absolute
/// when it was added, and its format.
struct SctxFile {
  std::string path;
  int format = format_pem;
};

/// Rule kinds and their values.
enum class RuleKind : int { verification_strength = 1, peer_name = 2, certificate_path = 3 };
enum : int { strength_strict = 1, strength_generous = 2 };
enum : int { cert_path_default = 1, cert_path_relative = 2, cert_path_path = 3, cert_path_env = 4 };

/// An authentication rule of one side. A side holds at most one of each kind.
struct SctxRule {
  RuleKind kind = RuleKind::verification_strength;
  int value = 0;
  std::string text;                // CertificatePath: the directory (PATH) or variable name (ENV)
  std::vector<std::string> names;  // PeerName: the trusted peer names, in the order given
};

/// Owners of the OpenSSL objects a context holds.
struct PkeyFree {
  void operator()(evp_pkey_st* key) const;
};
struct StoreFree {
  void operator()(x509_store_st* store) const;
};
using OwnedPkey = std::unique_ptr<evp_pkey_st, PkeyFree>;

struct Sctx {
  std::string key;  // the context's identity: "<time>-<pid>" at creation, the saved name after a save or load
  std::int32_t time = 0;
  // Numbers each context created in this process from 1; 0 for one loaded from a save, so that
  // the loads of one save share what is cached for it.
  std::uint64_t serial = 0;
  std::int16_t protocol = 0;
  std::int16_t client_auth = 0;
  std::int16_t server_depth = 0;
  std::int16_t client_depth = 0;
  std::int32_t references = 0;
  OwnedPkey rsa_key, dsa_key;  // one of them at a time
  std::vector<SctxFile> rsa_certs, dsa_certs, ca_certs, crls;
  std::vector<SctxRule> server_rules, client_rules;  // the newest rule first
  std::optional<std::string> ciphers;
  std::optional<std::string> random_file;
  std::unique_ptr<x509_store_st, StoreFree> crl_store;
};

/// Sides of a context.
enum : int { side_server = 1, side_client = 2 };

/// A new context with one reference; null, with its line in the protocol log, when memory is short.
Sctx* newSctx();
/// 0 and the new context in `out`; 1 no memory; 2 a version text that is not known (empty or
/// "SSLv3", "TLSv1", "SSLv2", in any case).
int createSctx(Sctx*& out, STR version);
/// The protocol a version text names, or 0 when it names none.
std::int16_t protocol_of_version(STR version);
/// Drops one reference; the last one clears and frees the context.
void freeSctx(Sctx* context);
/// Adds one reference.
void holdSctx(Sctx* context);
/// Frees everything the context holds and zeroes it, its reference count included. 1 for null.
int clearSctx(Sctx* context);
/// As clearSctx, but the protocol, both private keys, the random file and the reference count stay.
int resetSctx(Sctx* context);
/// The process's default context: this system never sets one.
inline Sctx* default_sctx() { return nullptr; }

/// The settings: statuses as the built-in functions give them (a depth beyond 16 bits is
/// refused as a negative one is).
int addSctxRule(Sctx& context, int side, STR rule, STR value);
int setSctxCiphers(Sctx& context, STR ciphers);
std::string getSctxCiphers(const Sctx& context);
int setSctxClientAuth(Sctx& context, int option);
int setSctxDepth(Sctx& context, int depth, int side);
/// The printable settings: items each ended by a field mark.
std::string printSctx(const Sctx& context);

/// The rule of `kind` in a side's list, or null.
const SctxRule* find_rule(const std::vector<SctxRule>& rules, RuleKind kind);

/// A variable of type 16 holding a reference of its own to `context` (one is added).
void store_sctx(VAR& out, Sctx* context);
/// The context a variable holds, or null for any other value.
Sctx* sctx_of(const VAR& value);

}  // namespace kestrune
