// Encoding and decoding the saved form of a context.

#include "security/saved/saved_context.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/trace/protocol_log.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "security/context/context.h"
#include "security/crypto/crypto.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

// The constants of the pass-phrase hash; records saved under other values cannot be read.
constexpr std::string_view hash_magic = "$z9$";
constexpr std::string_view hash_salt = "KsTrNe08";
constexpr char hash_separator = '$';
constexpr std::string_view crypt_alphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

using Digest = std::array<unsigned char, 16>;

class Md5 {
 public:
  Md5() : context_(openssl::EVP_MD_CTX_new()) {
    if (context_) openssl::EVP_DigestInit_ex(context_, openssl::EVP_md5(), nullptr);
  }
  ~Md5() { openssl::EVP_MD_CTX_free(context_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  Md5& add(std::string_view bytes) {
    if (context_) openssl::EVP_DigestUpdate(context_, bytes.data(), bytes.size());
    return *this;
  }
  Md5& add(const Digest& digest) {
    return add(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
  }
  Digest finish() {
    Digest out{};
    unsigned int length = 0;
    if (context_) openssl::EVP_DigestFinal_ex(context_, out.data(), &length);
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

// The four 32-bit words of a digest exchanged in pairs.
Digest exchanged(const Digest& f) {
  Digest out;
  for (int word = 0; word < 4; ++word)
    for (int byte = 0; byte < 4; ++byte) out[(word ^ 1) * 4 + byte] = f[word * 4 + byte];
  return out;
}

// Little-endian fields of the plain record.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put_text(std::string& out, std::string_view text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

struct BioFree {
  void operator()(BIO* bio) const { openssl::BIO_free_all(bio); }
};
using OwnedBio = std::unique_ptr<BIO, BioFree>;

// A private key as DER EncryptedPrivateKeyInfo under the record key pass phrase.
std::optional<std::string> sealed_key(evp_pkey_st* key) {
  if (!key) return std::string();
  PKCS8_PRIV_KEY_INFO* info = openssl::EVP_PKEY2PKCS8(key);
  if (!info) return std::nullopt;
  const std::string phrase = record_key_pass_phrase();
  X509_SIG* sealed = openssl::PKCS8_encrypt(-1, openssl::EVP_des_ede3_cbc(), phrase.c_str(),
                                            static_cast<int>(phrase.size()), nullptr, 0, 2048, info);
  openssl::PKCS8_PRIV_KEY_INFO_free(info);
  if (!sealed) return std::nullopt;
  OwnedBio memory(openssl::BIO_new(openssl::BIO_s_mem()));
  const bool written = memory && openssl::i2d_PKCS8_bio(memory.get(), sealed) == 1;
  openssl::X509_SIG_free(sealed);
  if (!written) return std::nullopt;
  char* data = nullptr;
  const long length = openssl::BIO_ctrl(memory.get(), BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

OwnedPkey opened_key(std::string_view der) {
  OwnedBio memory(openssl::BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  if (!memory) return nullptr;
  X509_SIG* sealed = openssl::d2i_PKCS8_bio(memory.get(), nullptr);
  if (!sealed) return nullptr;
  const std::string phrase = record_key_pass_phrase();
  PKCS8_PRIV_KEY_INFO* info = openssl::PKCS8_decrypt(sealed, phrase.c_str(), static_cast<int>(phrase.size()));
  openssl::X509_SIG_free(sealed);
  if (!info) return nullptr;
  OwnedPkey key(openssl::EVP_PKCS82PKEY(info));
  openssl::PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

void put_files(std::string& out, const std::vector<SctxFile>& files) {
  std::string list;
  for (const SctxFile& file : files) {
    put32(list, static_cast<std::uint32_t>(file.format));
    put_text(list, file.path);
  }
  put_text(out, list);
}

void put_rules(std::string& out, const std::vector<SctxRule>& rules) {
  std::string list;
  for (const SctxRule& rule : rules) {
    put32(list, static_cast<std::uint32_t>(rule.kind));
    if (rule.kind == RuleKind::peer_name) {
      put32(list, static_cast<std::uint32_t>(rule.names.size()));
      for (const std::string& name : rule.names) put_text(list, name);
      continue;
    }
    put32(list, static_cast<std::uint32_t>(rule.value));
    if (rule.kind == RuleKind::certificate_path &&
        (rule.value == cert_path_path || rule.value == cert_path_env))
      put_text(list, rule.text);
  }
  put_text(out, list);
}

// Reads the plain record field by field; each failure says which status it gives.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : rest_(bytes) {}
  bool u32(std::uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    return true;
  }
  bool i16(std::int16_t& value) {
    if (rest_.size() < 2) return false;
    value = static_cast<std::int16_t>(static_cast<unsigned char>(rest_[0]) |
                                      (static_cast<unsigned char>(rest_[1]) << 8));
    rest_.remove_prefix(2);
    return true;
  }
  bool text(std::string_view& value) {
    std::uint32_t length = 0;
    if (!u32(length) || length > rest_.size()) return false;
    value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }

 private:
  std::string_view rest_;
};

bool read_files(RecordReader& reader, std::vector<SctxFile>& files) {
  std::string_view list;
  if (!reader.text(list)) return false;
  RecordReader entries(list);
  while (!list.empty()) {
    std::uint32_t format = 0;
    std::string_view path;
    if (!entries.u32(format) || !entries.text(path)) return false;
    files.push_back({std::string(path), static_cast<int>(format)});
    list.remove_prefix(8 + path.size());
  }
  return true;
}

bool read_rules(RecordReader& reader, std::vector<SctxRule>& rules) {
  std::string_view list;
  if (!reader.text(list)) return false;
  const std::size_t total = list.size();
  RecordReader entries(list);
  std::size_t used = 0;
  while (used < total) {
    std::uint32_t kind = 0, value = 0;
    if (!entries.u32(kind) || kind < 1 || kind > 3 || !entries.u32(value)) return false;
    used += 8;
    SctxRule rule;
    rule.kind = static_cast<RuleKind>(kind);
    if (rule.kind == RuleKind::peer_name) {
      for (std::uint32_t i = 0; i < value; ++i) {
        std::string_view name;
        if (!entries.text(name)) return false;
        rule.names.emplace_back(name);
        used += 4 + name.size();
      }
    } else {
      rule.value = static_cast<int>(value);
      if (rule.kind == RuleKind::certificate_path &&
          (rule.value == cert_path_path || rule.value == cert_path_env)) {
        std::string_view text;
        if (!entries.text(text)) return false;
        rule.text = std::string(text);
        used += 4 + text.size();
      }
    }
    rules.push_back(std::move(rule));
  }
  return used == total;
}

}  // namespace

std::string record_key_pass_phrase() {
  const ConfigOption* option = find_config_option("SCTXKEYPHRASE");
  if (DBshmseg) {
    const std::string_view set = config_text(shm_config().context_key_phrase);
    if (!set.empty()) return std::string(set);
  }
  return std::string(option->default_text);
}

std::string passPhraseHash(STR pass_phrase) {
  ssl_init_once();
  const std::string_view p = pass_phrase;
  const std::string separator(1, hash_separator);
  Md5 first;
  first.add(p).add(separator).add(hash_magic).add(separator).add(hash_salt).add(p);
  Digest f = Md5().add(p).add(hash_salt).add(p).add(hash_magic).add(p).finish();
  for (std::size_t left = p.size(); left > 0; left -= std::min<std::size_t>(left, 16))
    first.add(std::string_view(reinterpret_cast<const char*>(f.data()), std::min<std::size_t>(left, 16)));
  for (std::size_t bits = p.size(); bits != 0; bits >>= 1)
    first.add(bits & 1 ? std::string_view("\0", 1) : p);
  f = first.finish();
  const int rounds = 1000 + 10 * static_cast<int>(p.size());
  for (int round = 0; round < rounds; ++round) {
    Md5 next;
    if (round % 2)
      next.add(p);
    else
      next.add(f);
    if (round % 3) next.add(hash_salt);
    if (round % 7) next.add(p);
    if (round % 5 == 0) next.add(hash_magic);
    if (round % 2)
      next.add(round % 11 == 0 ? exchanged(f) : f);
    else
      next.add(p);
    f = next.finish();
  }
  constexpr std::array<int, 16> order = {12, 6, 0, 13, 7, 1, 14, 8, 2, 15, 9, 3, 5, 10, 4, 11};
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const int at : order) {
    bits |= static_cast<std::uint32_t>(f[at]) << count;
    count += 8;
    while (count >= 6) {
      out += crypt_alphabet[bits & 0x3F];
      bits >>= 6;
      count -= 6;
    }
  }
  if (count > 0) out += crypt_alphabet[bits & 0x3F];
  openssl::ERR_clear_error();
  return out;
}

int encodeSctxRecord(const Sctx& context, STR pass_phrase, std::string& record) {
  const std::optional<std::string> rsa = sealed_key(context.rsa_key.get());
  const std::optional<std::string> dsa = sealed_key(context.dsa_key.get());
  if (!rsa || !dsa) {
    openssl::ERR_clear_error();
    return 3;
  }
  std::string plain;
  put_text(plain, context.key);
  put32(plain, static_cast<std::uint32_t>(context.time));
  for (const std::int16_t field :
       {context.protocol, context.client_auth, context.server_depth, context.client_depth})
    put16(plain, static_cast<std::uint16_t>(field));
  put_text(plain, *rsa);
  put_text(plain, *dsa);
  put_files(plain, context.rsa_certs);
  put_files(plain, context.dsa_certs);
  put_files(plain, context.ca_certs);
  put_files(plain, context.crls);
  put_text(plain, context.ciphers.value_or(""));
  put_text(plain, context.random_file.value_or(""));
  put_rules(plain, context.server_rules);
  put_rules(plain, context.client_rules);
  std::string encrypted;
  if (encryptData("des3", 2, plain, 1, passPhraseHash(pass_phrase), 1, 2, "", "", encrypted, 1) != 0) {
    Z_logmsg(log_continue, 2, "Error encrypting security context\n");
    return 3;
  }
  record = std::move(encrypted);
  return 0;
}

int decodeSctxRecord(Sctx*& out, STR pass_phrase, STR record) {
  out = nullptr;
  std::string plain;
  const int decrypted =
      encryptData("des3", 4, record, 1, passPhraseHash(pass_phrase), 1, 2, "", "", plain, 1);
  if (decrypted == 6) return 2;
  if (decrypted != 0) return 3;
  if (plain.size() < 8) return 3;
  std::unique_ptr<Sctx, void (*)(Sctx*)> context(newSctx(), freeSctx);
  if (!context) return 4;
  RecordReader reader(plain);
  std::string_view name, rsa, dsa, ciphers, random_file;
  std::uint32_t time = 0;
  if (!reader.text(name) || !reader.u32(time)) return 4;
  if (!reader.i16(context->protocol) || !reader.i16(context->client_auth) ||
      !reader.i16(context->server_depth) || !reader.i16(context->client_depth))
    return 3;
  if (!reader.text(rsa) || !reader.text(dsa)) return 4;
  if (!read_files(reader, context->rsa_certs) || !read_files(reader, context->dsa_certs) ||
      !read_files(reader, context->ca_certs) || !read_files(reader, context->crls))
    return 3;
  if (!reader.text(ciphers) || !reader.text(random_file)) return 4;
  if (!read_rules(reader, context->server_rules) || !read_rules(reader, context->client_rules)) return 3;
  // A key that cannot be opened would be lost for good by the next save: the record is refused.
  if (!rsa.empty() && !(context->rsa_key = opened_key(rsa))) return openssl::ERR_clear_error(), 3;
  if (!dsa.empty() && !(context->dsa_key = opened_key(dsa))) return openssl::ERR_clear_error(), 3;
  context->key = std::string(name);
  context->time = static_cast<std::int32_t>(time);
  if (!ciphers.empty()) context->ciphers = std::string(ciphers);
  if (!random_file.empty()) context->random_file = std::string(random_file);
  openssl::ERR_clear_error();
  out = context.release();
  return 0;
}

}  // namespace kestrune
