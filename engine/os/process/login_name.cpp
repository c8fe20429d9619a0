#include "os/process/login_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrune::os {

std::optional<std::string> login_name() {
  std::vector<char> buffer(1024);
  passwd entry;
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return std::string(found->pw_name);
}

}  // namespace kestrune::os
