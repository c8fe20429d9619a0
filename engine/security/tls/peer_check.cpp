// Peer verification, revocation checks and peer names.

#include "security/tls/peer_check.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "base/trace/protocol_log.h"
#include "net/socket.h"
#include "os/file.h"
#include "os/sockets/socket.h"
#include "security/keywords.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

struct X509Free {
  void operator()(X509* x) const { openssl::X509_free(x); }
};
struct PkeyRelease {
  void operator()(EVP_PKEY* key) const { openssl::EVP_PKEY_free(key); }
};
struct ObjectFree {
  void operator()(X509_OBJECT* object) const { openssl::X509_OBJECT_free(object); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { openssl::X509_STORE_CTX_free(context); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { openssl::GENERAL_NAMES_free(names); }
};

const char* strength_name(int strength) { return strength == strength_generous ? "generous" : "strict"; }

// A name on one line, as OpenSSL writes it; the buffer is OpenSSL's own, as long as the name.
std::string one_line(const X509_NAME* name) {
  char* text = openssl::X509_NAME_oneline(name, nullptr, 0);
  if (text == nullptr) return {};
  // An empty name comes in a buffer of its own too.
  std::string line(text);
  openssl::CRYPTO_free(text, OPENSSL_FILE, OPENSSL_LINE);
  return line;
}

std::string time_text(const ASN1_TIME* time) {
  if (time == nullptr) return "none";
  BIO* bio = openssl::BIO_new(openssl::BIO_s_mem());
  if (bio == nullptr) return {};
  openssl::ASN1_TIME_print(bio, time);
  char* data = nullptr;
  const long length = openssl::BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  std::string text(data != nullptr && length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "");
  openssl::BIO_free(bio);
  return text;
}

// The CRL the store holds for an issuer name, or none.
std::unique_ptr<X509_OBJECT, ObjectFree> find_crl(X509_STORE* store, const X509_NAME* issuer) {
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> search(openssl::X509_STORE_CTX_new());
  std::unique_ptr<X509_OBJECT, ObjectFree> object(openssl::X509_OBJECT_new());
  if (!search || !object || openssl::X509_STORE_CTX_init(search.get(), store, nullptr, nullptr) != 1)
    return nullptr;
  if (openssl::X509_STORE_CTX_get_by_subject(search.get(), X509_LU_CRL, issuer, object.get()) != 1)
    return nullptr;
  return object;
}

int refuse(X509_STORE_CTX* store_context, int error) {
  openssl::X509_STORE_CTX_set_error(store_context, error);
  return 0;
}

// The revocation list issued by the certificate itself (it is a CA of the chain): signed by it
// and current. 1, or 0 with the error set.
int check_own_crl(X509* certificate, X509_STORE* store, X509_STORE_CTX* store_context) {
  const auto found = find_crl(store, openssl::X509_get_subject_name(certificate));
  if (!found) return 1;
  X509_CRL* crl = openssl::X509_OBJECT_get0_X509_CRL(found.get());
  const ASN1_TIME* next = openssl::X509_CRL_get0_nextUpdate(crl);
  if (log_writes(6))
    Z_logmsg(log_continue, 6, "CA CRL: Issuer: %s, %s\n",
             one_line(openssl::X509_get_subject_name(certificate)),
             "lastUpdate: " + time_text(openssl::X509_CRL_get0_lastUpdate(crl)) +
                 ", nextUpdate: " + time_text(next));
  const std::unique_ptr<EVP_PKEY, PkeyRelease> key(openssl::X509_get_pubkey(certificate));
  if (!key || openssl::X509_CRL_verify(crl, key.get()) <= 0) {
    Z_logmsg(log_continue, 3, "Invalid signature on CRL\n");
    openssl::ERR_clear_error();
    return refuse(store_context, X509_V_ERR_CRL_SIGNATURE_FAILURE);
  }
  // The next update is optional in a CRL: one without it cannot say how long it holds.
  const int current = next == nullptr ? 0 : openssl::X509_cmp_current_time(next);
  if (current == 0) {
    Z_logmsg(log_continue, 3, "Found CRL has invalid nextUpdate field\n");
    return refuse(store_context, X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD);
  }
  if (current < 0) {
    Z_logmsg(log_continue, 3, "Found CRL is expired - revoking all certificates until you get updated CRL");
    return refuse(store_context, X509_V_ERR_CRL_HAS_EXPIRED);
  }
  return 1;
}

// The revocation list of the certificate's issuer: the certificate must not be in it.
int check_issuer_crl(X509* certificate, X509_STORE* store, X509_STORE_CTX* store_context) {
  const X509_NAME* issuer = openssl::X509_get_issuer_name(certificate);
  const auto found = find_crl(store, issuer);
  if (!found) return 1;
  X509_CRL* crl = openssl::X509_OBJECT_get0_X509_CRL(found.get());
  const ASN1_INTEGER* serial = openssl::X509_get_serialNumber(certificate);
  const auto* revoked = reinterpret_cast<const OPENSSL_STACK*>(openssl::X509_CRL_get_REVOKED(crl));
  const int count = revoked == nullptr ? 0 : openssl::OPENSSL_sk_num(revoked);
  for (int i = 0; i < count; ++i) {
    const auto* entry = static_cast<const X509_REVOKED*>(openssl::OPENSSL_sk_value(revoked, i));
    if (openssl::ASN1_INTEGER_cmp(openssl::X509_REVOKED_get0_serialNumber(entry), serial) != 0) continue;
    const long number = openssl::ASN1_INTEGER_get(serial);
    Z_logmsg(log_continue, 6, "Certificate with serial %ld (0x%lX) revoked per CRL from issuer %s", number,
             static_cast<unsigned long>(number), one_line(issuer));
    return refuse(store_context, X509_V_ERR_CERT_REVOKED);
  }
  return 1;
}

int side_strength(const SctxRule* rule) { return rule != nullptr ? rule->value : strength_strict; }

// A text of a certificate, unless it holds a NUL: then it names nothing.
std::optional<std::string> name_text(const ASN1_STRING* value) {
  const auto* data = reinterpret_cast<const char*>(openssl::ASN1_STRING_get0_data(value));
  const int length = openssl::ASN1_STRING_length(value);
  if (data == nullptr || length < 0) return std::nullopt;
  std::string text(data, static_cast<std::size_t>(length));
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::string address_text(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = openssl::ASN1_STRING_get0_data(address);
  const int length = openssl::ASN1_STRING_length(address);
  if (bytes == nullptr) return {};
  if (length == 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  std::string text;
  for (int i = 0; i + 1 < length; i += 2)
    text += fmt::format("{}{:X}", i == 0 ? "" : ":", bytes[i] << 8 | bytes[i + 1]);
  return text;
}

struct AltName {
  const char* type;
  std::string value;
};

// The DNS, email, URI and IP names of one subjectAltName extension; nullopt when it cannot be
// decoded.
std::optional<std::vector<AltName>> alternative_names(X509_EXTENSION* extension) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(
      static_cast<GENERAL_NAMES*>(openssl::X509V3_EXT_d2i(extension)));
  if (!names) return std::nullopt;
  std::vector<AltName> out;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(names.get());
  for (int i = 0; i < openssl::OPENSSL_sk_num(stack); ++i) {
    const auto* name = static_cast<const GENERAL_NAME*>(openssl::OPENSSL_sk_value(stack, i));
    std::optional<std::string> text;
    const char* type = nullptr;
    switch (name->type) {
      case GEN_DNS: type = "DNS", text = name_text(name->d.dNSName); break;
      case GEN_EMAIL: type = "email", text = name_text(name->d.rfc822Name); break;
      case GEN_URI: type = "URI", text = name_text(name->d.uniformResourceIdentifier); break;
      case GEN_IPADD: type = "IP", text = address_text(name->d.iPAddress); break;
      default: break;
    }
    if (type != nullptr && text) out.push_back({type, std::move(*text)});
  }
  return out;
}

// The subject's common name; nullopt when there is none or it holds a NUL.
std::optional<std::string> common_name(X509* certificate) {
  X509_NAME* subject = openssl::X509_get_subject_name(certificate);
  const int length = openssl::X509_NAME_get_text_by_NID(subject, NID_commonName, nullptr, 0);
  if (length < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = openssl::X509_NAME_get_text_by_NID(subject, NID_commonName, text.data(), length + 1);
  if (got != length) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// Whether a subjectAltName of the certificate matches the trusted name, scanning its extensions
// in order.
bool alternative_name_matches(X509* certificate, const std::string& trusted, const char* who) {
  const int count = openssl::X509_get_ext_count(certificate);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = openssl::X509_get_ext(certificate, i);
    ASN1_OBJECT* object = extension != nullptr ? openssl::X509_EXTENSION_get_object(extension) : nullptr;
    const char* name = object != nullptr ? openssl::OBJ_nid2sn(openssl::OBJ_obj2nid(object)) : nullptr;
    if (name == nullptr) {
      Z_logmsg(log_continue, 2, "Cannot handle extensions in a cert\n");
      continue;
    }
    if (std::strcmp(name, "subjectAltName") != 0) continue;
    const std::optional<std::vector<AltName>> names = alternative_names(extension);
    if (!names) return false;
    for (const AltName& alt : *names) {
      if (!matchTrustedName(alt.value, trusted)) continue;
      Z_logmsg(log_continue, 4, "%s subjectAltName(type:%s) %s matches trusted name %s\n", who, alt.type,
               alt.value, trusted);
      return true;
    }
  }
  return false;
}

// A dialled address or name: an address is checked against the certificate's IP names, a name
// (which may begin with a digit) against its DNS names (its common name when it has none).
bool names_dialled(X509* certificate, const std::string& dialled) {
  if (dialled.empty()) return false;
  if (const std::optional<std::uint32_t> address = os::parse_address(dialled))
    return openssl::X509_check_ip_asc(certificate, os::address_text(*address).c_str(), 0) == 1;
  return openssl::X509_check_host(certificate, dialled.data(), dialled.size(), 0, nullptr) == 1;
}

}  // namespace

int tls_link_index() {
  static int index = -1;
  if (index < 0)
    index = openssl::CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsLink* tls_link_of(const ssl_st* ssl) {
  if (ssl == nullptr || tls_link_index() < 0) return nullptr;
  return static_cast<TlsLink*>(openssl::SSL_get_ex_data(ssl, tls_link_index()));
}

int verifyStrength(const Sctx& context, bool server) {
  return side_strength(
      find_rule(server ? context.server_rules : context.client_rules, RuleKind::verification_strength));
}

int sslVerifyCallback(int ok, X509_STORE_CTX* store_context) {
  const auto* ssl = static_cast<const SSL*>(
      openssl::X509_STORE_CTX_get_ex_data(store_context, openssl::SSL_get_ex_data_X509_STORE_CTX_idx()));
  const TlsLink* link = tls_link_of(ssl);
  const Sctx* context = link != nullptr && link->socket != nullptr ? link->socket->context.get() : nullptr;
  const int strength =
      context != nullptr ? verifyStrength(*context, link->socket->server_side) : strength_strict;
  Z_logmsg(log_continue, 6, "Verification strength: %s\n", strength_name(strength));
  X509* certificate = openssl::X509_STORE_CTX_get_current_cert(store_context);
  if (log_writes(4) && certificate != nullptr)
    Z_logmsg(log_continue, 4, "SSL Certificate Verification:\ndepth: %d\nsubject: %s\nissuer: %s\n",
             openssl::X509_STORE_CTX_get_error_depth(store_context),
             one_line(openssl::X509_get_subject_name(certificate)),
             one_line(openssl::X509_get_issuer_name(certificate)));
  const int error = openssl::X509_STORE_CTX_get_error(store_context);
  const bool forgiven =
      error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
      error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
      error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || error == X509_V_ERR_CERT_UNTRUSTED;
  if (forgiven && strength == strength_generous) {
    ok = 1;
  } else if (ok == 0) {
    Z_logmsg(log_continue, 4, "Peer certificate not verified.\nReason: %d, %s\n", error,
             openssl::X509_verify_cert_error_string(error));
    return 0;
  }
  if (context != nullptr && context->crl_store && certificate != nullptr) {
    if (checkCrl(ok, context->crl_store.get(), store_context) == 0) {
      const int refused = openssl::X509_STORE_CTX_get_error(store_context);
      Z_logmsg(log_continue, 4, "Peer certificate not verified.\nReason: %d, %s\n", refused,
               openssl::X509_verify_cert_error_string(refused));
      return 0;
    }
  }
  Z_logmsg(log_continue, 4, "Peer certificate verified by SSL handshake(%s)\n", strength_name(strength));
  return ok;
}

int checkCrl(int ok, X509_STORE* store, X509_STORE_CTX* store_context) {
  X509* certificate = openssl::X509_STORE_CTX_get_current_cert(store_context);
  if (certificate == nullptr) return ok;
  if (check_own_crl(certificate, store, store_context) == 0) return 0;
  if (check_issuer_crl(certificate, store, store_context) == 0) return 0;
  return ok;
}

bool matchTrustedName(STR value, const std::string& trusted) {
  if (value.find('\0') != STR::npos) return false;
  return match_pattern(value, sqlpmconv(trusted, "\\"));
}

int peerNameCheck(SSL* ssl, const Sctx& context, int server) {
  const int strength = verifyStrength(context, server != 0);
  const long verified = openssl::SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    Z_logmsg(log_continue, 3, "Certificate doesn't verify with any CA cert, errno=%d\n", verified);
    if (strength == strength_strict) return 0;
    Z_logmsg(log_continue, 3,
             "but verification continues because of 'generous' strength setting in your SCR.\n");
  }
  const SctxRule* rule =
      find_rule(server != 0 ? context.server_rules : context.client_rules, RuleKind::peer_name);
  const bool no_names = rule == nullptr || rule->names.empty();
  // Without trusted names a strict client still wants the server it dialled.
  const bool dialled_check = no_names && server == 0 && strength == strength_strict;
  if (no_names && !dialled_check) return 1;
  const char* who = server != 0 ? "Client" : "Server";
  const std::unique_ptr<X509, X509Free> certificate(openssl::SSL_get1_peer_certificate(ssl));
  if (!certificate) {
    Z_logmsg(log_continue, 2, "Cannot obtain %s cert.\n", server != 0 ? "client" : "server");
    return 0;
  }
  const std::optional<std::string> common = common_name(certificate.get());
  if (dialled_check) {
    const TlsLink* link = tls_link_of(ssl);
    const std::string dialled = link != nullptr ? link->dialled_name : std::string();
    if (names_dialled(certificate.get(), dialled)) return 1;
    Z_logmsg(log_continue, 4, "%s certificate does not name %s\n", who, dialled);
    Z_logmsg(log_continue, 4,
             "Neither %s Common Name %s nor subjectAltName matches any specified trusted name\n", who,
             common.value_or(""));
    return 0;
  }
  for (const std::string& trusted : rule->names)
    if (alternative_name_matches(certificate.get(), trusted, who)) return 1;
  for (const std::string& trusted : rule->names) {
    if (!common || !matchTrustedName(*common, trusted)) continue;
    Z_logmsg(log_continue, 4, "%s Common Name %s matches trusted name %s\n", who, *common, trusted);
    return 1;
  }
  Z_logmsg(log_continue, 4,
           "Neither %s Common Name %s nor subjectAltName matches any specified trusted name\n", who,
           common.value_or(""));
  return 0;
}

int loadCrls(Sctx& context, const CertPath& where) {
  int failed = 0;
  for (const SctxFile& file : context.crls) {
    const std::optional<std::string> path = applyCertPath(file.path, where);
    os::FileInfo status;
    const os::Result found = path ? os::path_info(*path, status) : os::Result{};
    if (!path || !found.ok()) {
      Z_logmsg(log_continue, 2, "Error stat CRL file %s, errno=%d\n", path.value_or(file.path),
               path ? found.error : 0);
      ++failed;
      continue;
    }
    Z_logmsg(log_continue, 6, "loading CRL %s\n", *path);
    std::unique_ptr<X509_STORE, StoreFree> made;
    X509_STORE* store = context.crl_store.get();
    if (store == nullptr) {
      made.reset(openssl::X509_STORE_new());
      store = made.get();
    }
    X509_LOOKUP* lookup = store == nullptr ? nullptr
                                           : openssl::X509_STORE_add_lookup(
                                                 store, status.is_directory ? openssl::X509_LOOKUP_hash_dir()
                                                                            : openssl::X509_LOOKUP_file());
    // A list added as DER is read as DER: read as PEM it would fail, and what it revokes pass.
    const int type = file.format == format_der ? X509_FILETYPE_ASN1 : X509_FILETYPE_PEM;
    bool loaded = false;
    if (lookup != nullptr && status.is_directory)
      loaded = openssl::X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, path->c_str(), type, nullptr) == 1;
    else if (lookup != nullptr && type == X509_FILETYPE_ASN1)
      loaded = openssl::X509_load_crl_file(lookup, path->c_str(), type) == 1;
    else if (lookup != nullptr)
      loaded = openssl::X509_LOOKUP_ctrl(lookup, X509_L_FILE_LOAD, path->c_str(), type, nullptr) == 1;
    if (!loaded) {
      Z_logmsg(log_continue, 2, "Error loading CRL %s\n", *path);
      openssl::ERR_clear_error();
      ++failed;
      continue;
    }
    if (made) context.crl_store = std::move(made);
  }
  return failed;
}

}  // namespace kestrune
