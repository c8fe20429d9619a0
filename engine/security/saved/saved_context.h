#pragma once
// The saved form of a security context: the plain record (little-endian fields, in the order
// of docs/file-formats.md), its private keys encrypted on their own as PKCS#8, and the whole
// encrypted with triple DES under a key text derived from the pass phrase (`passPhraseHash`).

#include <string>

#include "base/str.h"

namespace kestrune {

struct Sctx;

/// The 22-character key text of a pass phrase.
std::string passPhraseHash(STR pass_phrase);
/// The pass phrase that the private keys inside a record are encrypted with: the installation's
/// SCTXKEYPHRASE, or its default when that is empty or no installation is attached.
std::string record_key_pass_phrase();

/// The encrypted record of `context` under `pass_phrase`: 0 and the record, or 3 when it
/// cannot be made. A new random salt every time.
int encodeSctxRecord(const Sctx& context, STR pass_phrase, std::string& record);
/// 0 and a new context (one reference) from an encrypted record; 2 a wrong pass phrase, 3 a
/// damaged record or a private key that cannot be decrypted, 4 a malformed record or no memory.
int decodeSctxRecord(Sctx*& out, STR pass_phrase, STR record);

}  // namespace kestrune
