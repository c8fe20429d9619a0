#pragma once
// Users: who this process runs as, the user database, password checks and acting as another
// user. Checking a password and changing identity need privilege; without it they refuse.

#include <optional>
#include <string>

#include "os/file.h"

namespace kestrune::os {

struct UserRecord {
  std::string name;
  int uid = -1;
  int gid = -1;
  std::string home;
};

int real_group_id();
int effective_group_id();
std::optional<UserRecord> user_by_id(int uid);
std::optional<UserRecord> user_by_name(const std::string& name);

/// A group of the group database.
struct GroupRecord {
  std::string name;
  int gid = -1;
};
std::optional<GroupRecord> group_by_id(int gid);
std::optional<GroupRecord> group_by_name(const std::string& name);

/// What a password check came to.
enum class PasswordCheck { accepted, refused, expired, locked, not_privileged };
/// Checks `password` for `user` through PAM (service "kestrune", which falls back to the system's
/// default rules). Only a process running as root may check; any other gets `not_privileged`.
PasswordCheck check_password(const std::string& user, const std::string& password);

/// Changes `user`'s password from `old_password` to `new_password` through PAM (service
/// "kestrune"), whose conversation is handed these two and never prompts. `config_directory`,
/// when not empty, is where PAM reads the service's rules instead of the system's. True when PAM
/// changed it; an unprivileged process can change only its own, as PAM decides.
bool change_password(const std::string& user, const std::string& old_password,
                     const std::string& new_password, const std::string& config_directory);
/// Makes this process act as `user` for file access: its groups, then its effective group and
/// user ids. The real ids stay, so `act_as_self` can come back.
[[nodiscard]] Result act_as(const UserRecord& user);
[[nodiscard]] Result act_as_self();
/// Sets only the effective user id (a process whose real id is root can move between them).
[[nodiscard]] Result set_effective_user(std::uint32_t uid);
/// Makes `user` the process's real, effective and saved user and group, with the user's groups:
/// nothing the process runs afterwards can take back the identity it had.
[[nodiscard]] Result become_user(const UserRecord& user);

/// The user id of the process at the other end of a Unix socket.
std::optional<int> peer_user_id(int socket_fd);

/// The name of this machine.
std::string host_name();

}  // namespace kestrune::os
