#pragma once
// Log-on and impersonation for server processes, which act for the users who connect to them,
// and the engine's own access checks on top of the system's: the ZE.ACCESS list of a file and
// the SQL catalog's users. Checking a password or changing identity needs privilege: a process
// without it refuses, and never pretends.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The results of log-on. The numbers are seen by clients.
enum class LogonStatus {
  ok = 0,
  refused = 80011,  // unknown user, wrong password, empty name, or no privilege to check
  password_expired = 80019,
  account_disabled = 80144,
  impersonation_failed = 80147,
  process_entry_failed = 80148,
  auth_id_failed = 80036,
  segment_owner_failed = 80018,
};

/// What log-on changes outside this layer. The process table and the process segment plug it in;
/// without them there is no entry to refresh and no segment whose owner could be set.
class LogonHooks {
 public:
  virtual ~LogonHooks() = default;
  /// Publishes the process's new user in its process-table entry.
  virtual bool refresh_process_entry() = 0;
  /// Gives the job's process segment to user `uid`; false when it cannot, or there is none.
  virtual bool set_segment_owner(int uid) = 0;
  /// Joins the installation as the administrator "zeadm": segments, signals, process table and
  /// the file layer.
  virtual bool attach_as_administrator() = 0;
};
void set_logon_hooks(LogonHooks* hooks);

/// The user children are created as, after a log-on; nothing when they run as this process.
const std::optional<std::string>& ZElogontoken();

/// Checks the password and makes the process act as `name`. "zeadm" only joins the installation.
LogonStatus impersonate_user(const std::string& name, const std::string& password);
/// `impersonate_user`, then the new user becomes the process-table user, the file-access user and
/// the owner of the process segment. `uid` receives the new user id.
LogonStatus log_on_user(const std::string& name, const std::string& password, int& uid);
LogonStatus Reinit(const std::string& name, const std::string& password, int n);
/// The same for the client at the other end of a Unix socket, which the system has identified.
LogonStatus impersonate_LAN_client(int socket_fd);
LogonStatus log_on_LAN_client(int socket_fd, int& uid);
/// Tests a password without changing the process (only when `check`); `uid` receives the user's
/// id and `zero` 0.
LogonStatus Verify_Password(const std::string& name, const std::string& password, int& uid, int& zero,
                            bool check);

/// The transformation a password gets before a network log-on: every byte is complemented, so
/// applying it twice gives the text back. It hides nothing from anyone who knows it.
void Zenetcrypt(std::string& text);

/// The file-access user id. It lives in the job's process segment once one is attached.
int DBget_auth_id();
std::optional<std::string> DBget_auth_name();
/// Makes the user `name` the file-access user; false when the name is unknown.
bool DBset_auth_id(const std::string& name);
/// Puts back a file-access user id that was saved (the recovery layers do).
void set_auth_id_value(int id);
void set_auth_id_word(int* word);

/// What the ZE.ACCESS record of a file grants `user`: nothing when the user is not listed, else the
/// rights bits (2 READ, 5 WRITE). Field 1 lists the users, field 2 the rights, each ending at its
/// first empty value. A listed name must equal the user's name: "annette" does not admit "ann".
std::optional<int> ze_access_rights(STR record, STR user);
/// What the ZE_USERS record of a user says: 0 no record, 3 field 1 "YES", 2 field 2 "YES", else 1.
int user_check_of(const std::optional<STR>& record);

/// Whether the administrator marker file exists in the engine home.
bool is_admin_file(const std::string& home);
/// With no name, the current user's name; with a name, that user's id in `uid` and 0 in `gid`.
std::optional<std::string> user_lookup(const std::string& name, int& uid, int& gid);

}  // namespace kestrune
