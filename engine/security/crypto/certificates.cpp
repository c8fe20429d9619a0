// Adding certificate files to a context, where certificate files are found, and private keys.

#include "security/crypto/certificates.h"

#include <filesystem>

#include "base/trace/protocol_log.h"
#include "file/remote/net_file.h"
#include "os/file.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { openssl::BIO_free_all(bio); }
};
using OwnedBio = std::unique_ptr<BIO, BioFree>;

// The ENV kind remembers the last variable looked up and its value.
struct RememberedVariable {
  std::string name, value;
  bool set = false;
};
RememberedVariable& remembered_variable() {
  static RememberedVariable last;
  return last;
}

std::string last_component(STR path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == STR::npos ? path : path.substr(slash + 1));
}

bool exists(const std::string& path) { return netaccess(path, 0) == 0; }

}  // namespace

void log_openssl_errors() {
  for (unsigned long error = openssl::ERR_get_error(); error != 0 && error != static_cast<unsigned long>(-1);
       error = openssl::ERR_get_error()) {
    char text[256] = {0};
    openssl::ERR_error_string_n(error, text, sizeof text);
    Z_logmsg(log_continue, 2, "%s\n", text);
  }
  openssl::ERR_clear_error();
}

std::string getCertPath(STR path) {
  const std::string given(path);
  if (!given.empty() && given.front() == '/') return given;
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  return here + "/" + given;
}

std::optional<CertPath> resolveCertPath(const Sctx& context, bool server) {
  CertPath where;
  const SctxRule* rule =
      find_rule(server ? context.server_rules : context.client_rules, RuleKind::certificate_path);
  if (!rule) return where;
  where.kind = rule->value;
  if (where.kind == cert_path_path) where.directory = rule->text;
  if (where.kind != cert_path_env) return where;
  RememberedVariable& last = remembered_variable();
  if (!last.set || last.name != rule->text) {
    const char* value = std::getenv(rule->text.c_str());
    if (!value) {
      Z_logmsg(log_continue, 2,
               "environment variable %s is not defined, it is required for loading certificate!\n",
               rule->text);
      return std::nullopt;
    }
    last = {rule->text, value, true};
  }
  where.directory = last.value;
  return where;
}

std::optional<std::string> applyCertPath(STR path, const CertPath& where) {
  switch (where.kind) {
    case cert_path_default: return std::string(path);
    case cert_path_relative: return last_component(path);
    case cert_path_path:
    case cert_path_env: return where.directory + "/" + last_component(path);
    default: return std::nullopt;
  }
}

int addCaLookup(SSL_CTX* ssl_context, int format, const std::string& path) {
  os::FileInfo status;
  if (const os::Result found = os::path_info(path, status); !found.ok()) {
    Z_logmsg(log_continue, 2, "Error stat cert file %s, errno=%d\n", path, found.error);
    return -1;
  }
  Z_logmsg(log_continue, 6, "loading CA-cert file: %s\n", path);
  const bool directory = status.is_directory;
  X509_LOOKUP* lookup = openssl::X509_STORE_add_lookup(
      openssl::SSL_CTX_get_cert_store(ssl_context),
      directory ? openssl::X509_LOOKUP_hash_dir() : openssl::X509_LOOKUP_file());
  if (!lookup) {
    Z_logmsg(log_continue, 2, "Error lookup X509 STORE file\n");
    return -1;
  }
  const int type = format == format_pem ? X509_FILETYPE_PEM : X509_FILETYPE_ASN1;
  if (openssl::X509_LOOKUP_ctrl(lookup, directory ? X509_L_ADD_DIR : X509_L_FILE_LOAD, path.c_str(), type,
                                nullptr) != 1) {
    Z_logmsg(log_continue, 2, "Error loading cert file %s\n", path);
    return -1;
  }
  return 0;
}

int addCert(STR path, int format, const Sctx& context, int used_as) {
  CertPath where;
  const std::string given(path);
  if (!exists(given)) {
    const std::optional<CertPath> resolved = resolveCertPath(context, !context.server_rules.empty());
    if (!resolved) {
      Z_logmsg(log_continue, 2, "addCert: failed to getCertPath\n");
      return -1;
    }
    where = *resolved;
  }
  const std::optional<std::string> adjusted = applyCertPath(given, where);
  if (!adjusted) {
    Z_logmsg(log_continue, 2, "addCert: failed to getCertPath\n");
    return -1;
  }
  const std::string file = getCertPath(*adjusted);
  ssl_init_once();
  const SSL_METHOD* method = openssl::TLS_client_method();
  if (!method) {
    Z_logmsg(log_continue, 2, "addCert: cannot get SSL method\n");
    return -1;
  }
  SSL_CTX* trial = openssl::SSL_CTX_new(method);
  if (!trial) {
    Z_logmsg(log_continue, 2, "addCert: cannot get SSL_CTX\n");
    openssl::ERR_clear_error();
    return -1;
  }
  int result = 0;
  if (used_as == used_as_own) {
    const int type = format == format_pem ? SSL_FILETYPE_PEM : SSL_FILETYPE_ASN1;
    if (openssl::SSL_CTX_use_certificate_file(trial, file.c_str(), type) != 1) {
      Z_logmsg(log_continue, 2, "addCert: invalid self cert\n");
      result = -1;
    }
  } else if (used_as == used_as_ca) {
    if (addCaLookup(trial, format, file) != 0) {
      Z_logmsg(log_continue, 2, "addCert: invalid CA cert\n");
      result = -1;
    }
  } else if (used_as != used_as_crl) {
    Z_logmsg(log_continue, 2, "addCert: invalid cert usage type %d\n", used_as);
    result = -1;
  }
  openssl::SSL_CTX_free(trial);
  if (result != 0) log_openssl_errors();
  openssl::ERR_clear_error();
  return result;
}

int addSctxFile(Sctx& context, STR path, int used_as, int format, int algorithm) {
  if (path.empty()) return 2;
  if (format != format_pem && format != format_der) return 3;
  if (algorithm != algorithm_rsa && algorithm != algorithm_dsa) return 4;
  std::vector<SctxFile>* list = nullptr;
  if (used_as == used_as_own) list = algorithm == algorithm_rsa ? &context.rsa_certs : &context.dsa_certs;
  if (used_as == used_as_ca) list = &context.ca_certs;
  if (used_as == used_as_crl) list = &context.crls;
  if (!list) return 5;
  if (addCert(path, format, context, used_as) != 0) return 2;
  list->push_back({getCertPath(path), format});
  return 0;
}

OwnedPkey readPrivateKey(STR key, int format, int key_location, STR pass_phrase) {
  ssl_init_once();
  const std::string source(key);
  OwnedBio bio(key_location == 2 ? openssl::BIO_new_file(source.c_str(), "rb")
                                 : openssl::BIO_new_mem_buf(source.data(), static_cast<int>(source.size())));
  if (!bio) {
    if (key_location == 2)
      Z_logmsg(log_continue, 2, "Can't open key file %s\n", source);
    else
      Z_logmsg(log_continue, 2, "Can't access key string\n");
    return nullptr;
  }
  X509_SIG* encrypted = nullptr;
  if (format == format_pem) {
    encrypted = openssl::PEM_read_bio_PKCS8(bio.get(), nullptr, no_pass_phrase, nullptr);
    if (!encrypted) Z_logmsg(log_continue, 2, "Error reading PEM format key\n");
  } else if (format == format_der) {
    encrypted = openssl::d2i_PKCS8_bio(bio.get(), nullptr);
    if (!encrypted) Z_logmsg(log_continue, 2, "Error reading DER format key\n");
  }
  if (!encrypted) return nullptr;
  const std::string phrase(pass_phrase);
  PKCS8_PRIV_KEY_INFO* info =
      openssl::PKCS8_decrypt(encrypted, phrase.c_str(), static_cast<int>(phrase.size()));
  openssl::X509_SIG_free(encrypted);
  if (!info) {
    Z_logmsg(log_continue, 2, "Error decrypting key\n");
    return nullptr;
  }
  OwnedPkey made(openssl::EVP_PKCS82PKEY(info));
  openssl::PKCS8_PRIV_KEY_INFO_free(info);
  if (!made) Z_logmsg(log_continue, 2, "Error converting key\n");
  return made;
}

namespace {

// The own certificate a key is checked against: 0, or the status that refuses the key.
int check_against_certificate(const Sctx& context, EVP_PKEY* key, int type) {
  const SctxFile* certificate = nullptr;
  if (type == EVP_PKEY_DSA && !context.dsa_certs.empty()) certificate = &context.dsa_certs.front();
  if (!certificate && !context.rsa_certs.empty()) certificate = &context.rsa_certs.front();
  if (!certificate) {
    Z_logmsg(log_continue, 2, "No cert file set in context\n");
    return 5;
  }
  OwnedBio bio(openssl::BIO_new_file(certificate->path.c_str(), "rb"));
  if (!bio) {
    Z_logmsg(log_continue, 2, "Error loading certfile %s\n", certificate->path);
    log_openssl_errors();
    return 5;
  }
  X509* x509 = certificate->format == format_pem
                   ? openssl::PEM_read_bio_X509(bio.get(), nullptr, no_pass_phrase, nullptr)
                   : openssl::d2i_X509_bio(bio.get(), nullptr);
  if (!x509) {
    Z_logmsg(log_continue, 2, "Error reading certfile %s\n", certificate->path);
    log_openssl_errors();
    return 5;
  }
  const int matches = openssl::X509_check_private_key(x509, key);
  openssl::X509_free(x509);
  if (matches != 1) {
    Z_logmsg(log_continue, 2, "Certfile %s does not match private key\n", certificate->path);
    log_openssl_errors();
    return 6;
  }
  return 0;
}

}  // namespace

int setSctxPrivateKey(Sctx& context, STR key, int format, int key_location, STR pass_phrase, int validate) {
  if (format != format_pem && format != format_der) return 2;
  if (key_location == 2 && key.empty()) return 4;
  if (key_location == 1 && key.empty()) return 2;
  if (key_location != 1 && key_location != 2) return 3;
  if (pass_phrase.empty()) return 4;
  OwnedPkey read = readPrivateKey(key, format, key_location, pass_phrase);
  if (!read) {
    Z_logmsg(log_continue, 2, "Private key can't be read\n");
    log_openssl_errors();
    return 4;
  }
  const int type = openssl::EVP_PKEY_get_base_id(read.get());
  int status = 0;
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) {
    Z_logmsg(log_continue, 2, "Invalid key algorithm\n");
    status = 99;
  } else if (validate != 0) {
    status = check_against_certificate(context, read.get(), type);
  }
  if (status == 0) {
    context.rsa_key.reset();
    context.dsa_key.reset();
    (type == EVP_PKEY_RSA ? context.rsa_key : context.dsa_key) = std::move(read);
  }
  openssl::ERR_clear_error();
  return status;
}

}  // namespace kestrune
