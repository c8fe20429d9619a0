#pragma once
// The process's table of remote hosts, its connections to the remote-file service "zenet" of
// each, and the log-in that every new or re-established connection goes through.
//
// A name `host!/path` names a file on `host`. `netfile` finds or enters the host, connects
// (TCP with TLS; the server is verified against the installation's trusted certificates) and
// logs in with the entry's remote id, set by SET.REMOTE.ID or inherited from the parent
// process. Entries 1 to 255 are usable; a new host takes one of 1 to 254.
//
// Passwords are kept only in this table and in a memory file that engine children inherit;
// they never reach the environment, the error log or a trace, and every buffer that held one
// is cleared after use.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/str.h"

namespace kestrune {

inline constexpr int net_host_entries = 256;  // entry 0 is never used
inline constexpr int net_host_last_new = 254;

/// Bytes that hold a password: cleared when replaced or destroyed.
class NetSecret {
 public:
  NetSecret() = default;
  explicit NetSecret(std::string_view text) : text_(text) {}
  NetSecret(const NetSecret&) = delete;
  NetSecret& operator=(const NetSecret&) = delete;
  NetSecret(NetSecret&& other) noexcept;
  NetSecret& operator=(NetSecret&& other) noexcept;
  ~NetSecret() { clear(); }
  void clear();
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

struct NetHost {
  bool in_use = false;
  std::string host_name;  // as written before the "!"
  int connection = -1;    // the RPC connection; open when above 0
  int login_count = 0;    // successful log-ins of this entry
  int server_protocol = 0;
  bool has_login = false;  // a remote id was given (SET.REMOTE.ID or inherited)
  std::string login_name;
  std::string login_qualifier;
  NetSecret password;
  bool prompt_password = false;
  int timeout = 0;  // seconds of every call; 0 none
  // Record or file locks that this process took on the host over the present connection: a
  // lost connection loses them, so requests that rely on them are not sent again.
  int locks_held = 0;
  // Set when a connection that held locks was lost: writes and deletes of records locked on
  // the host fail until the command ends.
  bool locks_lost = false;
};

/// Entry `index` (0 to 255).
NetHost& net_host(int index);

/// Fills the table from ZENETRID and the inherited password file, and looks the service up.
/// Called once by the process's start-up; harmless again.
int net_init();

/// The host index of a remote name, connected and logged in; -1 for a local name (no message),
/// or when the host cannot be reached or the log-in fails (a warning has been given). errno is
/// 0 on entry.
int netfile(STR name);

/// The host part and the path part of a remote name (`host!path`); empty for a local name.
STR net_host_part(STR name);
STR net_path_part(STR name);

/// Sets the time limit of an entry in use: 0, or -1.
int zen_set_timeout(int index, int seconds);
/// The time limits of entries 1 to 255, as a command level saves and restores them.
void Zen_Save_Level(std::int32_t (&area)[net_host_entries]);
void Zen_Restore_Level(const std::int32_t (&area)[net_host_entries]);
/// Clears every entry's time limit (at the end of each command), and the lost-lock state.
void net_table_clear();
/// Closes every connection (at the process's end); entries without a time limit or a remote
/// id are freed.
void net_close_all();
/// Closes the connection of entry `index` and frees the entry when it carries neither a time
/// limit nor a remote id.
void net_host_drop(int index);

/// The process's IPv4 address on `connection` (host order), cached: 0 when it cannot be found.
std::uint32_t net_local_address(int connection);

/// Remote ids: fills entries 1 to `max` from ZENETRID; stores one entry into it.
void get_remote_id(int max);
int set_remote_id(int index, int max);
/// An entry's ZENETRID value: host, login name, qualifier and an empty password subvalue.
std::string remote_id_format(const NetHost& host);
/// SET.REMOTE.ID: fills an entry for `host`. 0; -1 with warning 80035 (connected) or 80023.
int net_set_remote_id(STR host, STR user, STR password, bool prompt, STR qualifier);

/// The environment variable of the file that carries the passwords to engine children: the
/// number of an inherited descriptor. Programs that are not the engine's close it.
inline constexpr std::string_view net_password_fd_variable = "ZENETPWFD";
/// Writes the passwords of the table into a fresh close-on-exec memory file, which the
/// process's engine children (phantoms) inherit, and names it in the environment; removes the
/// name when no entry has a password. Called after each change.
void net_publish_passwords();

/// How a connection is made: the default opens the service "zenet" over TLS. Tests put their
/// own. Gives the connection, or 0 with `status`.
using NetConnector = std::function<int(const std::string& host, int& status)>;
void set_net_connector(NetConnector connector);
/// Reads a password at the terminal with echo off, after showing `prompt`; plugged in by the
/// host (the terminal lies above the file layer). Absent: an empty password.
using NetPasswordPrompt = std::function<NetSecret(std::string_view prompt)>;
void set_net_password_prompt(NetPasswordPrompt prompt);

/// The highest log-in count seen; a file remembers its own host's count (see the entries).
extern int net_generation;

}  // namespace kestrune
