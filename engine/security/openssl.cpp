// Loading the two OpenSSL libraries and looking their functions up. The handles are kept until
// the process ends; a library that failed to load is tried again by the next look-up.

#include "security/openssl.h"

#include <string>

#include "base/trace/protocol_log.h"
#include "os/process/dynamic_library.h"

namespace kestrune {

namespace openssl_detail {
unsigned binding_generation = 1;
}

namespace {

constexpr const char* crypto_default = "libcrypto.so.3";
constexpr const char* ssl_default = "libssl.so.3";

struct LoadedLibrary {
  std::string name;  // the file name it is loaded by, for the messages
  void* handle = nullptr;
};

struct Binding {
  std::string crypto_name = crypto_default;
  std::string ssl_name = ssl_default;
  LoadedLibrary crypto, ssl;
  bool initialised = false;
};

Binding& binding() {
  static Binding state;
  return state;
}

// Loads `library` under `name` unless it is loaded; false, with its line, when it cannot be.
bool load(LoadedLibrary& library, const std::string& name, const char* function) {
  if (library.handle) return true;
  library.name = name;
  std::string error;
  library.handle = os::open_library(name, error);
  if (library.handle) return true;
  Z_logmsg(log_continue, 2, "Unable to load %s for %s. Error = %s\n", library.name, function, error);
  return false;
}

void* find(const LoadedLibrary& library, const char* function) {
  std::string error;
  void* address = os::library_symbol(library.handle, function, error);
  if (!address)
    Z_logmsg(log_continue, 2, "Unable to find function %s() in %s. Error = %s\n", function, library.name,
             error);
  return address;
}

}  // namespace

void* crypto_lib_fn(const char* name) {
  Binding& state = binding();
  if (!load(state.crypto, state.crypto_name, name)) return nullptr;
  return find(state.crypto, name);
}

void* ssl_lib_fn(const char* name) {
  Binding& state = binding();
  if (!load(state.crypto, state.crypto_name, name)) return nullptr;
  if (!load(state.ssl, state.ssl_name, name)) return nullptr;
  return find(state.ssl, name);
}

void set_openssl_library_names(const std::string& crypto, const std::string& ssl) {
  Binding& state = binding();
  state.crypto_name = crypto.empty() ? crypto_default : crypto;
  state.ssl_name = ssl.empty() ? ssl_default : ssl;
}

void forget_openssl_bindings() {
  Binding& state = binding();
  // The libraries stay mapped: OpenSSL cannot be unloaded safely once it has run.
  state.crypto = {};
  state.ssl = {};
  state.initialised = false;
  ++openssl_detail::binding_generation;
}

int no_pass_phrase(char*, int, int, void*) { return 0; }

bool openssl_loaded() { return binding().crypto.handle != nullptr; }

void ssl_init_once() {
  Binding& state = binding();
  if (state.initialised) return;
  if (openssl::OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) !=
      1)
    return;
  // Loading a provider by name adds it beside those already active, so the default one stays.
  openssl::OSSL_PROVIDER_load(nullptr, "default");
  openssl::OSSL_PROVIDER_load(nullptr, "legacy");
  openssl::ERR_clear_error();
  state.initialised = true;
}

}  // namespace kestrune

// Hands the protocol-log functions to an OpenSSL build that can trace into it. The system's
// OpenSSL has no such function: the look-up fails, with its line, and the result is 0.
extern "C" __attribute__((visibility("default"))) int SSL_set_Z9_trace(void* log_function,
                                                                       void* log_information) {
  using Trace = int (*)(void*, void*);
  auto trace = reinterpret_cast<Trace>(kestrune::crypto_lib_fn("SSL_set_Z9_trace"));
  if (!trace) return 0;
  return trace(log_function, log_information);
}
