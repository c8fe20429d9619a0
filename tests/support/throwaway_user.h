#pragma once
// A system user for tests that log in: added with a random password by useradd and chpasswd,
// removed by userdel when the object goes. Only root can make one.

#include <string>

namespace kestrune::testing {

class ThrowawayUser {
 public:
  /// Adds the user; `made()` tells whether it worked (not as root: never).
  explicit ThrowawayUser(const std::string& prefix = "zetest");
  ~ThrowawayUser();
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  int uid() const { return uid_; }

 private:
  std::string name_;
  std::string password_;
  int uid_ = -1;
  bool made_ = false;
};

}  // namespace kestrune::testing
