#pragma once
// The certificate tools that run the installation's openssl program (<home>/bin/openssl):
// printing a certificate as text and signing a certificate request. The signing key's pass
// phrase reaches the program through a variable of its own environment only, never its command
// line nor this process's environment. Also setRandomSeed, which makes new seed files.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct Sctx;

/// The status of analyzeCertificate; `text` receives the certificate's text on 0.
int analyzeCert(STR certificate, int format, std::string& text);
/// The status of createCertificate.
int createCert(int act, STR request, STR key, STR pass_phrase, STR ca_certificate, int days, STR extensions,
               STR certificate_out);
/// The extension lines of the configuration file of a CA-signed certificate: nullopt when an
/// entry is refused (nothing is to be written then).
std::optional<std::string> writeCertExtensions(int act, STR extensions);
/// The status of setRandomSeed.
int seedRandom(STR input_files, STR output_file, int length, Sctx* context);

}  // namespace kestrune
