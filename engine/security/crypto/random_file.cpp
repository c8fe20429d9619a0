#include "security/crypto/random_file.h"

#include <cstdlib>
#include <random>
#include <vector>

#include "base/trace/protocol_log.h"
#include "file/remote/net_file.h"
#include "os/file.h"
#include "security/crypto/certificates.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

constexpr std::size_t seed_bytes = 2043;

std::string& default_name() {
  static std::string name;
  return name;
}

// The new file, mode 0600, filled from the system's random source.
bool make_seed_file(const std::string& path) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  std::random_device source;
  std::vector<char> bytes(seed_bytes);
  for (char& byte : bytes) byte = static_cast<char>(source() & 0xFF);
  const bool written = os::write_all(fd, bytes).ok();
  const bool closed = os::close_file(fd).ok();
  if (written && closed) return true;
  (void)os::remove_file(path);
  return false;
}

}  // namespace

std::string default_rand_file_name() { return default_name(); }

int setDefaultRandFile(STR name) {
  const std::string wanted(name);
  // File names are compared as they are: another letter case names another file.
  if (!default_name().empty() && wanted == default_name()) return 0;
  default_name() = wanted;
  ::setenv("RANDFILE", wanted.c_str(), 1);
  if (netaccess(wanted, 0) == 0) return 0;
  if (!make_seed_file(wanted)) {
    Z_logmsg(log_continue, 2, "Failed to create default random file '%s'\n", wanted);
    default_name().clear();
    return 1;
  }
  return 0;
}

std::optional<std::string> defaultRandFile(STR name) {
  if (setDefaultRandFile(name.empty() ? STR(".rnd") : name) != 0) return std::nullopt;
  return getCertPath(default_name());
}

std::optional<std::string> processRandFile() {
  if (default_name().empty()) return defaultRandFile("");
  return getCertPath(default_name());
}

bool load_random_file(const std::string& path) {
  ssl_init_once();
  const bool loaded = openssl::RAND_load_file(path.c_str(), -1) > 0;
  openssl::ERR_clear_error();
  return loaded || openssl::RAND_status() == 1;
}

void write_random_file(const std::string& path) {
  openssl::RAND_write_file(path.c_str());
  openssl::ERR_clear_error();
}

}  // namespace kestrune
