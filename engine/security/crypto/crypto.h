#pragma once
// The cryptographic functions of the language: Base64 encoding, symmetric encryption with the
// salted header of OpenSSL's command-line format (or the system's own magic), message digests,
// and RSA and DSA signatures with their verification. Data come from a value or a file
// (location 1 or 2), results go to a value or (encode, encrypt) a file. No key, IV or salt is
// ever written to the protocol log.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The statuses as encode, encrypt, digest and signature give them. `result` names the output
/// file for a result location 2 and receives the bytes for 1 (left as it was on failure).
int encodeData(STR algorithm, int action, STR data, int data_location, std::string& result,
               int result_location);
int encryptData(STR algorithm, int action, STR data, int data_location, STR key, int key_location,
                int key_action, STR salt, STR iv, std::string& result, int result_location);
int digestOrSign(STR algorithm, int action, STR data, int data_location, STR key, int key_location,
                 int key_format, STR pass_phrase, STR signature, std::string& result);

/// `size` bytes, zero-filled, then the hexadecimal digits of `text` (two a byte, high first);
/// nullopt for more than 2 x `size` digits or a character that is no hexadecimal digit.
std::optional<std::string> hexToBytes(STR text, std::size_t size);

}  // namespace kestrune
