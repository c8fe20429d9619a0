#pragma once
// Certificates and private keys of a context: certificate files added by reference and checked
// once when they are added, certificate paths resolved by a side's CertificatePath rule, and
// encrypted PKCS#8 private keys read into the context.

#include <optional>
#include <string>

#include "base/str.h"
#include "security/context/context.h"

namespace kestrune {

/// Key algorithms, wherever an algorithm number is taken.
enum : int { algorithm_rsa = 1, algorithm_dsa = 2 };
/// What an added certificate file is used as.
enum : int { used_as_own = 1, used_as_ca = 2, used_as_crl = 3 };

/// The absolute form of `path`: a relative path goes after the current directory and "/".
std::string getCertPath(STR path);

/// The certificate path kind of a side (server rules when `server`), and its directory: PATH
/// the rule's directory, ENV the value of the variable it names. Nullopt, with its line, when
/// that variable is not set.
struct CertPath {
  int kind = cert_path_default;
  std::string directory;
};
std::optional<CertPath> resolveCertPath(const Sctx& context, bool server);
/// The path to use for a stored path under a kind: DEFAULT the path, RELATIVE its last
/// component, PATH and ENV the directory, "/" and that component. Nullopt for another kind.
std::optional<std::string> applyCertPath(STR path, const CertPath& where);

/// The status of addCertificate: 0 added; 2 empty path or a file that fails its check; 3 bad
/// format; 4 bad algorithm; 5 bad usedAs.
int addSctxFile(Sctx& context, STR path, int used_as, int format, int algorithm);
/// Whether the file can be used for its purpose (`used_as`): 0, or -1 with its line.
int addCert(STR path, int format, const Sctx& context, int used_as);
/// Adds a CA file, or a hashed directory of them, to the certificate store of `ssl_context`.
int addCaLookup(ssl_ctx_st* ssl_context, int format, const std::string& path);

/// An encrypted PKCS#8 private key: `key` names a file for `key_location` 2, else holds the
/// key's bytes. Null, with its line, when it cannot be read or decrypted. The caller owns it.
OwnedPkey readPrivateKey(STR key, int format, int key_location, STR pass_phrase);
/// The status of setPrivateKey.
int setSctxPrivateKey(Sctx& context, STR key, int format, int key_location, STR pass_phrase, int validate);

/// Writes the OpenSSL errors queued into the protocol log (level 2) and empties the queue.
void log_openssl_errors();

}  // namespace kestrune
