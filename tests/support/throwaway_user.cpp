#include "support/throwaway_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace kestrune::testing {

ThrowawayUser::ThrowawayUser(const std::string& prefix) {
  if (::geteuid() != 0) return;
  std::random_device random;
  name_ = prefix + std::to_string(::getpid() % 100000) + std::to_string(random() % 1000);
  const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (int i = 0; i < 16; ++i) password_ += letters[random() % (sizeof letters - 1)];
  if (std::system(("useradd -M -s /bin/false " + name_ + " 2>/dev/null").c_str()) != 0) return;
  FILE* pipe = ::popen("chpasswd", "w");
  if (!pipe) return;
  std::fprintf(pipe, "%s:%s\n", name_.c_str(), password_.c_str());
  if (::pclose(pipe) != 0) return;
  const passwd* entry = ::getpwnam(name_.c_str());
  if (!entry) return;
  uid_ = static_cast<int>(entry->pw_uid);
  made_ = true;
}

ThrowawayUser::~ThrowawayUser() {
  if (!name_.empty() && ::geteuid() == 0) (void)std::system(("userdel " + name_ + " 2>/dev/null").c_str());
}

}  // namespace kestrune::testing
