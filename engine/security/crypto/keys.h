#pragma once
// New key pairs and certificate requests. Private keys are written as encrypted PKCS#8 (triple
// DES in CBC mode, a random salt, 2048 iterations), public keys as SubjectPublicKeyInfo.

#include <string>

#include "base/str.h"

namespace kestrune {

/// What generateKey makes: with key location 1 the two keys as texts.
struct KeyPair {
  std::string private_key, public_key;
};

/// The status of generateKey. With `key_location` 2 the two names are the files written (the
/// private key's with mode 0600); with 1 `made` receives the keys.
int generateKeyPair(STR private_name, STR public_name, int format, int key_location, int algorithm,
                    int key_length, STR pass_phrase, STR parameter_file, KeyPair& made);

/// The status of createCertRequest.
int createCertReq(STR key, int format, int key_location, int algorithm, int digest, STR pass_phrase,
                  STR subject, STR output_file, int output_format);

}  // namespace kestrune
