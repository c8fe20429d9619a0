// The administration calls: contexts saved in another account's &SECUCTX&, their settings as a
// dynamic array, and the library entry that reads and stores the caller's variables.

#include "security/saved/admin_calls.h"

#include <array>

#include <fmt/format.h>

#include "base/trace/protocol_log.h"
#include "os/files/path_access.h"
#include "os/files/working_directory.h"
#include "security/context/context.h"
#include "security/saved/secu_config.h"
#include "security/saved/secuctx_file.h"

namespace kestrune {

namespace {

DirectoryLeaveHook leave_hook = nullptr;

// The process in an account's directory for the length of one call. It changes only when the
// directory differs from the current one, and then the paths the process holds are made
// absolute first. However the call ends (a fatal error too), the kept &SECUCTX& is closed, so
// that the next call opens its own, and the directory is restored.
class AccountVisit {
 public:
  // 0, or the status of the call with `message` filled.
  int enter(STR directory, std::string& message) {
    const std::optional<std::string> current = os::current_directory();
    if (!current) {
      message = "Failed to get current working directory.\n";
      return -2;
    }
    if (*current == directory) return 0;
    if (leave_hook) leave_hook(*current);
    if (!os::change_directory(std::string(directory)).ok()) {
      message = fmt::format("Bad working directory: {}", directory);
      return -1;
    }
    previous_ = *current;
    return 0;
  }
  bool moved() const { return !previous_.empty(); }
  ~AccountVisit() {
    closeSecuctxFile();
    if (moved() && !os::change_directory(previous_).ok())
      Z_logmsg(log_continue, 2, "cannot return to directory %s\n", previous_);
  }

 private:
  std::string previous_;
};

std::string load_failure(int status) {
  switch (status) {
    case 1: return "Context record does not exist";
    case 2: return "Context record could not be accessed (e.g. wrong password)";
    case 3: return "Invalid context (file was not saved correctly)";
    case 4: return "Other problems that caused context load failure.";
    default: return fmt::format("Error code: {}", status);
  }
}

std::string save_failure(int status) {
  switch (status) {
    case 1: return "Invalid security context handle";
    case 2: return "Invalid parameters (empty name of pass phrase)";
    case 3: return "Context could not be saved";
    default: return fmt::format("Error code: {}", status);
  }
}

constexpr char fm = '\xFE', vm = '\xFD', sm = '\xFC';

std::string protocol_name(std::int16_t protocol) {
  switch (protocol) {
    case protocol_sslv2: return "SSLv2";
    case protocol_sslv3: return "SSLv3";
    case protocol_tlsv1: return "TLSv1";
    default: return "";
  }
}

std::string rule_text(const SctxRule& rule) {
  std::string value;
  switch (rule.kind) {
    case RuleKind::verification_strength: value = std::to_string(rule.value); break;
    case RuleKind::peer_name:
      for (std::size_t i = 0; i < rule.names.size(); ++i) value += (i ? "," : "") + rule.names[i];
      break;
    case RuleKind::certificate_path:
      switch (rule.value) {
        case cert_path_default: value = "DEAFULT"; break;  // the form stored clients read
        case cert_path_relative: value = "RELATIVE"; break;
        case cert_path_path: value = "PATH:" + rule.text; break;
        case cert_path_env: value = "ENV:" + rule.text; break;
        default: break;
      }
      break;
  }
  return fmt::format("{}{}{}", static_cast<int>(rule.kind), sm, value);
}

void append_rules(std::string& out, const std::vector<SctxRule>& rules) {
  for (const SctxRule& rule : rules) out += vm + rule_text(rule);
}

std::string first_file(const std::vector<SctxFile>& files) {
  if (files.empty()) return std::string(1, vm);
  return fmt::format("{}{}{}", files.front().format, vm, files.front().path);
}

std::string file_list(const std::vector<SctxFile>& files) {
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i)
    out +=
        fmt::format("{}{}{}{}", i ? std::string(1, vm) : std::string(), files[i].format, sm, files[i].path);
  return out;
}

}  // namespace

void set_directory_leave_hook(DirectoryLeaveHook hook) { leave_hook = hook; }

int LoadCtx(Sctx*& out, STR name, STR pass_phrase, STR directory, std::string& message) {
  out = nullptr;
  AccountVisit visit;
  if (const int refused = visit.enter(directory, message)) return refused;
  const int status = loadSctxRecord(out, name, pass_phrase, visit.moved());
  message = status == 0 ? std::string() : load_failure(status);
  return status;
}

int SaveCtx(Sctx* context, STR name, STR pass_phrase, STR directory, std::string& message) {
  AccountVisit visit;
  if (const int refused = visit.enter(directory, message)) return refused;
  const int status = saveSctxRecord(context, name, pass_phrase, visit.moved());
  message = status == 0 ? std::string() : save_failure(status);
  return status;
}

int LoadCtxAndClear(Sctx*& out, STR name, STR pass_phrase, STR directory, std::string& message) {
  const int status = LoadCtx(out, name, pass_phrase, directory, message);
  if (status == 0) (void)resetSctx(out);
  return status;
}

int SerializeCtx(const Sctx* context, std::string& text) {
  text.clear();
  if (!context) return 1;
  const Sctx& c = *context;
  text = fmt::format("{}{}{}{}{}{}{}{}{}{}", c.key, fm, c.time, fm, protocol_name(c.protocol), fm,
                     c.random_file.value_or(""), fm, c.ciphers.value_or(""), fm);
  text += fmt::format("{}{}{}", c.client_auth ? 1 : 0, vm, c.server_depth);
  append_rules(text, c.server_rules);
  text += fm + std::to_string(c.client_depth);
  append_rules(text, c.client_rules);
  text += fm;
  text += fmt::format("{}{}{}{}", c.rsa_key ? "RSA" : "", fm, c.dsa_key ? "DSA" : "", fm);
  text += first_file(c.rsa_certs) + fm + first_file(c.dsa_certs) + fm;
  text += file_list(c.ca_certs) + fm + file_list(c.crls) + fm;
  return 0;
}

int SetSctxVersion(Sctx* context, STR version) {
  if (!context) return 1;
  const std::int16_t protocol = protocol_of_version(version);
  context->protocol = protocol != 0 ? protocol : static_cast<std::int16_t>(protocol_sslv3);
  return 0;
}

std::span<const char* const> admin_function_names() {
  static constexpr std::array<const char*, 9> names = {
      "LoadCtx",        "SaveCtx",         "SerializeCtx",
      "LoadSecuConfig", "UpdSecuConfig",   "LoadSecuConfigNames",
      "GetRPCSvcNames", "LoadCtxAndClear", "SetSctxVersion"};
  return names;
}

int gci_builtin_admin(int entry, std::span<VAR* const> arguments) {
  const auto text = [&](std::size_t i) { return str_load(*arguments[i]).take(); };
  const auto enough = [&](std::size_t count) { return arguments.size() >= count; };
  std::string result;
  switch (entry) {
    case 34:
    case 41: {
      if (!enough(6)) return 1;
      Sctx* loaded = nullptr;
      const int status = (entry == 34 ? LoadCtx : LoadCtxAndClear)(loaded, text(1), text(2), text(3), result);
      if (status == 0) {
        store_sctx(*arguments[0], loaded);
        freeSctx(loaded);  // the variable holds the one reference now
      }
      str_store(std::move(result), *arguments[4]);
      int_store(status, *arguments[5]);
      return 0;
    }
    case 35: {
      if (!enough(6)) return 1;
      const int status = SaveCtx(sctx_of(*arguments[0]), text(1), text(2), text(3), result);
      str_store(std::move(result), *arguments[4]);
      int_store(status, *arguments[5]);
      return 0;
    }
    case 36:
    case 37:
    case 38: {
      if (!enough(3)) return 1;
      const int status = entry == 36   ? SerializeCtx(sctx_of(*arguments[0]), result)
                         : entry == 37 ? LoadSecuConfig(text(0), result)
                                       : UpdSecuConfig(text(0), result);
      str_store(std::move(result), *arguments[1]);
      int_store(status, *arguments[2]);
      return 0;
    }
    case 39:
    case 40: {
      if (!enough(2)) return 1;
      const int status = entry == 39 ? LoadSecuConfigNames(result) : GetRPCSvcNames(result);
      str_store(std::move(result), *arguments[0]);
      int_store(status, *arguments[1]);
      return 0;
    }
    case 42: {
      if (!enough(3)) return 1;
      int_store(SetSctxVersion(sctx_of(*arguments[0]), text(1)), *arguments[2]);
      return 0;
    }
    default: return 1;
  }
}

}  // namespace kestrune
