#include "platform/session/logon.h"

#include <algorithm>
#include <vector>

#include "os/files/directory.h"
#include "os/process/identity.h"
#include "os/process/signal.h"
#include "platform/session/unix_calls.h"

namespace kestrune {
namespace {

struct LogonState {
  LogonHooks* hooks = nullptr;
  std::optional<std::string> token;
  int own_auth_id = -1;
  int* auth_id = &own_auth_id;
};

LogonState& state() {
  static LogonState s;
  return s;
}

LogonStatus status_of(os::PasswordCheck check) {
  switch (check) {
    case os::PasswordCheck::accepted: return LogonStatus::ok;
    case os::PasswordCheck::expired: return LogonStatus::password_expired;
    case os::PasswordCheck::locked: return LogonStatus::account_disabled;
    case os::PasswordCheck::refused:
    case os::PasswordCheck::not_privileged: return LogonStatus::refused;
  }
  return LogonStatus::refused;
}

// Linux names have no domain: a "domain\user" name is refused rather than guessed at.
LogonStatus platform_logon(const std::string& name, const std::string& password) {
  if (name.empty() || name.find('\\') != std::string::npos) return LogonStatus::refused;
  return status_of(os::check_password(name, password));
}

LogonStatus act_as(const std::string& name) {
  const std::optional<os::UserRecord> user = os::user_by_name(name);
  if (!user || !os::act_as(*user).ok()) return LogonStatus::impersonation_failed;
  state().token = user->name;
  return LogonStatus::ok;
}

// Publishes the new identity; on failure the log-on is undone.
LogonStatus publish(const std::string& name, int& uid) {
  LogonState& s = state();
  LogonStatus status = LogonStatus::ok;
  if (s.hooks && !s.hooks->refresh_process_entry())
    status = LogonStatus::process_entry_failed;
  else if (!DBset_auth_id(name))
    status = LogonStatus::auth_id_failed;
  else if (!s.hooks || !s.hooks->set_segment_owner(geteuid()))
    status = LogonStatus::segment_owner_failed;
  if (status != LogonStatus::ok) {
    (void)os::act_as_self();
    s.token.reset();
    return status;
  }
  uid = geteuid();
  return LogonStatus::ok;
}

std::vector<STR> values_of(STR record, int field) {
  std::vector<STR> values;
  std::size_t start = 0;
  for (int f = 1; f < field; ++f) {
    start = record.find(mark::field, start);
    if (start == STR::npos) return values;
    ++start;
  }
  const STR text = record.substr(start, record.find(mark::field, start) - start);
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(mark::value, at);
    const STR value = text.substr(at, end == STR::npos ? STR::npos : end - at);
    if (value.empty()) break;
    values.push_back(value);
    if (end == STR::npos) break;
    at = end + 1;
  }
  return values;
}

}  // namespace

void set_logon_hooks(LogonHooks* hooks) { state().hooks = hooks; }

const std::optional<std::string>& ZElogontoken() { return state().token; }

LogonStatus impersonate_user(const std::string& name, const std::string& password) {
  const LogonStatus checked = platform_logon(name, password);
  if (checked != LogonStatus::ok) return checked;
  if (name == "zeadm") {
    LogonHooks* hooks = state().hooks;
    return hooks && hooks->attach_as_administrator() ? LogonStatus::ok : LogonStatus::refused;
  }
  return act_as(name);
}

LogonStatus log_on_user(const std::string& name, const std::string& password, int& uid) {
  const LogonStatus status = impersonate_user(name, password);
  if (status != LogonStatus::ok) {
    state().token.reset();
    return status;
  }
  return publish(name, uid);
}

LogonStatus Reinit(const std::string& name, const std::string& password, int) {
  int uid = -1;
  return log_on_user(name, password, uid);
}

LogonStatus impersonate_LAN_client(int socket_fd) {
  const std::optional<int> peer = os::peer_user_id(socket_fd);
  if (!peer) return LogonStatus::impersonation_failed;
  const std::optional<os::UserRecord> user = os::user_by_id(*peer);
  if (!user || !os::act_as(*user).ok()) return LogonStatus::impersonation_failed;
  state().token = user->name;
  return LogonStatus::ok;
}

LogonStatus log_on_LAN_client(int socket_fd, int& uid) {
  const LogonStatus status = impersonate_LAN_client(socket_fd);
  if (status != LogonStatus::ok) return status;
  const std::optional<std::string> name = getlogin();
  return publish(name.value_or(""), uid);
}

LogonStatus Verify_Password(const std::string& name, const std::string& password, int& uid, int& zero,
                            bool check) {
  const std::optional<UserEntry> user = name.find('\\') == std::string::npos ? getpwnam(name) : std::nullopt;
  if (!user) return LogonStatus::refused;
  uid = user->uid;
  zero = 0;
  return check ? platform_logon(name, password) : LogonStatus::ok;
}

void Zenetcrypt(std::string& text) {
  for (char& c : text) {
    if (c == '\0') break;
    c = static_cast<char>(~static_cast<unsigned char>(c));
  }
}

int DBget_auth_id() { return *state().auth_id; }

std::optional<std::string> DBget_auth_name() {
  const std::optional<UserEntry> user = getpwuid(DBget_auth_id());
  if (!user) return std::nullopt;
  return user->name;
}

bool DBset_auth_id(const std::string& name) {
  const std::optional<UserEntry> user = getpwnam(name);
  if (!user) return false;
  *state().auth_id = user->uid;
  return true;
}

void set_auth_id_value(int id) { *state().auth_id = id; }

void set_auth_id_word(int* word) {
  LogonState& s = state();
  int* target = word ? word : &s.own_auth_id;
  if (target != s.auth_id && *s.auth_id != -1 && *target == -1) *target = *s.auth_id;
  s.auth_id = target;
}

std::optional<int> ze_access_rights(STR record, STR user) {
  const std::vector<STR> users = values_of(record, 1);
  if (std::find(users.begin(), users.end(), user) == users.end()) return std::nullopt;
  int rights = 0;
  for (const STR right : values_of(record, 2)) {
    if (right == "READ") rights |= 2;
    if (right == "WRITE") rights |= 5;
  }
  return rights;
}

int user_check_of(const std::optional<STR>& record) {
  if (!record) return 0;
  const std::vector<STR> first = values_of(*record, 1), second = values_of(*record, 2);
  if (!first.empty() && first.front() == "YES") return 3;
  if (!second.empty() && second.front() == "YES") return 2;
  return 1;
}

bool is_admin_file(const std::string& home) { return os::check_access(home + "/.zeadminzeadm", 0).ok(); }

std::optional<std::string> user_lookup(const std::string& name, int& uid, int& gid) {
  if (name.empty()) return getlogin();
  const std::optional<UserEntry> user = getpwnam(name);
  uid = user ? user->uid : -1;
  gid = 0;
  return std::nullopt;
}

}  // namespace kestrune
