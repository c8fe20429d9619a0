// Key generation and certificate requests.

#include "security/crypto/keys.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/trace/protocol_log.h"
#include "file/remote/net_file.h"
#include "os/file.h"
#include "security/crypto/certificates.h"
#include "security/crypto/random_file.h"
#include "security/crypto/replacing_output.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

// True when two paths name one file: the same once their links and dots are resolved.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error_a, error_b;
  const std::filesystem::path one = std::filesystem::weakly_canonical(a, error_a);
  const std::filesystem::path other = std::filesystem::weakly_canonical(b, error_b);
  return !error_a && !error_b && one == other;
}

struct BioFree {
  void operator()(BIO* bio) const { openssl::BIO_free_all(bio); }
};
using OwnedBio = std::unique_ptr<BIO, BioFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { openssl::EVP_PKEY_CTX_free(context); }
};
using OwnedPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct ReqFree {
  void operator()(X509_REQ* request) const { openssl::X509_REQ_free(request); }
};

constexpr int status_key_step = 1, status_parameters = 6, status_seed = 7, status_output = 8;

int failed(int status, const char* message) {
  Z_logmsg(log_continue, 2, message);
  log_openssl_errors();
  return status;
}

std::string memory_text(BIO* bio) {
  char* data = nullptr;
  const long length = openssl::BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  return length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The DSA parameters: read from the file, or made at `bits` and written to it when it is missing.
OwnedPkey dsa_parameters(const std::string& file, int bits, int& status) {
  status = status_parameters;
  if (netaccess(file, 0) == 0) {
    OwnedBio in(openssl::BIO_new_file(file.c_str(), "r"));
    if (!in) return failed(status, "Unable to load DSA parameter file\n"), nullptr;
    OwnedPkey parameters(openssl::PEM_read_bio_Parameters(in.get(), nullptr));
    // Parameters of another algorithm would make a key of that algorithm.
    if (!parameters || openssl::EVP_PKEY_get_base_id(parameters.get()) != EVP_PKEY_DSA)
      return failed(status, "Unable to read DSA parameters\n"), nullptr;
    return parameters;
  }
  OwnedPkeyCtx context(openssl::EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr));
  EVP_PKEY* made = nullptr;
  if (!context || openssl::EVP_PKEY_paramgen_init(context.get()) != 1 ||
      openssl::EVP_PKEY_CTX_set_dsa_paramgen_bits(context.get(), bits) != 1 ||
      openssl::EVP_PKEY_paramgen(context.get(), &made) != 1)
    return failed(status, "Unable to generate DSA parameters\n"), nullptr;
  OwnedPkey parameters(made);
  // A parameter file left half written would refuse every later DSA key.
  ReplacingOutput out(file, 0666);
  OwnedBio bio(out.take_bio());
  if (!bio) return failed(status, "Unable to open DSA parameter file\n"), nullptr;
  const bool written = openssl::PEM_write_bio_Parameters(bio.get(), parameters.get()) == 1 &&
                       openssl::BIO_ctrl(bio.get(), BIO_CTRL_FLUSH, 0, nullptr) == 1;
  bio.reset();
  if (!written || !out.keep()) return failed(status, "Unable to write DSA parameters\n"), nullptr;
  Z_logmsg(log_continue, 4, "new DSA parameter file %s created\n", file);
  status = 0;
  return parameters;
}

OwnedPkey generate(int algorithm, int bits, const std::string& parameter_file, int& status) {
  EVP_PKEY* made = nullptr;
  if (algorithm == algorithm_rsa) {
    OwnedPkeyCtx context(openssl::EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!context || openssl::EVP_PKEY_keygen_init(context.get()) != 1 ||
        openssl::EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
        openssl::EVP_PKEY_keygen(context.get(), &made) != 1)
      return status = failed(status_key_step, "Error generating RSA key\n"), nullptr;
    status = 0;
    return OwnedPkey(made);
  }
  OwnedPkey parameters = dsa_parameters(parameter_file, bits, status);
  if (!parameters) return nullptr;
  OwnedPkeyCtx context(openssl::EVP_PKEY_CTX_new(parameters.get(), nullptr));
  if (!context || openssl::EVP_PKEY_keygen_init(context.get()) != 1 ||
      openssl::EVP_PKEY_keygen(context.get(), &made) != 1)
    return status = failed(status_key_step, "Error generating DSA key\n"), nullptr;
  status = 0;
  return OwnedPkey(made);
}

X509_SIG* encrypted_private_key(EVP_PKEY* key, const std::string& phrase) {
  PKCS8_PRIV_KEY_INFO* info = openssl::EVP_PKEY2PKCS8(key);
  if (!info) return failed(status_key_step, "Error converting key to PKCS8\n"), nullptr;
  X509_SIG* encrypted = openssl::PKCS8_encrypt(-1, openssl::EVP_des_ede3_cbc(), phrase.c_str(),
                                               static_cast<int>(phrase.size()), nullptr, 0, 2048, info);
  openssl::PKCS8_PRIV_KEY_INFO_free(info);
  if (!encrypted) failed(status_key_step, "Error encrypting key\n");
  return encrypted;
}

bool write_keys(BIO* private_out, BIO* public_out, X509_SIG* encrypted, EVP_PKEY* key, int format) {
  const bool private_written = format == format_pem
                                   ? openssl::PEM_write_bio_PKCS8(private_out, encrypted) == 1
                                   : openssl::i2d_PKCS8_bio(private_out, encrypted) == 1;
  const bool public_written = format == format_pem ? openssl::PEM_write_bio_PUBKEY(public_out, key) == 1
                                                   : openssl::i2d_PUBKEY_bio(public_out, key) == 1;
  const bool flushed = openssl::BIO_ctrl(private_out, BIO_CTRL_FLUSH, 0, nullptr) == 1 &&
                       openssl::BIO_ctrl(public_out, BIO_CTRL_FLUSH, 0, nullptr) == 1;
  return private_written && public_written && flushed;
}

}  // namespace

int generateKeyPair(STR private_name, STR public_name, int format, int key_location, int algorithm,
                    int key_length, STR pass_phrase, STR parameter_file, KeyPair& made) {
  if (format != format_pem && format != format_der) return 2;
  if (algorithm != algorithm_rsa && algorithm != algorithm_dsa) return 3;
  if (key_location != 1 && key_location != 2) return 4;
  if (key_length < 512 || key_length > 2048) return 4;
  if (pass_phrase.empty()) return 5;
  const std::string parameters =
      parameter_file.empty() ? getCertPath("dsaparam.pem") : std::string(parameter_file);
  ssl_init_once();
  std::optional<ReplacingOutput> private_file, public_file;
  OwnedBio private_out, public_out;
  const std::string private_path(private_name), public_path(public_name);
  if (key_location == 1) {
    private_out.reset(openssl::BIO_new(openssl::BIO_s_mem()));
    public_out.reset(openssl::BIO_new(openssl::BIO_s_mem()));
    if (!private_out || !public_out) return failed(status_output, "Error create new memory BIO\n");
  } else {
    // One file for both keys would keep only one of them, however the two names spell it.
    if (public_path == private_path || same_file(public_path, private_path)) {
      Z_logmsg(log_continue, 2, "Error create new pub BIO file %s\n", public_path);
      return status_output;
    }
    private_out.reset(private_file.emplace(private_path, 0600).take_bio());
    if (!private_out) {
      Z_logmsg(log_continue, 2, "Error create new prv BIO file %s\n", private_path);
      return status_output;
    }
    public_out.reset(public_file.emplace(public_path, 0644).take_bio());
    if (!public_out) {
      Z_logmsg(log_continue, 2, "Error create new pub BIO file %s\n", public_path);
      return status_output;
    }
  }
  const std::optional<std::string> seed = processRandFile();
  if (!seed || !load_random_file(*seed))
    return failed(status_seed, "Random number generator cannot be seeded properly\n");
  int status = 0;
  OwnedPkey key = generate(algorithm, key_length, parameters, status);
  if (!key) return status;
  X509_SIG* encrypted = encrypted_private_key(key.get(), std::string(pass_phrase));
  if (!encrypted) return status_key_step;
  bool written = write_keys(private_out.get(), public_out.get(), encrypted, key.get(), format);
  openssl::X509_SIG_free(encrypted);
  if (written && key_location == 1) made = {memory_text(private_out.get()), memory_text(public_out.get())};
  private_out.reset();
  public_out.reset();
  if (written && key_location == 2) written = private_file->keep() && public_file->keep();
  if (!written) return failed(status_output, "Error written key to BIO file\n");
  write_random_file(*seed);
  openssl::ERR_clear_error();
  return 0;
}

namespace {

constexpr char field_mark = '\xFE', value_mark = '\xFD';

// Adds each field's first value, "name=value", to the request's subject: 0 or 7.
int add_subject(X509_REQ* request, STR subject) {
  X509_NAME* name = openssl::X509_REQ_get_subject_name(request);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = subject.find(field_mark, start);
    STR entry = subject.substr(start, end == STR::npos ? STR::npos : end - start);
    entry = entry.substr(0, entry.find(value_mark));
    const std::size_t equals = entry.find('=');
    std::string field(entry.substr(0, equals));
    const std::string value = equals == STR::npos ? std::string() : std::string(entry.substr(equals + 1));
    if (field == "Email" || field == "email") field = "emailAddress";
    if (equals == STR::npos || openssl::X509_NAME_add_entry_by_txt(
                                   name, field.c_str(), MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
      Z_logmsg(log_continue, 2, "Invalid distinguished name/value: %s %s\n", field, value);
      log_openssl_errors();
      return 7;
    }
    if (end == STR::npos) return 0;
    start = end + 1;
  }
}

}  // namespace

int createCertReq(STR key, int format, int key_location, int algorithm, int digest, STR pass_phrase,
                  STR subject, STR output_file, int output_format) {
  const auto is_format = [](int f) { return f == format_pem || f == format_der; };
  if (!is_format(format) || !is_format(output_format)) return 2;
  if (key_location != 1 && key_location != 2) return 3;
  if (algorithm != algorithm_rsa && algorithm != algorithm_dsa) return 4;
  if (key.empty()) return 5;
  if (pass_phrase.empty() && format == format_pem) return 6;
  if (subject.empty()) {
    Z_logmsg(log_continue, 2, "Empty subject data\n");
    return 7;
  }
  if (digest != 1 && digest != 2) return 8;
  ssl_init_once();
  const EVP_MD* md = algorithm == algorithm_dsa ? openssl::EVP_sha1()
                     : digest == 1              ? openssl::EVP_md5()
                                                : openssl::EVP_sha1();
  OwnedPkey private_key = readPrivateKey(key, format, key_location, pass_phrase);
  if (!private_key) return failed(key_location == 2 ? 1 : 5, "Unable to load Private key\n");
  std::unique_ptr<X509_REQ, ReqFree> request(openssl::X509_REQ_new());
  if (!request) return failed(99, "Error initializing x509 request\n");
  if (openssl::X509_REQ_set_version(request.get(), 0) != 1)
    return failed(99, "Error setup req version number\n");
  if (const int refused = add_subject(request.get(), subject); refused != 0) return refused;
  if (openssl::X509_REQ_set_pubkey(request.get(), private_key.get()) != 1 ||
      openssl::X509_REQ_sign(request.get(), private_key.get(), md) <= 0)
    return failed(99, "Error signing cert req\n");
  OwnedPkey public_key(openssl::X509_REQ_get_pubkey(request.get()));
  if (!public_key) return failed(99, "Error obtain public key from req\n");
  if (openssl::X509_REQ_verify(request.get(), public_key.get()) < 0)
    return failed(99, "Error verifying req\n");
  ReplacingOutput out(std::string(output_file), 0666);
  OwnedBio bio(out.take_bio());
  if (!bio) return failed(9, "Error creating output file\n");
  const bool written =
      (output_format == format_der ? openssl::i2d_X509_REQ_bio(bio.get(), request.get()) == 1
                                   : openssl::PEM_write_bio_X509_REQ(bio.get(), request.get()) == 1) &&
      openssl::BIO_ctrl(bio.get(), BIO_CTRL_FLUSH, 0, nullptr) == 1;
  bio.reset();
  if (!written || !out.keep()) return failed(9, "Error writing cert req file\n");
  openssl::ERR_clear_error();
  return 0;
}

}  // namespace kestrune
