// The openssl program's runs, their temporary files (always removed), and new seed files.

#include "security/crypto/tools.h"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/process/process_hooks.h"
#include "base/trace/protocol_log.h"
#include "file/remote/net_file.h"
#include "os/file.h"
#include "os/process/process.h"
#include "os/shared/shared.h"
#include "security/context/context.h"
#include "security/crypto/certificates.h"
#include "security/crypto/random_file.h"
#include "security/crypto/replacing_output.h"
#include "security/keywords.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { openssl::BIO_free_all(bio); }
};
using OwnedBio = std::unique_ptr<BIO, BioFree>;

// Removes a temporary file on every path out.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) (void)os::remove_file(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string pid_text() { return std::to_string(os::process_id()); }

// A new private file beside `path` under a name no file has, named after it and ending in
// ".tmp", open for writing: its name and descriptor, or none when no such file can be made. What
// the user keeps under any name is never opened or replaced.
std::optional<std::pair<std::string, int>> new_file_beside(const std::string& path) {
  static unsigned made = 0;
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = path + "." + pid_text() + "." + std::to_string(++made) + ".tmp";
    const os::Result opened = os::open_file(name, options);
    if (opened.ok()) return std::pair{name, static_cast<int>(opened.value)};
    if (opened.error != EEXIST) break;
  }
  return std::nullopt;
}

// Runs the installation's openssl program: its exit code, or -1 when it cannot be run.
int run_openssl(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  std::string line = "execute cmd:";
  for (const std::string& argument : arguments) {
    if (line.size() + argument.size() + 1 > 2048) break;
    line += " " + argument;
  }
  Z_logmsg(log_continue, 4, "%s\n", line);
  os::SpawnOptions options;
  options.null_input = true;
  options.null_output = true;
  options.set_env = environment;
  const os::Result started = os::spawn(process_hooks().home() + "/bin/openssl", arguments, options);
  if (!started.ok()) return -1;
  for (;;) {
    const os::ChildState state = os::wait_child(static_cast<int>(started.value), true);
    if (state.ended) return state.code;
    if (state.error != EINTR) return -1;
  }
}

struct Extension {
  const char* name;
  std::string value;
  bool set = false;
};

// The characters of a value that the configuration file's reader would take as a variable
// (which could expand to the pass phrase), a comment, an escape or a quote are escaped.
std::string escaped(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '$' || c == '#' || c == '\\' || c == '"' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

bool holds_control(STR text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

std::string trimmed_name(STR entry) {
  std::size_t end = entry.size();
  while (end > 0 && (entry[end - 1] == ' ' || entry[end - 1] == '\t')) --end;
  return std::string(entry.substr(0, end));
}

}  // namespace

int analyzeCert(STR certificate, int format, std::string& text) {
  if (format != format_pem && format != format_der) return 2;
  const std::string file(certificate);
  if (netaccess(file, 0) != 0) return 1;
  TemporaryFile output("tempMYCERT" + pid_text());
  const int ran = run_openssl({"openssl", "x509", "-in", file, "-inform",
                               format == format_pem ? "PEM" : "DER", "-out", output.path(), "-text"});
  if (ran != 0) return ran;
  os::FileInfo info;
  if (!os::path_info(output.path(), info).ok()) {
    Z_logmsg(log_continue, 2, "Error stat text cert file %s\n", output.path());
    return 1;
  }
  const os::Result opened = os::open_file(output.path(), os::OpenOptions{});
  if (!opened.ok()) {
    Z_logmsg(log_continue, 2, "Error opening text cert file %s\n", output.path());
    return 1;
  }
  const int fd = static_cast<int>(opened.value);
  std::string read;
  std::array<char, 8192> buffer;
  for (;;) {
    const os::Result got = os::read_here(fd, buffer);
    if (!got.ok()) {
      (void)os::close_file(fd);
      Z_logmsg(log_continue, 2, "Error reading text cert file %s\n", output.path());
      return 1;
    }
    if (got.value == 0) break;
    read.append(buffer.data(), static_cast<std::size_t>(got.value));
  }
  (void)os::close_file(fd);
  text = std::move(read);
  return 0;
}

std::optional<std::string> writeCertExtensions(int act, STR extensions) {
  std::vector<Extension> table = {
      {"basicConstraints", act == 2 ? "CA:true" : "CA:false"},
      {"subjectAltName", "email:copy"},
      {"subjectKeyIdentifier", "hash", true},
      {"authorityKeyIdentifier", "keyid,issuer:always", true},
      {"keyUsage", act == 2 ? "cRLSign,keyCertSign" : "nonRepudiation,digitalSignature,keyEncipherment"},
      {"crlNumber", ""},
      {"CRLReason", ""},
      {"invalidityDate", ""},
      {"deltaCRL", ""},
      {"crlDistributionPoints", ""},
      {"certificatePolicies", ""},
      {"extendedKeyUsage", ""},
      {"policyConstraints", ""},
      {"targetInformation", ""},
      {"privateKeyUsagePeriod", ""},
  };
  bool failed = false;
  std::size_t start = 0;
  while (!extensions.empty()) {
    const std::size_t end = extensions.find('\xFE', start);
    STR entry = extensions.substr(start, end == STR::npos ? STR::npos : end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    const std::size_t equals = entry.find('=');
    const std::string name = trimmed_name(entry.substr(0, equals));
    const std::string value = equals == STR::npos ? std::string() : std::string(entry.substr(equals + 1));
    Extension* known = nullptr;
    for (Extension& extension : table)
      if (kw_casecmp(extension.name, name.c_str()) == 0) known = &extension;
    // A control character would add lines of its own to the configuration file (the blanks and
    // tabs around the name are not part of it).
    if (!known || equals == STR::npos || value.empty() || holds_control(name) || holds_control(value)) {
      Z_logmsg(log_continue, 6, "illegal or unsupported X509 extension: %s=%s\n", name, value);
      failed = true;
    } else {
      known->value = value;
      known->set = true;
    }
    if (end == STR::npos) break;
    start = end + 1;
  }
  if (failed) return std::nullopt;
  for (Extension& extension : table) {
    const bool defaulted = extension.name == std::string("basicConstraints") ||
                           extension.name == std::string("subjectAltName") ||
                           extension.name == std::string("keyUsage");
    if (defaulted) extension.set = true;
  }
  std::string lines;
  for (const Extension& extension : table)
    if (extension.set) lines += std::string(extension.name) + "=" + escaped(extension.value) + "\n";
  return lines;
}

namespace {

// The extensions section "z9_ca" of a certificate signed by a CA, written to `path` (mode 0600).
// False after its log line.
bool write_extension_file(int act, STR extensions, const std::string& path) {
  const std::optional<std::string> lines = writeCertExtensions(act, extensions);
  if (!lines) {
    Z_logmsg(log_continue, 2, "error processing X.509 extensions\n");
    return false;
  }
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) {
    Z_logmsg(log_continue, 2, "cannot open %s\n", path);
    return false;
  }
  const std::string text = "[ z9_ca ]\n" + *lines;
  const bool written = os::write_all(static_cast<int>(opened.value), text).ok();
  if (!os::close_file(static_cast<int>(opened.value)).ok() || !written) {
    Z_logmsg(log_continue, 2, "cannot open %s\n", path);
    return false;
  }
  return true;
}

// A DER key, read from `in`, copied as PEM to a new file beside `key_file`, which `pem_copy`
// removes when it goes. The copy's name, or nothing after its log lines.
std::optional<std::string> pem_copy_of(BIO* in, const std::string& key_file,
                                       std::optional<TemporaryFile>& pem_copy) {
  openssl::BIO_ctrl(in, BIO_CTRL_RESET, 0, nullptr);
  X509_SIG* encrypted = openssl::d2i_PKCS8_bio(in, nullptr);
  if (!encrypted) {
    Z_logmsg(log_continue, 2, "failed to determine signing key %s algorithm\n", key_file);
    log_openssl_errors();
    return std::nullopt;
  }
  // The PEM copy is made anew under a name of its own, so that no file of the user's is
  // written over or removed with it.
  const std::optional<std::pair<std::string, int>> copy = new_file_beside(key_file);
  if (!copy) {
    openssl::X509_SIG_free(encrypted);
    Z_logmsg(log_continue, 2, "error create new BIO for temp key\n");
    return std::nullopt;
  }
  pem_copy.emplace(copy->first);
  OwnedBio out(openssl::BIO_new_fd(copy->second, BIO_CLOSE));
  if (!out) {
    (void)os::close_file(copy->second);
    openssl::X509_SIG_free(encrypted);
    Z_logmsg(log_continue, 2, "error initialize new BIO for temp key\n");
    log_openssl_errors();
    return std::nullopt;
  }
  const bool written = openssl::PEM_write_bio_PKCS8(out.get(), encrypted) == 1 &&
                       openssl::BIO_ctrl(out.get(), BIO_CTRL_FLUSH, 0, nullptr) == 1;
  openssl::X509_SIG_free(encrypted);
  if (!written) {
    Z_logmsg(log_continue, 2, "error initialize new BIO for temp key\n");
    log_openssl_errors();
    return std::nullopt;
  }
  return copy->first;
}

// The key file that signs: `key_file` itself when it holds a PEM key, else a PEM copy of its DER
// key. Nothing after its log lines.
std::optional<std::string> signing_key_file(const std::string& key_file,
                                            std::optional<TemporaryFile>& pem_copy) {
  OwnedBio in(openssl::BIO_new_file(key_file.c_str(), "rb"));
  if (!in) {
    Z_logmsg(log_continue, 2, "error opening key file %s\n", key_file);
    openssl::ERR_clear_error();
    return std::nullopt;
  }
  X509_SIG* encrypted = openssl::PEM_read_bio_PKCS8(in.get(), nullptr, no_pass_phrase, nullptr);
  if (!encrypted) return pem_copy_of(in.get(), key_file, pem_copy);
  openssl::X509_SIG_free(encrypted);
  return key_file;
}

// The x509 command that signs `request`: with its own key (act 1) or with the CA's, then with the
// extensions of `extension_file`. The pass phrase comes from the environment variable `variable`.
std::vector<std::string> signing_arguments(int act, STR request, STR ca_certificate,
                                           const std::string& signing_key, const std::string& variable,
                                           int days, STR certificate_out, const std::string& extension_file) {
  std::vector<std::string> arguments = {"openssl", "x509", "-req", "-in", std::string(request), "-sha256"};
  if (act == 1) {
    arguments.push_back("-signkey");
  } else {
    arguments.insert(arguments.end(), {"-CA", std::string(ca_certificate), "-CAkey"});
  }
  arguments.insert(arguments.end(), {signing_key, "-passin", "env:" + variable, "-days", std::to_string(days),
                                     "-out", std::string(certificate_out)});
  if (act != 1)
    arguments.insert(arguments.end(),
                     {"-CAcreateserial", "-extfile", extension_file, "-extensions", "z9_ca"});
  return arguments;
}

}  // namespace

int createCert(int act, STR request, STR key, STR pass_phrase, STR ca_certificate, int days, STR extensions,
               STR certificate_out) {
  if (request.empty()) return 1;
  if (key.empty()) return 2;
  if ((act == 2 || act == 3) && ca_certificate.empty()) return 3;
  if (act < 1 || act > 3) return 4;
  if (days <= 0 || days > 3650) days = 365;
  const std::string pid = pid_text();
  TemporaryFile configuration(act == 1 ? std::string() : "z9_" + pid + ".cnf");
  if (act != 1 && !write_extension_file(act, extensions, configuration.path())) return 4;
  ssl_init_once();
  std::optional<TemporaryFile> pem_copy;
  const std::optional<std::string> signing_key = signing_key_file(std::string(key), pem_copy);
  if (!signing_key) return 4;
  openssl::ERR_clear_error();
  if (default_rand_file_name().empty()) setDefaultRandFile(".rnd");
  const std::string variable = "Z9CRCPS" + pid;
  const std::vector<std::string> arguments = signing_arguments(
      act, request, ca_certificate, *signing_key, variable, days, certificate_out, configuration.path());
  const int ran = run_openssl(arguments, {variable + "=" + std::string(pass_phrase)});
  return ran == 0 ? 0 : 4;
}

int seedRandom(STR input_files, STR output_file, int length, Sctx* context) {
  if (output_file.empty()) return 1;
  const std::string output(output_file);
  if (!input_files.empty()) {
    const std::optional<std::string> seed = processRandFile();
    if (!seed) return 1;
    load_random_file(*seed);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = input_files.find(';', start);
      const std::string file(input_files.substr(start, end == STR::npos ? STR::npos : end - start));
      if (!file.empty()) load_random_file(file);
      if (end == STR::npos) break;
      start = end + 1;
    }
    // The new bytes replace the old file only once they are all written: a failure keeps it.
    ReplacingOutput file(output, 0600);
    OwnedBio out(file.take_bio());
    if (!out) {
      Z_logmsg(log_continue, 2, "Error creating BIO out file\n");
      return 2;
    }
    std::vector<unsigned char> bytes(4096);
    for (int left = std::max(length, 1024); left > 0;) {
      const int n = std::min(left, 4096);
      if (openssl::RAND_bytes(bytes.data(), n) != 1) {
        Z_logmsg(log_continue, 2, "Error generating random bytes\n");
        log_openssl_errors();
        return 2;
      }
      if (openssl::BIO_write(out.get(), bytes.data(), n) != n) {
        Z_logmsg(log_continue, 2, "Error generating random bytes\n");
        openssl::ERR_clear_error();
        return 2;
      }
      left -= n;
    }
    const bool flushed = openssl::BIO_ctrl(out.get(), BIO_CTRL_FLUSH, 0, nullptr) == 1;
    out.reset();
    if (!flushed || !file.keep()) {
      Z_logmsg(log_continue, 2, "Error generating random bytes\n");
      openssl::ERR_clear_error();
      return 2;
    }
  } else if (netaccess(output, 0) != 0) {
    Z_logmsg(log_continue, 2, "'%s' does not exist\n", output);
    return 1;
  }
  if (context) {
    context->random_file = getCertPath(output);
    return 0;
  }
  return setDefaultRandFile(output) == 0 ? 0 : 1;
}

}  // namespace kestrune
