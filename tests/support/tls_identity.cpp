#include "support/tls_identity.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace kestrune::testing {

bool make_tls_identity(const std::string& directory, const std::string& name,
                       const std::string& subject_names) {
  const std::string base = directory + "/" + name;
  std::remove((base + ".key").c_str());
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=" +
      subject_names + " -keyout '" + base + ".key' -out '" + base + ".pem' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  return ::chmod((base + ".key").c_str(), 0600) == 0;
}

}  // namespace kestrune::testing
