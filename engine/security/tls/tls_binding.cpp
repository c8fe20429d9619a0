// The TLS binding of a socket, its secure layer, and the handshake trace.

#include "security/tls/tls_binding.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "base/trace/protocol_log.h"
#include "base/trace/protocol_log_exports.h"
#include "net/http_request.h"
#include "net/secure_layer.h"
#include "net/socket.h"
#include "os/file.h"
#include "os/process/process.h"
#include "os/sockets/socket.h"
#include "platform/signals/signals.h"
#include "security/context/context.h"
#include "security/context/tls_cache.h"
#include "security/crypto/certificates.h"
#include "security/crypto/random_file.h"
#include "security/openssl.h"
#include "security/tls/peer_check.h"
#include "security/tls/proxy_tunnel.h"

extern "C" int SSL_set_Z9_trace(void* log_function, void* log_information);

namespace kestrune {

namespace {

constexpr int most_seed_bytes = 2043;
constexpr std::size_t session_context_length = 31;
// What one read of the socket may take ahead of the records asked for.
constexpr std::size_t read_ahead_bytes = 256 * 1024;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

struct CtxFree {
  void operator()(SSL_CTX* context) const { openssl::SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { openssl::SSL_free(ssl); }
};
using OwnedCtx = std::unique_ptr<SSL_CTX, CtxFree>;
using OwnedSsl = std::unique_ptr<SSL, SslFree>;

const char* ssl_error_name(int code) {
  switch (code) {
    case SSL_ERROR_NONE: return "NONE";
    case SSL_ERROR_ZERO_RETURN: return "ZERO_RETURN";
    case SSL_ERROR_WANT_READ: return "WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "WANT_WRITE";
    case SSL_ERROR_WANT_X509_LOOKUP: return "X509_LOOKUP";
    default: return nullptr;
  }
}

// The bytes of a bound socket pass through its SSL object, which owns the link its callbacks
// find.
class TlsLayer final : public SecureLayer {
 public:
  TlsLayer(OwnedSsl ssl, std::unique_ptr<TlsLink> link) : ssl_(std::move(ssl)), link_(std::move(link)) {}
  ~TlsLayer() override {
    ssl_.reset();
    if (link_ && link_->held_session != nullptr) openssl::SSL_SESSION_free(link_->held_session);
  }

  // One record comes out of each SSL_read: a read goes on with the records the layer already
  // holds, so that a large read is not a round of the socket layer for every 16 KB. A close or
  // a failure found behind the data is the answer of the next read.
  long read(std::span<char> buffer, int& status, bool& again) override {
    again = false;
    if (deferred_) {
      const Deferred end = *deferred_;
      deferred_.reset();
      status = end.status;
      return end.count;
    }
    long count = read_once(buffer, status, again);
    while (count > 0 && static_cast<std::size_t>(count) < buffer.size() &&
           openssl::SSL_has_pending(ssl_.get()) == 1) {
      Deferred next;
      bool next_again = false;
      next.count = read_once(buffer.subspan(static_cast<std::size_t>(count)), next.status, next_again);
      if (next.count > 0) {
        count += next.count;
        continue;
      }
      if (!next_again) deferred_ = next;
      break;
    }
    return count;
  }
  long write(std::span<const char> data, int& status, bool& again) override {
    return transfer("write", status, again, [&] {
      return openssl::SSL_write(ssl_.get(), data.data(),
                                static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    });
  }
  // Records read ahead count once they are whole: a peek decrypts the next one without waiting.
  // A close or a failure already read counts too, so that the next read gives it at once.
  std::size_t pending() const override {
    if (deferred_) return 1;
    int held = openssl::SSL_pending(ssl_.get());
    if (held <= 0 && openssl::SSL_has_pending(ssl_.get()) == 1) {
      char next = 0;
      const int peeked = openssl::SSL_peek(ssl_.get(), &next, 1);
      const int code = openssl::SSL_get_error(ssl_.get(), peeked);
      if (peeked > 0)
        held = openssl::SSL_pending(ssl_.get());
      else if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        held = 1;
      openssl::ERR_clear_error();
    }
    return held > 0 ? static_cast<std::size_t>(held) : 0;
  }
  void set_shutdown(int how) override { openssl::SSL_set_shutdown(ssl_.get(), how); }
  void shutdown() override { sslShutdown(ssl_.get()); }

 private:
  struct Deferred {
    long count = 0;
    int status = 0;
  };

  long read_once(std::span<char> room, int& status, bool& again) {
    return transfer("read", status, again, [&] {
      return openssl::SSL_read(ssl_.get(), room.data(),
                               static_cast<int>(std::min<std::size_t>(room.size(), INT_MAX)));
    });
  }

  // One SSL_read or SSL_write: the count, 0 when the peer has closed, or -1 with the status
  // (`again` when the library waits for the socket).
  template <typename Call>
  long transfer(const char* what, int& status, bool& again, Call&& call) {
    again = false;
    for (;;) {
      openssl::ERR_clear_error();
      const int count = call();
      const int code = openssl::SSL_get_error(ssl_.get(), count);
      if (const char* name = ssl_error_name(code)) {
        Z_logmsg(log_continue, 6, "SSL %s: status=%s,len=%d\n", what, name, count);
        if (code == SSL_ERROR_NONE) return count;
        if (code == SSL_ERROR_ZERO_RETURN) return 0;
        if (pending() > 0) continue;
        again = true;
        status = socket_status::would_block;
        return -1;
      }
      const int error = errno;
      // A failure of the protocol itself (an alert, a record that does not decrypt) has no
      // system error behind it.
      const bool reading = what[0] == 'r';
      status = code == SSL_ERROR_SYSCALL && error != 0 ? socket_error_code(error) : reading ? 108 : 107;
      if (reading)
        Z_logmsg(log_continue, 2, "Secure Socket error '%d' in readSocket 4: %d\n", code, error);
      else
        Z_logmsg(log_continue, 2, "Secure writeSocket 2 (SSL err=%d): %d\n", code, error);
      log_openssl_errors();
      return -1;
    }
  }

  OwnedSsl ssl_;
  std::unique_ptr<TlsLink> link_;
  std::optional<Deferred> deferred_;
};

const char* protocol_name(int version) {
  switch (version) {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLSv1";
    case 0x0002: return "SSLv2";
    case 0x0303: return "TLSv1.2";
    case 0x0304: return "TLSv1.3";
    default: return "Unknown";
  }
}

void sslInfoCallback(const SSL* ssl, int where, int ret) {
  if (!log_writes(4)) return;
  const TlsLink* link = tls_link_of(ssl);
  if (link == nullptr || link->socket == nullptr) return;
  const char* trace = "SSL trace";
  if (where < -990) {
    Z_logmsg(log_continue, 6, "%s: Z9 code: %d,value: %d\n", trace, where, ret);
    return;
  }
  if (where & SSL_CB_HANDSHAKE_START) {
    Z_logmsg(log_continue, 6, "%s: Handshake: start\n", trace);
  } else if (where & SSL_CB_HANDSHAKE_DONE) {
    Z_logmsg(log_continue, 6, "%s: Handshake: done\n", trace);
  } else if (where & SSL_CB_LOOP) {
    Z_logmsg(log_continue, 6, "%s: Loop: %s\n", trace, openssl::SSL_state_string_long(ssl));
  } else if (where & SSL_CB_ALERT) {
    Z_logmsg(log_continue, 6, "%s: %s Alert: type=%s, desc=%s\n", trace,
             (where & SSL_CB_READ) ? "Read" : "Write", openssl::SSL_alert_type_string_long(ret),
             openssl::SSL_alert_desc_string_long(ret));
  } else if (where & SSL_CB_READ) {
    Z_logmsg(log_continue, 6, "%s: Read: %s\n", trace, openssl::SSL_state_string_long(ssl));
  } else if (where & SSL_CB_WRITE) {
    Z_logmsg(log_continue, 6, "%s: Write: %s\n", trace, openssl::SSL_state_string_long(ssl));
  } else if ((where & SSL_CB_EXIT) && ret <= 0) {
    Z_logmsg(log_continue, 6, ret == 0 ? "%s: Exit: failed in %s\n" : "%s: Exit: error in %s\n", trace,
             openssl::SSL_state_string_long(ssl));
  }
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  std::string cipher;
  int algorithm_bits = 0;
  const int used_bits = getCipherInfo(ssl, cipher, algorithm_bits);
  Z_logmsg(log_continue, 4,
           "%s: SSL handshake done! \n\tClient IP: %s, Protocol: %s\n\tCipher: %s, UseBits: %d, "
           "AlgorithmBits: %d, "
           "Export: %s\n",
           trace, link->socket->peer_address, protocol_name(openssl::SSL_version(ssl)), cipher, used_bits,
           algorithm_bits, used_bits < 56 ? "yes" : "no");
}

// A client's new session, which under TLS 1.3 arrives after the handshake: cached once the
// server has passed its checks, held until then.
int new_session(SSL* ssl, SSL_SESSION* session) {
  TlsLink* link = tls_link_of(ssl);
  if (link == nullptr || link->socket == nullptr || !link->socket->context) return 0;
  if (link->peer_checked) {
    cacheSession(link->peer_key(), *link->socket->context, session);
    return 0;
  }
  if (link->held_session != nullptr) openssl::SSL_SESSION_free(link->held_session);
  link->held_session = session;
  return 1;  // the link holds the reference now
}

// The Diffie-Hellman parameters of a server: tmp_dh_param.pem of the current directory when
// there is one, else the library's own groups.
void set_dh_parameters(SSL_CTX* ssl_context) {
  os::FileInfo info;
  if (os::path_info("tmp_dh_param.pem", info).ok()) {
    BIO* bio = openssl::BIO_new_file("tmp_dh_param.pem", "r");
    EVP_PKEY* parameters = bio != nullptr ? openssl::PEM_read_bio_Parameters(bio, nullptr) : nullptr;
    if (bio != nullptr) openssl::BIO_free(bio);
    if (parameters != nullptr && openssl::SSL_CTX_set0_tmp_dh_pkey(ssl_context, parameters) == 1) return;
    if (parameters != nullptr) openssl::EVP_PKEY_free(parameters);
    Z_logmsg(log_continue, 3, "Cannot use the parameters of tmp_dh_param.pem\n");
    log_openssl_errors();
  }
  openssl::SSL_CTX_ctrl(ssl_context, SSL_CTRL_SET_DH_AUTO, 1, nullptr);
}

// The protocol-log functions go to a library that can trace into them: once for each loading
// of the libraries, since the answer cannot change while they stay loaded.
void hand_trace_functions() {
  static unsigned handed = 0;
  if (handed == openssl_detail::binding_generation) return;
  handed = openssl_detail::binding_generation;
  SSL_set_Z9_trace(reinterpret_cast<void*>(&::Z_logmsg), reinterpret_cast<void*>(&::getLogInfo));
}

// One binding, its steps in order. What it made is freed by its end unless the socket took it.
class Binding {
 public:
  Binding(SOCKOBJ& socket, HTTPHOST* host)
      : socket_(socket), host_(host), context_(*socket.context), server_(socket.server_side) {}

  int run() {
    const bool bound = prepare() && (load_revocation_lists(), seed_random()) && tunnel() && make_ssl() &&
                       (server_ ? accept() : connect());
    if (bound) return succeed();
    finish_failure();
    return -1;
  }

 private:
  bool fail(const char* line) {
    Z_logmsg(log_continue, 2, "%s", line);
    return false;
  }
  bool prepare();
  bool build_context();
  bool load_own_certificate();
  bool load_private_key();
  bool set_verification();
  void load_revocation_lists();
  bool seed_random();
  bool tunnel();
  bool make_ssl();
  bool accept();
  bool connect();
  template <typename Step>
  bool handshake(Step&& step, const char* error_line);
  int succeed();
  void finish_failure();

  SOCKOBJ& socket_;
  HTTPHOST* host_;
  Sctx& context_;
  bool server_;
  CertPath where_;
  SSL_CTX* ssl_context_ = nullptr;  // the one bound with
  OwnedCtx made_;                   // one built by this binding
  OwnedSsl ssl_;
  std::unique_ptr<TlsLink> link_;
  bool reused_ = false;
  int status_ = socket_status::no_context;
};

bool Binding::prepare() {
  ssl_init_once();
  hand_trace_functions();
  const std::optional<CertPath> where = resolveCertPath(context_, server_);
  if (!where) return false;
  where_ = *where;
  ssl_context_ = findCachedCtx(context_, server_ ? 1 : 0);
  if (ssl_context_ != nullptr) {
    Z_logmsg(log_continue, 4, "reuse SSL context %x\n", address(ssl_context_));
    return true;
  }
  return build_context();
}

bool Binding::build_context() {
  Z_logmsg(log_continue, 6, "loading SSL method ...\n");
  if (context_.protocol != protocol_sslv3 && context_.protocol != protocol_tlsv1)
    return fail("Invalid SSL version in context\n");
  made_.reset(openssl::SSL_CTX_new(server_ ? openssl::TLS_server_method() : openssl::TLS_client_method()));
  if (!made_) return fail("Unable to create SSL context\n");
  ssl_context_ = made_.get();
  // The library's workarounds; a peer's close without a close notice reads as a close, since
  // this side sends none either (quiet shutdown). The versions are set, not left to the
  // system's configuration.
  openssl::SSL_CTX_set_options(ssl_context_, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
  openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr);
  // Records are read ahead in large reads of the socket.
  openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  openssl::SSL_CTX_set_default_read_buffer_len(ssl_context_, read_ahead_bytes);
  // One write sends what it can, as a plain socket does.
  openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_MODE,
                        SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  if (context_.ciphers) {
    Z_logmsg(log_continue, 6, "setting ciphers: %s\n", *context_.ciphers);
    if (openssl::SSL_CTX_set_cipher_list(ssl_context_, context_.ciphers->c_str()) != 1) {
      Z_logmsg(log_continue, 2, "Error in cipher list: %s\n", *context_.ciphers);
      return false;
    }
  }
  if (!load_own_certificate() || !load_private_key() || !set_verification()) return false;
  openssl::SSL_CTX_set_info_callback(ssl_context_, sslInfoCallback);
  if (server_) {
    openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_SERVER, nullptr);
  } else {
    openssl::SSL_CTX_ctrl(ssl_context_, SSL_CTRL_SET_SESS_CACHE_MODE,
                          SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
    openssl::SSL_CTX_sess_set_new_cb(ssl_context_, new_session);
  }
  return true;
}

bool Binding::load_own_certificate() {
  const std::vector<SctxFile>& list = !context_.rsa_certs.empty() ? context_.rsa_certs : context_.dsa_certs;
  if (list.empty()) {
    if (server_) {
      Z_logmsg(log_continue, 6, "No self-cert file set in context for server usage!\n");
      return false;
    }
    Z_logmsg(log_continue, 6, "Info: No self-cert file set in context (OK for client)!\n");
    return true;
  }
  const std::optional<std::string> path = applyCertPath(list.front().path, where_);
  if (!path) return false;
  Z_logmsg(log_continue, 6, "loading self-cert file: %s\n", *path);
  const int type = list.front().format == format_pem ? SSL_FILETYPE_PEM : SSL_FILETYPE_ASN1;
  if (openssl::SSL_CTX_use_certificate_file(ssl_context_, path->c_str(), type) != 1) {
    Z_logmsg(log_continue, 2, "Couldn't read cert file %s!\n", *path);
    return false;
  }
  return true;
}

bool Binding::load_private_key() {
  EVP_PKEY* key = context_.rsa_key ? context_.rsa_key.get() : context_.dsa_key.get();
  if (key == nullptr) {
    if (server_) return fail("Private key must be set in context for server!\n");
    Z_logmsg(log_continue, 2, "Info: No private key availble, OK for client.\n");
    return true;
  }
  Z_logmsg(log_continue, 6, "loading private key ...\n");
  if (openssl::SSL_CTX_use_PrivateKey(ssl_context_, key) != 1) return fail("Couldn't set private key!\n");
  return true;
}

bool Binding::set_verification() {
  const int strength = verifyStrength(context_, server_);
  const bool asks_nothing = server_ && context_.client_auth == 0;
  if (!asks_nothing && context_.ca_certs.empty() && strength != strength_generous)
    return fail("No CA cert available, must set to do peer authentication!\n");
  int mode = SSL_VERIFY_PEER;
  if (server_) {
    Z_logmsg(log_continue, 6, "client authentication: %d\n", context_.client_auth);
    mode = context_.client_auth != 0
               ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE
               : SSL_VERIFY_NONE;
  }
  openssl::SSL_CTX_set_verify(ssl_context_, mode, sslVerifyCallback);
  for (const SctxFile& ca : context_.ca_certs) {
    const std::optional<std::string> path = applyCertPath(ca.path, where_);
    if (!path || addCaLookup(ssl_context_, ca.format, *path) != 0) return false;
  }
  if (server_) {
    openssl::SSL_CTX_set_verify_depth(ssl_context_, context_.server_depth);
    set_dh_parameters(ssl_context_);
  } else {
    openssl::SSL_CTX_set_verify_depth(ssl_context_, context_.client_depth);
  }
  openssl::SSL_CTX_set_quiet_shutdown(ssl_context_, 1);
  return true;
}

void Binding::load_revocation_lists() {
  if (context_.crls.empty() || context_.crl_store) return;
  const int failed = loadCrls(context_, where_);
  if (failed > 0)
    Z_logmsg(log_continue, 3, "Warning: %d CRL file(s) not loaded but proceed anyway\n", failed);
}

bool Binding::seed_random() {
  if (!context_.random_file) {
    const std::optional<std::string> made = defaultRandFile("");
    if (!made) return fail("No random data file is set in context\n");
    context_.random_file = *made;
  }
  Z_logmsg(log_continue, 6, "loading random seed data from %s\n", *context_.random_file);
  openssl::RAND_load_file(context_.random_file->c_str(), most_seed_bytes);
  status_ = socket_status::handshake;
  return true;
}

bool Binding::tunnel() {
  if (host_ == nullptr || !host_->proxy) return true;
  if (proxy_connect(socket_, host_) == 0) return true;
  return fail("Error making proxy CONNECT\n");
}

bool Binding::make_ssl() {
  link_ = std::make_unique<TlsLink>();
  link_->socket = &socket_;
  link_->dialled_name = socket_.peer_name;
  link_->dialled_port = static_cast<int>(socket_.peer_port);
  if (host_ != nullptr && host_->proxy && host_->tunnel_target != nullptr) {
    const TunnelTarget target = tunnel_target(host_->tunnel_target->host);
    link_->dialled_name = target.host;
    link_->dialled_port = target.port;
  }
  ssl_.reset(openssl::SSL_new(ssl_context_));
  BIO* bio = ssl_ ? openssl::BIO_new_socket(socket_.fd, BIO_NOCLOSE) : nullptr;
  if (!bio) return fail("internal SSL structure cannot be created\n");
  openssl::SSL_set_bio(ssl_.get(), bio, bio);
  openssl::SSL_set_ex_data(ssl_.get(), tls_link_index(), link_.get());
  const std::string id = link_->peer_key().substr(0, session_context_length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
  const auto length = static_cast<unsigned int>(id.size());
  if (openssl::SSL_set_session_id_context(ssl_.get(), bytes, length) != 1 ||
      openssl::SSL_CTX_set_session_id_context(ssl_context_, bytes, length) != 1) {
    Z_logmsg(log_continue, 2, "Error setting session id context,len=%d,id=%s\n", length, id);
    return false;
  }
  return true;
}

// Runs a handshake step until it is done, waiting through the engine's wait for the direction
// the library asks, within the socket's time-out.
template <typename Step>
bool Binding::handshake(Step&& step, const char* error_line) {
  const int limit = socket_.handshake_timeout;
  const std::int64_t deadline = os::tick_ms() + limit;
  for (;;) {
    const int result = step(ssl_.get());
    if (result > 0) return true;
    const int code = openssl::SSL_get_error(ssl_.get(), result);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      Z_logmsg(log_continue, 2, error_line, result);
      return false;
    }
    const std::int64_t left = limit < 0 ? -1 : std::max<std::int64_t>(deadline - os::tick_ms(), 0);
    const SocketWait waited =
        left == 0 ? SocketWait::timed_out
                  : wait_object_signalled(socket_.fd, code == SSL_ERROR_WANT_WRITE, static_cast<int>(left));
    if (waited != SocketWait::ready) {
      if (waited == SocketWait::timed_out)
        Z_logmsg(log_continue, 2, "SSL handshake: no answer within %d ms\n", limit);
      Z_logmsg(log_continue, 2, error_line, result);
      return false;
    }
  }
}

bool Binding::accept() {
  Z_logmsg(log_continue, 6, "begin SSL accept ...\n");
  if (!handshake([](SSL* ssl) { return openssl::SSL_accept(ssl); }, "SSL accept error: %d!\n")) return false;
  if (context_.client_auth == 0) return true;
  Z_logmsg(log_continue, 6, "authenticating SSL client ...\n");
  if (peerNameCheck(ssl_.get(), context_, 1) == 0) {
    status_ = socket_status::client_authentication;
    return fail("client authentication failure\n");
  }
  Z_logmsg(log_continue, 6, "SSL client authenticated!\n");
  return true;
}

bool Binding::connect() {
  const std::string peer = link_->peer_key();
  if (SSL_SESSION* session = findSession(peer, context_)) {
    if (openssl::SSL_set_session(ssl_.get(), session) == 1)
      reused_ = true;
    else
      uncacheSession(session);
  }
  // Servers choose their certificate by the name dialled.
  const std::string& name = link_->dialled_name;
  if (!name.empty() && !os::parse_address(name))
    openssl::SSL_ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(name.c_str()));
  Z_logmsg(log_continue, 6, "begin SSL connect ...\n");
  if (!handshake([](SSL* ssl) { return openssl::SSL_connect(ssl); }, "SSL connect error: %d!\n"))
    return false;
  Z_logmsg(log_continue, 6, "authenticating SSL server...\n");
  if (peerNameCheck(ssl_.get(), context_, 0) == 0) {
    status_ = socket_status::server_authentication;
    return fail("server authentication failure\n");
  }
  Z_logmsg(log_continue, 6, "SSL server authenticated!\n");
  link_->peer_checked = true;
  if (link_->held_session != nullptr) {
    cacheSession(peer, context_, link_->held_session);
    openssl::SSL_SESSION_free(link_->held_session);
    link_->held_session = nullptr;
  }
  return true;
}

int Binding::succeed() {
  if (made_) cacheCtx(context_, ssl_context_, server_ ? 1 : 0);
  socket_.secure = std::make_unique<TlsLayer>(std::move(ssl_), std::move(link_));
  socket_.secure_flags |= 2;
  Z_logmsg(log_continue, 4, "SSLbinding is successful!\n");
  sock_status = 0;
  openssl::ERR_clear_error();
  return 0;
}

void Binding::finish_failure() {
  log_openssl_errors();
  if (link_ && link_->held_session != nullptr) {
    openssl::SSL_SESSION_free(link_->held_session);
    link_->held_session = nullptr;
  }
  ssl_.reset();
  made_.reset();
  openssl::ERR_clear_error();
  Z_logmsg(log_continue, 4, "SSLbinding failed!\n");
  sock_status = status_;
}

// The binder of the socket layer: 0, or the socket status of the failure.
int bind_socket(SOCKOBJ& socket, HTTPHOST* host) { return SSLbinding(socket, host) == 0 ? 0 : sock_status; }

// A context variable's context, held by the socket or request it is given to.
std::shared_ptr<Sctx> read_context(const VAR& value) {
  Sctx* context = sctx_of(value);
  if (context == nullptr) return nullptr;
  holdSctx(context);
  return std::shared_ptr<Sctx>(context, [](Sctx* held) { freeSctx(held); });
}

}  // namespace

int SSLbinding(SOCKOBJ& socket, HTTPHOST* host) {
  Z_logmsg(log_continue, 6, "start SSLbinding ...\n");
  sock_status = socket_status::no_context;
  if (!socket.context) return -1;
  return Binding(socket, host).run();
}

int sslShutdown(SSL* ssl) {
  openssl::SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  int result = 0;
  for (int calls = 0; calls < 4; ++calls) {
    result = openssl::SSL_shutdown(ssl);
    if (result != 0) break;
  }
  openssl::ERR_clear_error();
  return result;
}

int getCipherInfo(const SSL* ssl, std::string& name, int& algorithm_bits) {
  name.clear();
  algorithm_bits = 0;
  const SSL_CIPHER* cipher = ssl != nullptr ? openssl::SSL_get_current_cipher(ssl) : nullptr;
  if (cipher == nullptr) return 0;
  name = openssl::SSL_CIPHER_get_name(cipher);
  return openssl::SSL_CIPHER_get_bits(cipher, &algorithm_bits);
}

void install_secure_sockets() {
  set_ssl_binding(bind_socket);
  set_context_reader(read_context);
}

}  // namespace kestrune
