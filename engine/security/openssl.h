#pragma once
// OpenSSL, bound while the process runs. Nothing of OpenSSL is mapped until a security
// function first needs it: libcrypto.so.3 is opened then, and libssl.so.3 after it, their
// symbols kept to themselves, and each function is looked up by its name on its first call.
//
// Every OpenSSL function the engine calls has a forwarder in `kestrune::openssl` of the same
// name, typed from the OpenSSL headers: code calls `openssl::EVP_MD_fetch(...)` as if the
// library were linked. A forwarder that cannot be bound (the library or the function is
// missing) writes one line at level 2 of the protocol log and gives its fallback: -1, null, an
// empty text, or nothing. A failed look-up is tried again, and logged again, at the next call;
// a bound one costs one test and one indirect call. The forwarders are hidden: no other library
// of the process can bind to them.

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <type_traits>

namespace kestrune {

/// The two libraries of the binding.
enum class OpensslLibrary { crypto, ssl };

/// What a forwarder gives when its function cannot be bound.
enum class Fallback { minus_one, null, empty_text, nothing };

/// The address of the named function: `crypto_lib_fn` in the crypto library, `ssl_lib_fn` in
/// the SSL library (the crypto library is always loaded first). Null, with its line in the
/// protocol log, when a library cannot be loaded or lacks the function.
void* crypto_lib_fn(const char* name);
void* ssl_lib_fn(const char* name);

/// For tests: the file names the two libraries are loaded by from now on (a library already
/// loaded stays); empty names restore libcrypto.so.3 and libssl.so.3.
void set_openssl_library_names(const std::string& crypto, const std::string& ssl);
/// For tests: forgets the loaded libraries and every bound function, so that the next call
/// loads again under the names set.
void forget_openssl_bindings();
/// True once a library of the binding has been loaded in this process.
bool openssl_loaded();

/// The pass-phrase callback of every PEM read: it gives none, so that OpenSSL never asks at the
/// terminal for the phrase of an encrypted key it meets.
int no_pass_phrase(char* buffer, int size, int rwflag, void* user);

/// Sets OpenSSL up once per process: its initialisation, and the default and legacy providers
/// (the legacy one keeps single DES, RC2, RC4, Blowfish and CAST). Later calls do nothing.
void ssl_init_once();

namespace openssl_detail {

// One generation per `forget_openssl_bindings`, so that bound pointers can be dropped without
// a registry of every forwarder.
extern unsigned binding_generation;

template <typename F, OpensslLibrary Library, Fallback Kind>
struct Forwarder;

template <typename R, typename... A, OpensslLibrary Library, Fallback Kind>
struct Forwarder<R (*)(A...), Library, Kind> {
  using Function = R (*)(A...);
  const char* name;
  mutable Function bound = nullptr;
  mutable unsigned generation = 0;

  R operator()(A... args) const {
    if (bound && generation == binding_generation) return bound(args...);
    void* address = Library == OpensslLibrary::ssl ? ssl_lib_fn(name) : crypto_lib_fn(name);
    bound = reinterpret_cast<Function>(address);
    generation = binding_generation;
    if (bound) return bound(args...);
    return fallback();
  }

  static R fallback() {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (Kind == Fallback::empty_text) {
      static char empty[1] = {0};  // never written to
      return empty;
    } else if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else if constexpr (Kind == Fallback::null) {
      return R{};
    } else {
      return static_cast<R>(-1);
    }
  }
};

}  // namespace openssl_detail

}  // namespace kestrune

#define KE_OPENSSL_FORWARD(library, fallback, name)                                                          \
  inline const ::kestrune::openssl_detail::Forwarder<decltype(&::name), ::kestrune::OpensslLibrary::library, \
                                                     ::kestrune::Fallback::fallback>                         \
      name{#name};

// Hidden, so that no other library of the process binds to the forwarders.
#pragma GCC visibility push(hidden)
namespace kestrune::openssl {
#include "security/openssl_functions.inc"
#include "security/tls_functions.inc"
}  // namespace kestrune::openssl
#pragma GCC visibility pop

#undef KE_OPENSSL_FORWARD
