#pragma once
// A server's TLS identity for tests: a self-signed P-256 certificate for "localhost" and
// 127.0.0.1 and its key, made by the openssl program.

#include <string>

namespace kestrune::testing {

/// Writes `<directory>/<name>.pem` and `<name>.key` (mode 0600). False when openssl fails.
bool make_tls_identity(const std::string& directory, const std::string& name,
                       const std::string& subject_names = "DNS:localhost,IP:127.0.0.1");

}  // namespace kestrune::testing
