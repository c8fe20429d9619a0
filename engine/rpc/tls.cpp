#include "rpc/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

#include "os/file.h"
#include "os/files/status.h"
#include "os/process/dynamic_library.h"
#include "os/process/signal.h"
#include "os/sockets/socket.h"
#include "platform/signals/signals.h"
#include "rpc/services.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

// The functions of libssl (and of libcrypto, which it brings) that this file calls, bound by
// name at the first TLS connection.
#define KESTRUNE_TLS_FUNCTIONS(X)       \
  X(OPENSSL_init_ssl)                   \
  X(TLS_client_method)                  \
  X(TLS_server_method)                  \
  X(SSL_CTX_new)                        \
  X(SSL_CTX_free)                       \
  X(SSL_CTX_ctrl)                       \
  X(SSL_CTX_set_verify)                 \
  X(SSL_CTX_load_verify_locations)      \
  X(SSL_CTX_set_default_verify_paths)   \
  X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_CTX_use_PrivateKey_file)        \
  X(SSL_CTX_check_private_key)          \
  X(SSL_CTX_set_default_passwd_cb)      \
  X(SSL_new)                            \
  X(SSL_free)                           \
  X(SSL_set_fd)                         \
  X(SSL_ctrl)                           \
  X(SSL_set1_host)                      \
  X(SSL_get0_param)                     \
  X(SSL_connect)                        \
  X(SSL_accept)                         \
  X(SSL_read)                           \
  X(SSL_write)                          \
  X(SSL_get_error)                      \
  X(SSL_shutdown)                       \
  X(SSL_get_verify_result)              \
  X(X509_VERIFY_PARAM_set1_ip_asc)      \
  X(X509_verify_cert_error_string)      \
  X(ERR_get_error)                      \
  X(ERR_clear_error)                    \
  X(ERR_error_string_n)

struct Ssl {
#define KESTRUNE_TLS_MEMBER(name) decltype(&::name) name = nullptr;
  KESTRUNE_TLS_FUNCTIONS(KESTRUNE_TLS_MEMBER)
#undef KESTRUNE_TLS_MEMBER
};

std::string library_name = "libssl.so.3";
bool loaded = false;

// The bound library, or null with the reason.
const Ssl* ssl(std::string& reason) {
  static Ssl functions;
  static bool bound = false;
  if (bound) return &functions;
  std::string error;
  void* library = os::open_library(library_name, error);
  if (!library) {
    reason = "the TLS library cannot be loaded: " + error;
    return nullptr;
  }
  loaded = true;
#define KESTRUNE_TLS_BIND(name)                                                                    \
  functions.name = reinterpret_cast<decltype(&::name)>(os::library_symbol(library, #name, error)); \
  if (!functions.name) {                                                                           \
    reason = "the TLS library lacks " #name;                                                       \
    return nullptr;                                                                                \
  }
  KESTRUNE_TLS_FUNCTIONS(KESTRUNE_TLS_BIND)
#undef KESTRUNE_TLS_BIND
  functions.OPENSSL_init_ssl(0, nullptr);
  bound = true;
  return &functions;
}

// The library's last error as text, the queue emptied.
std::string last_error(const Ssl& s) {
  const unsigned long code = s.ERR_get_error();
  s.ERR_clear_error();
  if (code == 0) return "the connection failed";
  char text[256];
  s.ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A key is never asked for at the terminal: an encrypted one does not load.
int no_pass_phrase(char*, int, int, void*) { return 0; }

std::optional<std::string> pelrpc_file(const char* name) {
  const std::optional<std::string> directory = rpc_directory();
  if (!directory) return std::nullopt;
  return *directory + "/" + name;
}

SSL_CTX* new_context(const Ssl& s, bool server) {
  SSL_CTX* context = s.SSL_CTX_new(server ? s.TLS_server_method() : s.TLS_client_method());
  if (!context) return nullptr;
  s.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  s.SSL_CTX_set_default_passwd_cb(context, no_pass_phrase);
  return context;
}

SSL_CTX* server_context = nullptr;

int milliseconds_left(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

}  // namespace

class TlsSession {
 public:
  TlsSession(const Ssl& s, SSL* connection, int fd, SSL_CTX* own_context)
      : s_(s), ssl_(connection), fd_(fd), own_context_(own_context) {}
  ~TlsSession() {
    {
      os::BrokenPipeHeld guard;
      if (handshaken_) (void)s_.SSL_shutdown(ssl_);
    }
    s_.SSL_free(ssl_);
    if (own_context_) s_.SSL_CTX_free(own_context_);
    s_.ERR_clear_error();
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake to its end: true, or false with the reason.
  bool handshake(bool server, std::string& reason) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(tls_handshake_ms);
    for (;;) {
      int done;
      {
        os::BrokenPipeHeld guard;
        done = server ? s_.SSL_accept(ssl_) : s_.SSL_connect(ssl_);
      }
      if (done == 1) {
        handshaken_ = true;
        return true;
      }
      const int error = s_.SSL_get_error(ssl_, done);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        const long verified = s_.SSL_get_verify_result(ssl_);
        reason = verified != X509_V_OK ? std::string("the certificate is not trusted: ") +
                                             s_.X509_verify_cert_error_string(verified)
                                       : last_error(s_);
        s_.ERR_clear_error();
        return false;
      }
      const int left = milliseconds_left(until);
      if (left == 0 || wait_object_signalled(fd_, error == SSL_ERROR_WANT_WRITE, left) != SocketWait::ready) {
        reason = "the TLS handshake did not complete";
        return false;
      }
    }
  }

  long read(std::span<char> buffer) {
    if (buffer.empty()) return tls_would_block;
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    int got;
    {
      os::BrokenPipeHeld guard;
      got = s_.SSL_read(ssl_, buffer.data(), size);
    }
    if (got > 0) return got;
    const int error = s_.SSL_get_error(ssl_, got);
    s_.ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return tls_would_block;
    if (error == SSL_ERROR_ZERO_RETURN) return tls_closed;
    handshaken_ = false;
    return tls_failed;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
      int put;
      {
        os::BrokenPipeHeld guard;
        put = s_.SSL_write(ssl_, data.data(), size);
      }
      if (put > 0) {
        data.remove_prefix(static_cast<std::size_t>(put));
        continue;
      }
      const int error = s_.SSL_get_error(ssl_, put);
      s_.ERR_clear_error();
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        handshaken_ = false;
        return false;
      }
      if (wait_object_signalled(fd_, error == SSL_ERROR_WANT_WRITE, -1) != SocketWait::ready) return false;
    }
    return true;
  }

 private:
  const Ssl& s_;
  SSL* ssl_;
  int fd_;
  SSL_CTX* own_context_;
  bool handshaken_ = false;
};

void TlsSessionDeleter::operator()(TlsSession* session) const { delete session; }

int tls_connect(int fd, const std::string& host, TlsSessionPtr& session, std::string& reason) {
  session.reset();
  const Ssl* s = ssl(reason);
  if (!s) return rpc_status::tls_failed;
  SSL_CTX* context = new_context(*s, false);
  if (!context) {
    reason = last_error(*s);
    return rpc_status::tls_failed;
  }
  s->SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const std::optional<std::string> trusted = pelrpc_file("trusted.pem");
  os::FileInfo info;
  const bool own_trust = trusted && os::path_info(*trusted, info).ok();
  const int trust_loaded = own_trust ? s->SSL_CTX_load_verify_locations(context, trusted->c_str(), nullptr)
                                     : s->SSL_CTX_set_default_verify_paths(context);
  if (trust_loaded != 1) {
    reason = own_trust ? "the trusted certificates cannot be read: " + last_error(*s) : last_error(*s);
    s->SSL_CTX_free(context);
    return rpc_status::tls_failed;
  }
  SSL* connection = s->SSL_new(context);
  if (!connection) {
    reason = last_error(*s);
    s->SSL_CTX_free(context);
    return rpc_status::tls_failed;
  }
  TlsSessionPtr made(new TlsSession(*s, connection, fd, context));
  // An address is checked against the certificate's addresses, a name against its names.
  const bool is_address = os::parse_dotted_quad(host).has_value() || host.find(':') != std::string::npos;
  const int named = is_address ? s->X509_VERIFY_PARAM_set1_ip_asc(s->SSL_get0_param(connection), host.c_str())
                               : s->SSL_set1_host(connection, host.c_str());
  if (!is_address)
    s->SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                const_cast<char*>(host.c_str()));
  if (named != 1 || host.empty()) {
    reason = "the host name cannot be checked: " + host;
    return rpc_status::tls_failed;
  }
  if (!os::set_blocking(fd, false).ok() || s->SSL_set_fd(connection, fd) != 1) {
    reason = last_error(*s);
    return rpc_status::tls_failed;
  }
  if (!made->handshake(false, reason)) return rpc_status::tls_failed;
  session = std::move(made);
  return rpc_status::ok;
}

int tls_load_server_identity(std::string& reason) {
  if (server_context) return rpc_status::ok;
  const std::optional<std::string> certificate = pelrpc_file("zenetd.pem");
  const std::optional<std::string> key = pelrpc_file("zenetd.key");
  if (!certificate || !key) {
    reason = "there is no shared directory";
    return rpc_status::tls_failed;
  }
  os::Status st;
  if (!os::status_of(*certificate, st).ok()) {
    reason = "the certificate " + *certificate + " cannot be read";
    return rpc_status::tls_failed;
  }
  if (!os::status_of(*key, st).ok()) {
    reason = "the key " + *key + " cannot be read";
    return rpc_status::tls_failed;
  }
  if ((st.mode & 077) != 0) {
    reason = "the key " + *key + " may be read by others than its owner";
    return rpc_status::tls_failed;
  }
  const Ssl* s = ssl(reason);
  if (!s) return rpc_status::tls_failed;
  SSL_CTX* context = new_context(*s, true);
  if (!context) {
    reason = last_error(*s);
    return rpc_status::tls_failed;
  }
  if (s->SSL_CTX_use_certificate_chain_file(context, certificate->c_str()) != 1) {
    reason = "the certificate " + *certificate + " cannot be used: " + last_error(*s);
  } else if (s->SSL_CTX_use_PrivateKey_file(context, key->c_str(), SSL_FILETYPE_PEM) != 1) {
    reason = "the key " + *key + " cannot be used: " + last_error(*s);
  } else if (s->SSL_CTX_check_private_key(context) != 1) {
    reason = "the key " + *key + " does not belong to the certificate";
  } else {
    server_context = context;
    return rpc_status::ok;
  }
  s->SSL_CTX_free(context);
  return rpc_status::tls_failed;
}

int tls_accept(int fd, TlsSessionPtr& session, std::string& reason) {
  session.reset();
  if (const int status = tls_load_server_identity(reason)) return status;
  const Ssl* s = ssl(reason);
  SSL* connection = s->SSL_new(server_context);
  if (!connection) {
    reason = last_error(*s);
    return rpc_status::tls_failed;
  }
  TlsSessionPtr made(new TlsSession(*s, connection, fd, nullptr));
  if (!os::set_blocking(fd, false).ok() || s->SSL_set_fd(connection, fd) != 1) {
    reason = last_error(*s);
    return rpc_status::tls_failed;
  }
  if (!made->handshake(true, reason)) return rpc_status::tls_failed;
  session = std::move(made);
  return rpc_status::ok;
}

long tls_read(TlsSession& session, std::span<char> buffer) { return session.read(buffer); }
bool tls_write_all(TlsSession& session, std::string_view data) { return session.write_all(data); }

bool tls_library_loaded() { return loaded; }
void set_tls_library_name(const std::string& name) { library_name = name.empty() ? "libssl.so.3" : name; }

}  // namespace kestrune
