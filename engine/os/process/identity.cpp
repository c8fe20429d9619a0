#include "os/process/identity.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kestrune::os {
namespace {

// The strings of a passwd entry, written by the look-up: left unset, since the look-up writes
// what it returns and a user's SQL table open asks for the entry every time.
class PasswdBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t size() const { return length; }

 private:
  static constexpr std::size_t length = 16384;
  std::unique_ptr<char[]> bytes_{new char[length]};
};

UserRecord record_of(const passwd& pw) {
  return UserRecord{pw.pw_name, static_cast<int>(pw.pw_uid), static_cast<int>(pw.pw_gid), pw.pw_dir};
}

// The PAM conversation answers every hidden prompt with the password. It runs inside the PAM
// library, so it must not throw: it allocates with malloc, as PAM frees the answers with free.
int answer_prompts(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  auto* answers =
      static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      answers[i].resp = ::strdup(password);
      if (!answers[i].resp) {
        for (int j = 0; j < i; ++j) std::free(answers[j].resp);
        std::free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

struct PasswordPair {
  const char* old_password;
  const char* new_password;
};

bool asks_for_old(const char* prompt) {
  if (!prompt) return false;
  std::string text(prompt);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("current") != std::string::npos || text.find("old") != std::string::npos;
}

// As `answer_prompts`, with the old password for a prompt that asks for the current one and the
// new password for every other hidden or echoed prompt.
int answer_change_prompts(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  auto* answers =
      static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  const auto* pair = static_cast<const PasswordPair*>(data);
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) continue;
    answers[i].resp = ::strdup(asks_for_old(messages[i]->msg) ? pair->old_password : pair->new_password);
    if (!answers[i].resp) {
      for (int j = 0; j < i; ++j) std::free(answers[j].resp);
      std::free(answers);
      return PAM_BUF_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

bool shadow_locked(const std::string& user) {
  spwd entry{};
  spwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getspnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  return found->sp_pwdp && found->sp_pwdp[0] == '!';
}

}  // namespace

int real_group_id() { return static_cast<int>(::getgid()); }
int effective_group_id() { return static_cast<int>(::getegid()); }

std::optional<UserRecord> user_by_id(int uid) {
  passwd entry{};
  passwd* found = nullptr;
  PasswdBuffer buffer;
  if (uid < 0 || ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return std::nullopt;
  return record_of(*found);
}

std::optional<UserRecord> user_by_name(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  PasswdBuffer buffer;
  if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return record_of(*found);
}

std::optional<GroupRecord> group_by_id(int gid) {
  group entry{};
  group* found = nullptr;
  PasswdBuffer buffer;
  if (gid < 0 || ::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return std::nullopt;
  return GroupRecord{found->gr_name, static_cast<int>(found->gr_gid)};
}

std::optional<GroupRecord> group_by_name(const std::string& name) {
  group entry{};
  group* found = nullptr;
  PasswdBuffer buffer;
  if (name.empty() || ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return GroupRecord{found->gr_name, static_cast<int>(found->gr_gid)};
}

PasswordCheck check_password(const std::string& user, const std::string& password) {
  if (::geteuid() != 0) return PasswordCheck::not_privileged;
  if (user.empty() || !user_by_name(user)) return PasswordCheck::refused;
  std::string secret = password;
  pam_conv conversation{answer_prompts, secret.data()};
  pam_handle_t* handle = nullptr;
  if (::pam_start("kestrune", user.c_str(), &conversation, &handle) != PAM_SUCCESS)
    return PasswordCheck::refused;
  int rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  PasswordCheck result = PasswordCheck::accepted;
  if (rc != PAM_SUCCESS) {
    result = shadow_locked(user) ? PasswordCheck::locked : PasswordCheck::refused;
  } else {
    rc = ::pam_acct_mgmt(handle, PAM_SILENT);
    if (rc == PAM_NEW_AUTHTOK_REQD || rc == PAM_AUTHTOK_EXPIRED)
      result = PasswordCheck::expired;
    else if (rc == PAM_ACCT_EXPIRED || rc == PAM_PERM_DENIED)
      result = PasswordCheck::locked;
    else if (rc != PAM_SUCCESS)
      result = PasswordCheck::refused;
  }
  ::pam_end(handle, rc);
  std::fill(secret.begin(), secret.end(), '\0');
  return result;
}

bool change_password(const std::string& user, const std::string& old_password,
                     const std::string& new_password, const std::string& config_directory) {
  if (user.empty()) return false;
  PasswordPair pair{old_password.c_str(), new_password.c_str()};
  pam_conv conversation{answer_change_prompts, &pair};
  pam_handle_t* handle = nullptr;
  const int started = config_directory.empty() ? ::pam_start("kestrune", user.c_str(), &conversation, &handle)
                                               : ::pam_start_confdir("kestrune", user.c_str(), &conversation,
                                                                     config_directory.c_str(), &handle);
  if (started != PAM_SUCCESS) return false;
  (void)::pam_set_item(handle, PAM_OLDAUTHTOK, old_password.c_str());
  (void)::pam_set_item(handle, PAM_AUTHTOK, new_password.c_str());
  const int rc = ::pam_chauthtok(handle, PAM_SILENT);
  ::pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

Result act_as(const UserRecord& user) {
  if (::geteuid() != 0 && ::getuid() != 0) return Result{-1, EPERM};
  if (::geteuid() != 0 && ::seteuid(0) < 0) return Result{-1, errno};
  if (::initgroups(user.name.c_str(), static_cast<gid_t>(user.gid)) < 0) return Result{-1, errno};
  if (::setegid(static_cast<gid_t>(user.gid)) < 0) return Result{-1, errno};
  if (::seteuid(static_cast<uid_t>(user.uid)) < 0) return Result{-1, errno};
  return Result{};
}

Result set_effective_user(std::uint32_t uid) {
  if (::seteuid(static_cast<uid_t>(uid)) < 0) return Result{-1, errno};
  return Result{};
}

Result become_user(const UserRecord& user) {
  // Back to the real ids first, which the group calls need when the process acts as another.
  if (::geteuid() != ::getuid() && ::seteuid(::getuid()) < 0) return Result{-1, errno};
  if (::getuid() == 0 && ::initgroups(user.name.c_str(), static_cast<gid_t>(user.gid)) < 0)
    return Result{-1, errno};
  if (::setresgid(static_cast<gid_t>(user.gid), static_cast<gid_t>(user.gid), static_cast<gid_t>(user.gid)) <
      0)
    return Result{-1, errno};
  if (::setresuid(static_cast<uid_t>(user.uid), static_cast<uid_t>(user.uid), static_cast<uid_t>(user.uid)) <
      0)
    return Result{-1, errno};
  return Result{};
}

Result act_as_self() {
  // With the real user root this takes root back first, which the group calls need.
  if (::seteuid(::getuid()) < 0) return Result{-1, errno};
  if (const std::optional<UserRecord> self = user_by_id(static_cast<int>(::getuid())))
    (void)::initgroups(self->name.c_str(), static_cast<gid_t>(self->gid));
  if (::setegid(::getgid()) < 0) return Result{-1, errno};
  return Result{};
}

std::optional<int> peer_user_id(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) < 0) return std::nullopt;
  return static_cast<int>(credentials.uid);
}

std::string host_name() {
  char name[256] = "";
  if (::gethostname(name, sizeof name - 1) < 0) return {};
  return name;
}

}  // namespace kestrune::os
