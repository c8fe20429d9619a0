// Encode, encrypt, digest and signature, as chains of OpenSSL BIOs: the source (a file or the
// value's bytes), a Base64 or digest filter in front of it, and on the writing side a cipher or
// Base64 filter in front of the sink (a file or a growing memory buffer).

#include "security/crypto/crypto.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/trace/protocol_log.h"
#include "os/file.h"
#include "os/files/status.h"
#include "security/crypto/certificates.h"
#include "security/crypto/replacing_output.h"
#include "security/keywords.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

constexpr int chunk = 8192;

struct ChainFree {
  void operator()(BIO* bio) const { openssl::BIO_free_all(bio); }
};
using Chain = std::unique_ptr<BIO, ChainFree>;

int fail(int status, const char* message) {
  Z_logmsg(log_continue, 2, message);
  log_openssl_errors();
  return status;
}

// Pushes `filter` in front of `chain`; the chain owns it from then on.
void push(Chain& chain, BIO* filter) { chain.reset(openssl::BIO_push(filter, chain.release())); }

// The source of the data: the file `data` names (location 2) or the bytes themselves, which
// `data` must outlive.
BIO* open_source(const std::string& data, int location) {
  return location == 2 ? openssl::BIO_new_file(data.c_str(), "rb")
                       : openssl::BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
}

// Whether two paths name one file, through whatever links lead to it.
bool one_file(const std::string& a, const std::string& b) {
  os::Status first, second;
  return os::status_of(a, first).ok() && os::status_of(b, second).ok() && first.device == second.device &&
         first.inode == second.inode;
}

// The source of a call whose result goes to a file. A data file that the result is written into
// where it stands (through a link, or a file that is not replaced) is read whole first: writing
// there would empty it, or feed the reading what is written, before it is read. `held` keeps its
// bytes. A result that replaces the file is written beside it, so the data stream as they are.
BIO* open_data(const std::string& data, int data_location, const std::string& result, int result_location,
               std::string& held) {
  if (data_location != 2 || result_location != 2 || !one_file(data, result) ||
      !ReplacingOutput::written_in_place(result))
    return open_source(data, data_location);
  const os::Result opened = os::open_file(data, os::OpenOptions{});
  if (!opened.ok()) return nullptr;
  const int fd = static_cast<int>(opened.value);
  held.clear();
  std::vector<char> buffer(chunk);
  for (;;) {
    const os::Result got = os::read_here(fd, buffer);
    if (!got.ok()) {
      (void)os::close_file(fd);
      return nullptr;
    }
    if (got.value == 0) break;
    held.append(buffer.data(), static_cast<std::size_t>(got.value));
  }
  (void)os::close_file(fd);
  return openssl::BIO_new_mem_buf(held.data(), static_cast<int>(held.size()));
}

std::string memory_bytes(BIO* memory) {
  char* data = nullptr;
  const long length = openssl::BIO_ctrl(memory, BIO_CTRL_INFO, 0, &data);
  return length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The sink: a file that replaces the one `name` names once it is whole, or memory (`memory` is
// set to it). The file's chain is freed before `file` is kept or goes.
BIO* open_sink(const std::string& name, int location, std::optional<ReplacingOutput>& file, BIO*& memory) {
  memory = nullptr;
  if (location == 2) return file.emplace(name, 0666).take_bio();
  memory = openssl::BIO_new(openssl::BIO_s_mem());
  return memory;
}

// The result: the memory's bytes, or the file put in place. False when the file cannot be.
bool finish_sink(Chain& sink, std::optional<ReplacingOutput>& file, BIO* memory, std::string& result) {
  if (memory != nullptr) result = memory_bytes(memory);
  sink.reset();
  return !file || file->keep();
}

bool flush(BIO* chain) { return openssl::BIO_ctrl(chain, BIO_CTRL_FLUSH, 0, nullptr) == 1; }

BIO* base64_filter(bool one_line) {
  BIO* filter = openssl::BIO_new(openssl::BIO_f_base64());
  if (filter && one_line) openssl::BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  return filter;
}

struct EncodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { openssl::EVP_ENCODE_CTX_free(context); }
};

// Base64 text read whole from `source` and decoded into `bytes`. The library's decoding filter
// takes text it cannot decode, and a last line without its line end, for an early end of the
// data, so the text is decoded here instead, where a character outside the alphabet is an
// error: false, with the bytes decoded before it.
bool decode_base64(BIO* source, std::string& bytes) {
  bytes.clear();
  const std::unique_ptr<EVP_ENCODE_CTX, EncodeContextFree> context(openssl::EVP_ENCODE_CTX_new());
  if (!context) return false;
  openssl::EVP_DecodeInit(context.get());
  std::vector<unsigned char> text(chunk), decoded(chunk + 64);
  for (;;) {
    const int got = openssl::BIO_read(source, text.data(), chunk);
    if (got < 0 && openssl::BIO_ctrl(source, BIO_CTRL_EOF, 0, nullptr) != 1) return false;
    if (got <= 0) break;
    int length = 0;
    const int done = openssl::EVP_DecodeUpdate(context.get(), decoded.data(), &length, text.data(), got);
    bytes.append(reinterpret_cast<const char*>(decoded.data()),
                 static_cast<std::size_t>(std::max(length, 0)));
    if (done < 0) return false;
  }
  int length = 0;
  if (openssl::EVP_DecodeFinal(context.get(), decoded.data(), &length) < 0) return false;
  bytes.append(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(length));
  return true;
}

// Copies the source into the sink in pieces: 0 at the source's end, the negative read result
// after a read error, `write_status` after a short write (its message logged).
int copy_through(BIO* source, BIO* sink, int write_status, const char* write_message) {
  std::vector<char> buffer(chunk);
  for (;;) {
    const int got = openssl::BIO_read(source, buffer.data(), chunk);
    if (got == 0) return 0;
    if (got < 0) return openssl::BIO_ctrl(source, BIO_CTRL_EOF, 0, nullptr) == 1 ? 0 : got;
    if (openssl::BIO_write(sink, buffer.data(), got) != got) return fail(write_status, write_message);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> hexToBytes(STR text, std::size_t size) {
  if (text.size() > 2 * size) return std::nullopt;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    bytes[i / 2] = static_cast<char>(bytes[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  return bytes;
}

int encodeData(STR algorithm, int action, STR data, int data_location, std::string& result,
               int result_location) {
  if (action != 1 && action != 2) return 2;
  if (data.empty()) return Z_logmsg(log_continue, 3, "Empty input data\n"), 2;
  if (result_location == 2 && result.empty()) return Z_logmsg(log_continue, 3, "Empty output file name\n"), 2;
  if ((data_location != 1 && data_location != 2) || (result_location != 1 && result_location != 2)) return 2;
  const std::string name(algorithm);
  const bool base64 = kw_casecmp(name.c_str(), "base64") == 0;
  const bool one_line = kw_casecmp(name.c_str(), "base64A") == 0;
  // The other names are known but not built; an output file is refused before it is touched.
  if (!base64 && !one_line) {
    const bool known = kw_casecmp(name.c_str(), "base85") == 0 ||
                       kw_casecmp(name.c_str(), "quoted-printable") == 0 ||
                       kw_casecmp(name.c_str(), "gzip") == 0;
    if (!known) Z_logmsg(log_continue, 2, "Unsupported encode algorithm: %s\n", name);
    return 1;
  }
  ssl_init_once();
  const std::string source_text(data);
  std::string held;
  Chain source(open_data(source_text, data_location, result, result_location, held));
  if (!source) {
    if (data_location == 2) Z_logmsg(log_continue, 2, "Error opening data file %s\n", source_text);
    if (data_location == 2) return log_openssl_errors(), 3;
    return fail(3, "Cannot access data in buffer\n");
  }
  std::optional<ReplacingOutput> file;
  BIO* memory = nullptr;
  Chain sink(open_sink(result, result_location, file, memory));
  if (!sink)
    return fail(
        4, result_location == 2 ? "Error opening BIO out file 2\n" : "Error preparing memory BIO buffer\n");
  std::string decoded;
  if (action == 1) {
    BIO* filter = base64_filter(one_line);
    if (!filter) return fail(4, "Error prepare base64 BIO\n");
    push(sink, filter);
  } else {
    if (!decode_base64(source.get(), decoded)) return fail(4, "Error decoding base64 data\n");
    source.reset(openssl::BIO_new_mem_buf(decoded.data(), static_cast<int>(decoded.size())));
    if (!source) return fail(4, "Cannot access data in buffer\n");
  }
  if (const int status = copy_through(source.get(), sink.get(), 4, "Error writing random data\n");
      status != 0)
    return openssl::ERR_clear_error(), status;
  if (!flush(sink.get()) || !finish_sink(sink, file, memory, result))
    return fail(4, "Error flushing BIO out\n");
  openssl::ERR_clear_error();
  return 0;
}

namespace {

struct KeyAction {
  const char* digest;  // null: the key is given, not derived
  const char* magic;
};
constexpr KeyAction key_actions[] = {
    {nullptr, nullptr},   {"md5", "Z9Salted"},       {nullptr, nullptr},
    {"md5", "Salted__"},  {"sha1", "Salted__"},      {"md2", "Salted__"},
    {"mdc2", "Salted__"}, {"ripemd160", "Salted__"}, {"sha", "Salted__"},
};

// The key text: the value, or the first line of the key file (its CR LF ending removed).
std::optional<std::string> key_text(STR key, int key_location) {
  if (key_location == 1) return std::string(key);
  const std::string path(key);
  Chain file(openssl::BIO_new_file(path.c_str(), "r"));
  if (!file) return Z_logmsg(log_continue, 2, "Error opening key file %s\n", path), std::nullopt;
  char line[48] = {0};
  const int got = openssl::BIO_gets(file.get(), line, sizeof line);
  std::string text = got > 0 ? std::string(line, static_cast<std::size_t>(got)) : std::string();
  for (int twice = 0; twice < 2; ++twice)
    if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return Z_logmsg(log_continue, 2, "Error reading key: too short\n"), std::nullopt;
  return text;
}

// The cipher's key and IV buffers: at least 24 and 8 bytes, more when the cipher needs them.
struct CipherBuffers {
  std::size_t key_size, iv_size;
};
CipherBuffers buffers_of(const EVP_CIPHER* cipher) {
  return {std::max<std::size_t>(
              24, static_cast<std::size_t>(std::max(0, openssl::EVP_CIPHER_get_key_length(cipher)))),
          std::max<std::size_t>(
              8, static_cast<std::size_t>(std::max(0, openssl::EVP_CIPHER_get_iv_length(cipher))))};
}

// The key as given (key action 1) or in hex (3), in a buffer of the cipher's size; null, with its
// line, when it does not fit.
std::optional<std::string> given_key(const std::string& text, int key_action, std::size_t size) {
  if (key_action == 1) {
    if (text.size() > size) {
      Z_logmsg(log_continue, 2, "key length greater than %d\n", static_cast<int>(size));
      return std::nullopt;
    }
    std::string bytes(size, '\0');
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
  }
  std::optional<std::string> bytes = hexToBytes(text, size);
  if (!bytes)
    Z_logmsg(log_continue, 2, "key must be in hex format and length between 2 - %d\n",
             static_cast<int>(2 * size));
  return bytes;
}

// The IV: zeros, or the hex value given; null, with its line, when the value does not fit.
std::optional<std::string> given_iv(STR iv, std::size_t size) {
  if (iv.empty()) return std::string(size, '\0');
  std::optional<std::string> bytes = hexToBytes(iv, size);
  if (!bytes)
    Z_logmsg(log_continue, 2, "IV must be in hex format and length between 2 - %d\n",
             static_cast<int>(2 * size));
  return bytes;
}

// The salt of a derived key. Encrypting, it is the one given or a random one, and the magic and
// the salt go in front of the result; decrypting, they are read from in front of the data.
std::optional<std::string> exchange_salt(const char* magic, STR salt, bool encrypting, BIO* source,
                                         BIO* sink) {
  if (!encrypting) {
    char header[16];
    if (openssl::BIO_read(source, header, 16) != 16)
      return fail(4, "Error reading magic/salt from input\n"), std::nullopt;
    const std::string found(header, 7);
    if (found != std::string("Salted__", 7) && found != std::string("Z9Salted", 7))
      Z_logmsg(log_continue, 3, "Warning: ignored unrecognized magic number\n");
    return std::string(header + 8, 8);
  }
  std::string bytes(8, '\0');
  if (!salt.empty()) {
    const std::optional<std::string> given = hexToBytes(salt, 8);
    if (!given) {
      Z_logmsg(log_continue, 2, "Salt must be in hex format and length between 2 - %d\n", 16);
      return std::nullopt;
    }
    bytes = *given;
  } else if (openssl::RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 8) != 1) {
    return fail(4, "Salt cannot be generated\n"), std::nullopt;
  }
  const std::string header = std::string(magic) + bytes;
  if (openssl::BIO_write(sink, header.data(), 16) != 16)
    return fail(4, "Error writing magic/salt to result\n"), std::nullopt;
  return bytes;
}

// Derives the key and the IV from the key text and the salt with the key action's digest.
bool derive_key(const EVP_CIPHER* cipher, const char* digest, const std::string& salt,
                const std::string& text, std::string& key_bytes, std::string& iv_bytes) {
  const EVP_MD* md = openssl::EVP_get_digestbyname(digest);
  if (!md) {
    Z_logmsg(log_continue, 2, "unsupported digest method %s\n", digest);
    log_openssl_errors();
    return false;
  }
  if (openssl::EVP_BytesToKey(cipher, md, reinterpret_cast<const unsigned char*>(salt.data()),
                              reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()), 1,
                              reinterpret_cast<unsigned char*>(key_bytes.data()),
                              reinterpret_cast<unsigned char*>(iv_bytes.data())) <= 0)
    return fail(4, "unsupported digest method\n"), false;
  return true;
}

// The cipher filter, set up with the key and the IV; null, with its line, when it cannot be made.
BIO* cipher_filter(const EVP_CIPHER* cipher, const std::string& key_bytes, const std::string& iv_bytes,
                   bool encrypting) {
  BIO* filter = openssl::BIO_new(openssl::BIO_f_cipher());
  if (!filter) return fail(6, "Error creating encrypt BIO\n"), nullptr;
  if (openssl::BIO_set_cipher(filter, cipher, reinterpret_cast<const unsigned char*>(key_bytes.data()),
                              reinterpret_cast<const unsigned char*>(iv_bytes.data()),
                              encrypting ? 1 : 0) != 1) {
    openssl::BIO_free(filter);
    return fail(6, "Error creating encrypt BIO\n"), nullptr;
  }
  return filter;
}

}  // namespace

int encryptData(STR algorithm, int action, STR data, int data_location, STR key, int key_location,
                int key_action, STR salt, STR iv, std::string& result, int result_location) {
  if (action < 1 || action > 6 || (data_location != 1 && data_location != 2) ||
      (result_location != 1 && result_location != 2) || key.empty() ||
      (key_location != 1 && key_location != 2) || key_action < 1 || key_action > 9)
    return 2;
  ssl_init_once();
  const std::string name(algorithm);
  const EVP_CIPHER* cipher = openssl::EVP_get_cipherbyname(name.c_str());
  if (!cipher) {
    Z_logmsg(log_continue, 2, "Unsupported encryption algorithm %s\n", name);
    log_openssl_errors();
    return 1;
  }
  const bool encrypting = action == 1 || action == 2 || action == 5;
  const bool base64 = action != 1 && action != 3;
  const std::string source_text(data);
  std::string held;
  Chain source(open_data(source_text, data_location, result, result_location, held));
  if (!source)
    return fail(3, data_location == 2 ? "Error opening data file\n" : "Cannot access data in buffer\n");
  std::optional<ReplacingOutput> file;
  BIO* memory = nullptr;
  Chain sink(open_sink(result, result_location, file, memory));
  if (!sink)
    return fail(
        4, result_location == 2 ? "Error opening BIO out file 2\n" : "Error preparing memory BIO buffer\n");
  // Base64 text to decrypt is decoded first; text that does not decode is a read error of the
  // data, the status once the key steps have passed.
  std::string decoded;
  bool undecodable = false;
  if (base64 && encrypting) {
    BIO* filter = base64_filter(action == 5);
    if (!filter) return fail(4, "Error prepare base64 encoding\n");
    push(sink, filter);
  } else if (base64) {
    undecodable = !decode_base64(source.get(), decoded);
    source.reset(openssl::BIO_new_mem_buf(decoded.data(), static_cast<int>(decoded.size())));
    if (!source) return fail(3, "Cannot access data in buffer\n");
  }
  const std::optional<std::string> text = key_text(key, key_location);
  if (!text) return 4;
  const CipherBuffers sizes = buffers_of(cipher);
  std::optional<std::string> iv_bytes = given_iv(iv, sizes.iv_size);
  if (!iv_bytes) return 4;
  std::optional<std::string> key_bytes;
  if (key_action == 1 || key_action == 3) {
    key_bytes = given_key(*text, key_action, sizes.key_size);
  } else {
    const KeyAction& how = key_actions[key_action - 1];
    const std::optional<std::string> salt_bytes =
        exchange_salt(how.magic, salt, encrypting, source.get(), sink.get());
    key_bytes = std::string(sizes.key_size, '\0');
    if (!salt_bytes || !derive_key(cipher, how.digest, *salt_bytes, *text, *key_bytes, *iv_bytes))
      key_bytes.reset();
  }
  if (!key_bytes) return 4;
  BIO* filter = cipher_filter(cipher, *key_bytes, *iv_bytes, encrypting);
  if (!filter) return 6;
  push(sink, filter);
  const int status = copy_through(source.get(), sink.get(), 6, "Error writing output data\n");
  if (status != 0) return openssl::ERR_clear_error(), status;
  if (undecodable) {
    Z_logmsg(log_continue, 2, "Error decoding base64 data\n");
    openssl::ERR_clear_error();
    return -1;
  }
  if (!flush(sink.get()) || openssl::BIO_ctrl(sink.get(), BIO_C_GET_CIPHER_STATUS, 0, nullptr) != 1)
    return fail(6, "Bad encrypt/decrypt\n");
  if (!finish_sink(sink, file, memory, result)) return fail(4, "Error opening BIO out file 2\n");
  openssl::ERR_clear_error();
  return 0;
}

namespace {

struct X509Free {
  void operator()(X509* certificate) const { openssl::X509_free(certificate); }
};

std::unique_ptr<X509, X509Free> readCertificate(const std::string& key, int key_location, int format) {
  Chain source(open_source(key, key_location));
  if (!source) {
    Z_logmsg(log_continue, 2,
             key_location == 2 ? "Error opening cert file\n" : "Cannot access cert in buffer\n");
    return nullptr;
  }
  if (format == 2) return std::unique_ptr<X509, X509Free>(openssl::d2i_X509_bio(source.get(), nullptr));
  if (format == 1)
    return std::unique_ptr<X509, X509Free>(
        openssl::PEM_read_bio_X509_AUX(source.get(), nullptr, no_pass_phrase, nullptr));
  if (format != 4) return nullptr;
  PKCS12* bundle = openssl::d2i_PKCS12_bio(source.get(), nullptr);
  if (!bundle) return nullptr;
  EVP_PKEY* key_found = nullptr;
  X509* certificate = nullptr;
  openssl::PKCS12_parse(bundle, nullptr, &key_found, &certificate, nullptr);
  openssl::EVP_PKEY_free(key_found);
  openssl::PKCS12_free(bundle);
  return std::unique_ptr<X509, X509Free>(certificate);
}

// The key a signature is verified with: a public key of the action's type, a certificate's, or
// a private key's. Null, with its line, when none can be read.
OwnedPkey verification_key(const std::string& key, int key_location, int key_format, STR pass_phrase,
                           int type) {
  {
    Chain source(open_source(key, key_location));
    if (!source) {
      Z_logmsg(log_continue, 2,
               key_location == 2 ? "Error opening BIO keyin file 2\n"
                                 : "Error preparing memory BIO keyin buffer\n");
      return nullptr;
    }
    OwnedPkey public_key(key_format == 2
                             ? openssl::d2i_PUBKEY_bio(source.get(), nullptr)
                             : openssl::PEM_read_bio_PUBKEY(source.get(), nullptr, no_pass_phrase, nullptr));
    if (public_key && openssl::EVP_PKEY_get_base_id(public_key.get()) == type) return public_key;
  }
  openssl::ERR_clear_error();
  if (auto certificate = readCertificate(key, key_location, key_format)) {
    OwnedPkey from_certificate(openssl::X509_get_pubkey(certificate.get()));
    if (!from_certificate) Z_logmsg(log_continue, 2, "Cannot extract pub key from cert\n");
    return from_certificate;
  }
  openssl::ERR_clear_error();
  OwnedPkey private_key = readPrivateKey(key, key_format, key_location, pass_phrase);
  if (!private_key) Z_logmsg(log_continue, 2, "Cannot read private key\n");
  return private_key;
}

}  // namespace

int digestOrSign(STR algorithm, int action, STR data, int data_location, STR key, int key_location,
                 int key_format, STR pass_phrase, STR signature, std::string& result) {
  const bool signing = action == 1 || action == 3, verifying = action == 2 || action == 4;
  if (action < 0 || action > 4 || (data_location != 1 && data_location != 2) ||
      (action > 0 && key_location != 1 && key_location != 2) || (signing && pass_phrase.empty()) ||
      (verifying && signature.empty()) || data.empty())
    return 4;
  ssl_init_once();
  const std::string name(algorithm);
  const EVP_MD* md = action >= 3 ? openssl::EVP_sha1() : openssl::EVP_get_digestbyname(name.c_str());
  if (!md) {
    Z_logmsg(log_continue, 2, "Unsupported digest algorithm %s\n", name);
    log_openssl_errors();
    return 1;
  }
  const std::string source_text(data);
  Chain source(open_source(source_text, data_location));
  if (!source)
    return fail(2, data_location == 2 ? "Error opening data file\n" : "Cannot access data in buffer\n");
  Chain sink(openssl::BIO_new(openssl::BIO_s_mem()));
  if (!sink) return fail(8, "Error preparing memory BIO buffer\n");
  BIO* digest = openssl::BIO_new(openssl::BIO_f_md());
  if (!digest || openssl::BIO_ctrl(digest, BIO_C_SET_MD, 0, const_cast<EVP_MD*>(md)) != 1) {
    if (digest) openssl::BIO_free(digest);
    return fail(3, "Error init digest BIO\n");
  }
  push(source, digest);
  OwnedPkey key_object;
  const std::string key_source(key);
  const int type = action <= 2 ? EVP_PKEY_RSA : EVP_PKEY_DSA;
  if (verifying) {
    key_object = verification_key(key_source, key_location, key_format, pass_phrase, type);
    if (!key_object) return log_openssl_errors(), 5;
  } else if (signing) {
    key_object = readPrivateKey(key_source, key_format, key_location, pass_phrase);
    if (!key_object) return fail(5, "Private key cannot be read\n");
  }
  std::vector<char> buffer(chunk);
  for (;;) {
    const int got = openssl::BIO_read(source.get(), buffer.data(), chunk);
    if (got == 0) break;
    if (got < 0) return openssl::ERR_clear_error(), got;
  }
  EVP_MD_CTX* context = nullptr;
  openssl::BIO_ctrl(digest, BIO_C_GET_MD_CTX, 0, &context);
  std::string output;
  if (action == 0) {
    char value[EVP_MAX_MD_SIZE];
    const int length = openssl::BIO_gets(digest, value, sizeof value);
    if (length <= 0) return fail(8, "Error flushing BIO out\n");
    output.assign(value, static_cast<std::size_t>(length));
  } else if (signing) {
    std::string signed_bytes(static_cast<std::size_t>(openssl::EVP_PKEY_get_size(key_object.get())), '\0');
    unsigned int length = 0;
    if (openssl::EVP_SignFinal(context, reinterpret_cast<unsigned char*>(signed_bytes.data()), &length,
                               key_object.get()) != 1)
      return fail(7, "Error signing data\n");
    output = signed_bytes.substr(0, length);
  } else {
    const std::string expected(signature);
    const int verified =
        openssl::EVP_VerifyFinal(context, reinterpret_cast<const unsigned char*>(expected.data()),
                                 static_cast<unsigned int>(expected.size()), key_object.get());
    if (verified == 1) {
      result.clear();
      openssl::ERR_clear_error();
      return 0;
    }
    if (verified < 0) return fail(8, "Error verifying data\n");
    openssl::ERR_clear_error();
    return 8;
  }
  if (openssl::BIO_write(sink.get(), output.data(), static_cast<int>(output.size())) !=
          static_cast<int>(output.size()) ||
      !flush(sink.get()))
    return fail(9, "Error flushing BIO out\n");
  result = memory_bytes(sink.get());
  openssl::ERR_clear_error();
  return 0;
}

}  // namespace kestrune
