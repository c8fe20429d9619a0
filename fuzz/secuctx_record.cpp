// Saved security context records as &SECUCTX& holds them. The first byte picks the form of the
// rest: 0 the plain record, encrypted here under a fixed pass phrase and then decoded, so that
// every field of the reader is reached; 1 the stored text itself, decoded as it stands. A decoded
// context must encode again and decode to the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "security/context/context.h"
#include "security/crypto/crypto.h"
#include "security/saved/saved_context.h"

using namespace kestrune;

namespace {

constexpr std::string_view pass_phrase = "fuzz phrase";

const std::string& key_text() {
  static const std::string hash = passPhraseHash(pass_phrase);
  return hash;
}

}  // namespace

// What libcrypto keeps for the process until it ends (as the security tests do).
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

// OpenSSL fills its caches (providers, algorithms, names) at the first use of each and keeps
// them for the process: one record of every kind of field is made and read before the inputs
// come, so that those allocations are not taken for the inputs' leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Sctx* context = nullptr;
  if (createSctx(context, "TLSv1") != 0) std::abort();
  context->ciphers = "HIGH";
  context->random_file = "/seed";
  std::string record;
  Sctx* back = nullptr;
  if (encodeSctxRecord(*context, pass_phrase, record) != 0 ||
      decodeSctxRecord(back, pass_phrase, record) != 0)
    std::abort();
  freeSctx(back);
  (void)decodeSctxRecord(back, "wrong", record);
  (void)decodeSctxRecord(back, pass_phrase, "damaged");
  freeSctx(context);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 16)) return -1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string record(rest);
  if (data[0] == 0) {
    record.clear();
    if (encryptData("des3", 2, rest, 1, key_text(), 1, 2, "", "", record, 1) != 0) std::abort();
  } else if (data[0] != 1) {
    return -1;
  }
  Sctx* context = nullptr;
  const int status = decodeSctxRecord(context, pass_phrase, record);
  if ((status == 0) != (context != nullptr)) std::abort();
  if (status == 0) {
    std::string again;
    Sctx* back = nullptr;
    if (encodeSctxRecord(*context, pass_phrase, again) != 0 ||
        decodeSctxRecord(back, pass_phrase, again) != 0 || printSctx(*back) != printSctx(*context))
      std::abort();
    freeSctx(back);
    freeSctx(context);
  }
  return 0;
}
