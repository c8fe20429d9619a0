// The life of a security context and its settings.

#include "security/context/context.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <new>

#include "base/trace/protocol_log.h"
#include "os/shared/shared.h"
#include "security/context/tls_cache.h"
#include "security/keywords.h"
#include "security/openssl.h"

namespace kestrune {

void PkeyFree::operator()(evp_pkey_st* key) const { openssl::EVP_PKEY_free(key); }
void StoreFree::operator()(x509_store_st* store) const { openssl::X509_STORE_free(store); }

namespace {

constexpr char field_mark = '\xFE';

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::vector<SctxRule>& rules_of(Sctx& context, int side) {
  return side == side_client ? context.client_rules : context.server_rules;
}

// The side's rule of `kind`, made at its default at the front of the list when there is none.
SctxRule& rule_of_kind(std::vector<SctxRule>& rules, RuleKind kind) {
  for (SctxRule& rule : rules)
    if (rule.kind == kind) return rule;
  SctxRule made;
  made.kind = kind;
  if (kind == RuleKind::verification_strength) made.value = strength_strict;
  if (kind == RuleKind::certificate_path) made.value = cert_path_default;
  rules.insert(rules.begin(), std::move(made));
  return rules.front();
}

int set_strength(SctxRule& rule, STR value) {
  if (kw_ncasecmp(value, "GENEROUS") == 0) {
    rule.value = strength_generous;
  } else if (kw_ncasecmp(value, "STRICT") == 0) {
    rule.value = strength_strict;
  } else {
    return 3;
  }
  return 0;
}

// Each field's first value is a trusted name; an empty value empties the list.
void set_peer_names(SctxRule& rule, STR value) {
  if (value.empty()) {
    rule.names.clear();
    return;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(field_mark, start);
    const STR field = value.substr(start, end == STR::npos ? STR::npos : end - start);
    rule.names.emplace_back(field.substr(0, field.find('\xFD')));
    if (end == STR::npos) break;
    start = end + 1;
  }
}

// A refused value leaves the rule as it was: its kind and its old directory or name.
int set_certificate_path(SctxRule& rule, STR value) {
  if (kw_ncasecmp_len(value, "DEFAULT", 7) == 0) {
    rule.value = cert_path_default;
    rule.text.clear();
  } else if (kw_ncasecmp_len(value, "RELATIVE", 8) == 0) {
    rule.value = cert_path_relative;
    rule.text.clear();
  } else if (kw_ncasecmp_len(value, "PATH", 4) == 0 && value.size() >= 6) {
    rule.value = cert_path_path;
    rule.text = std::string(value.substr(5));
  } else if (kw_ncasecmp_len(value, "ENV", 3) == 0 && value.size() >= 5) {
    rule.value = cert_path_env;
    rule.text = std::string(value.substr(4));
  } else {
    return 3;
  }
  return 0;
}

void append_list(std::string& out, const char* title, const char* item, const std::vector<SctxFile>& files) {
  if (files.empty()) return;
  out += title;
  out += item;
  for (const SctxFile& file : files) out += file.path + ";";
  out.back() = field_mark;
}

void append_rules(std::string& out, const std::vector<SctxRule>& rules, bool server) {
  const char* side = server ? "server" : "client";
  for (const SctxRule& rule : rules) {
    switch (rule.kind) {
      case RuleKind::verification_strength:
        out += fmt::format("{} verify strength={}{}", side,
                           rule.value == strength_strict ? "strict" : "generous", field_mark);
        break;
      case RuleKind::peer_name:
        out += server ? "trusted clients=" : "trusted servers=";
        for (const std::string& name : rule.names) out += name + ";";
        out.back() = field_mark;
        break;
      case RuleKind::certificate_path: {
        std::string path;
        if (rule.value == cert_path_default) path = "DEFAULT";
        if (rule.value == cert_path_relative) path = "RELATIVE";
        if (rule.value == cert_path_path) path = "PATH:" + rule.text;
        if (rule.value == cert_path_env) path = "ENV:" + rule.text;
        out += fmt::format("{} cert path={}{}", side, path, field_mark);
        break;
      }
    }
  }
}

}  // namespace

Sctx* newSctx() {
  auto* context = new (std::nothrow) Sctx;
  if (!context) {
    Z_logmsg(log_continue, 2, "Error obtaining security context memory in newSctx\n");
    return nullptr;
  }
  context->references = 1;
  Z_logmsg(log_continue, 4, "security context %x allocated\n", address(context));
  return context;
}

std::int16_t protocol_of_version(STR version) {
  if (version.empty() || kw_ncasecmp(version, "SSLv3") == 0) return protocol_sslv3;
  if (kw_ncasecmp(version, "TLSv1") == 0) return protocol_tlsv1;
  if (kw_ncasecmp(version, "SSLv2") == 0) return protocol_sslv2;
  return 0;
}

int createSctx(Sctx*& out, STR version) {
  out = nullptr;
  Sctx* context = newSctx();
  if (!context) return 1;
  context->protocol = protocol_of_version(version);
  if (context->protocol == 0) {
    freeSctx(context);
    return 2;
  }
  static std::uint64_t last_serial = 0;
  context->serial = ++last_serial;
  context->time = static_cast<std::int32_t>(std::time(nullptr));
  context->key = fmt::format("{}-{}", static_cast<long>(context->time), static_cast<int>(os::process_id()));
  out = context;
  return 0;
}

void holdSctx(Sctx* context) {
  if (context) ++context->references;
}

void freeSctx(Sctx* context) {
  if (!context || context->references <= 0) return;
  if (--context->references > 0) return;
  Z_logmsg(log_continue, 4, "security context %x freed\n", address(context));
  clearSctx(context);
  delete context;
}

int clearSctx(Sctx* context) {
  if (!context) {
    Z_logmsg(log_continue, 2, "NULL Security context error in clearSctx()\n");
    return 1;
  }
  forget_cached_contexts(*context);
  *context = Sctx{};
  return 0;
}

int resetSctx(Sctx* context) {
  if (!context) {
    Z_logmsg(log_continue, 2, "NULL Security context error in clearSctx()\n");
    return 1;
  }
  forget_cached_contexts(*context);
  Sctx kept;
  kept.protocol = context->protocol;
  kept.rsa_key = std::move(context->rsa_key);
  kept.dsa_key = std::move(context->dsa_key);
  kept.random_file = std::move(context->random_file);
  kept.references = context->references;
  *context = std::move(kept);
  return 0;
}

const SctxRule* find_rule(const std::vector<SctxRule>& rules, RuleKind kind) {
  for (const SctxRule& rule : rules)
    if (rule.kind == kind) return &rule;
  return nullptr;
}

int addSctxRule(Sctx& context, int side, STR rule, STR value) {
  RuleKind kind;
  if (kw_ncasecmp(rule, "PeerName") == 0) {
    kind = RuleKind::peer_name;
  } else if (kw_ncasecmp(rule, "VerificationStrength") == 0) {
    kind = RuleKind::verification_strength;
  } else if (kw_ncasecmp(rule, "CertificatePath") == 0) {
    kind = RuleKind::certificate_path;
  } else {
    return 2;
  }
  if (kind != RuleKind::peer_name && value.empty()) return 3;
  SctxRule& target = rule_of_kind(rules_of(context, side), kind);
  switch (kind) {
    case RuleKind::verification_strength: return set_strength(target, value);
    case RuleKind::peer_name: set_peer_names(target, value); return 0;
    case RuleKind::certificate_path: return set_certificate_path(target, value);
  }
  return 0;
}

int setSctxCiphers(Sctx& context, STR ciphers) {
  if (ciphers.empty()) return 2;
  ssl_init_once();
  int status = 0;
  SSL_CTX* trial = openssl::SSL_CTX_new(openssl::TLS_server_method());
  const std::string list(ciphers);
  if (!trial) {
    status = 3;
  } else if (openssl::SSL_CTX_set_cipher_list(trial, list.c_str()) != 1) {
    status = 2;
  } else {
    context.ciphers = list;
  }
  if (trial) openssl::SSL_CTX_free(trial);
  openssl::ERR_clear_error();
  return status;
}

std::string getSctxCiphers(const Sctx& context) { return context.ciphers.value_or(std::string()); }

int setSctxClientAuth(Sctx& context, int option) {
  context.client_auth = option == 1 ? 1 : 0;
  return 0;
}

int setSctxDepth(Sctx& context, int depth, int side) {
  // A depth is kept, and saved, in 16 bits: one beyond them is refused rather than cut.
  if (depth < 0 || depth > std::numeric_limits<std::int16_t>::max()) return 2;
  if (side != side_server && side != side_client) return 3;
  (side == side_server ? context.server_depth : context.client_depth) = static_cast<std::int16_t>(depth);
  return 0;
}

std::string printSctx(const Sctx& context) {
  std::string out = fmt::format("key={}{}time={}{}", context.key, field_mark, context.time, field_mark);
  if (context.protocol == protocol_sslv2) out += fmt::format("protocol=SSLv2{}", field_mark);
  if (context.protocol == protocol_sslv3) out += fmt::format("protocol=SSLv3{}", field_mark);
  if (context.protocol == protocol_tlsv1) out += fmt::format("protocol=TLSv1{}", field_mark);
  out += fmt::format("client authenticate={}{}", context.client_auth ? "ON" : "OFF", field_mark);
  out += fmt::format("server auth depth={}{}client auth depth={}{}", context.server_depth, field_mark,
                     context.client_depth, field_mark);
  if (context.ciphers) out += fmt::format("cipher strting={}{}", *context.ciphers, field_mark);
  out += fmt::format("random file ={}{}", context.random_file.value_or("NOT SET!"), field_mark);
  if (context.rsa_key) out += fmt::format("RSA private key has been set{}", field_mark);
  if (context.dsa_key) out += fmt::format("DSA private key has been set{}", field_mark);
  if (!context.rsa_certs.empty())
    out += fmt::format("RSA certificate file={}{}", context.rsa_certs.front().path, field_mark);
  if (!context.dsa_certs.empty())
    out += fmt::format("DSA certificate file={}{}", context.dsa_certs.front().path, field_mark);
  append_list(out, "CA certificate chain: ", "caCert=", context.ca_certs);
  append_list(out, "Certificate Revocation List chain: ", "CRL=", context.crls);
  append_rules(out, context.server_rules, true);
  append_rules(out, context.client_rules, false);
  return out;
}

namespace {

// One reference of a variable: a copy of the variable is one more.
class SctxReference final : public VarHandle {
 public:
  explicit SctxReference(Sctx* context) : context_(context) { holdSctx(context_); }
  ~SctxReference() override { let_go(); }
  SctxReference(const SctxReference&) = delete;
  SctxReference& operator=(const SctxReference&) = delete;

  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>&) const override {
    return std::make_shared<SctxReference>(context_);
  }
  void release() override { let_go(); }
  bool gone() const override { return context_ == nullptr; }
  Sctx* context() const { return context_; }

 private:
  void let_go() {
    freeSctx(context_);
    context_ = nullptr;
  }
  Sctx* context_;
};

}  // namespace

void store_sctx(VAR& out, Sctx* context) {
  out.store_handle(VarType::security_context, std::make_shared<SctxReference>(context));
}

Sctx* sctx_of(const VAR& value) {
  if (value.type() != VarType::security_context) return nullptr;
  const auto* reference = dynamic_cast<const SctxReference*>(value.handle().get());
  return reference ? reference->context() : nullptr;
}

}  // namespace kestrune
