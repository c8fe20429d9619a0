#include "file/remote/hosts.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/remote/exchange.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/process/identity.h"
#include "os/process_ids.h"
#include "os/sockets/socket.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/children.h"
#include "platform/session/logon.h"
#include "rpc/connection.h"
#include "rpc/status.h"

namespace kestrune {

int net_generation = 0;

namespace {

constexpr std::string_view ids_variable = "ZENETRID";
constexpr char value_mark = '\xFD';
constexpr char subvalue_mark = '\xFC';
constexpr int login_retries = 10;

std::array<NetHost, net_host_entries>& table() {
  static std::array<NetHost, net_host_entries> hosts;
  return hosts;
}

NetConnector& connector() {
  static NetConnector c;
  return c;
}

NetPasswordPrompt& password_prompt() {
  static NetPasswordPrompt p;
  return p;
}

int password_fd = -1;
std::uint32_t local_address = 0;

/// A host name with its transport suffix taken off: ":LAN" and ":TCP" both mean TCP with TLS.
std::string without_transport(std::string_view host) {
  for (std::string_view suffix : {":LAN", ":TCP"})
    if (host.size() > suffix.size() && host.ends_with(suffix)) host.remove_suffix(suffix.size());
  return std::string(host);
}

int default_connect(const std::string& host, int& status) {
  (void)rpc_initialise();
  RpcOpenOptions options;
  options.tls = true;
  return rpc_open(without_transport(host), net_service, status, options);
}

void close_connection(NetHost& host) {
  if (host.connection > 0) (void)rpc_close(host.connection);
  host.connection = -1;
  if (host.locks_held > 0) host.locks_lost = true;
  host.locks_held = 0;
}

void free_entry(NetHost& host) { host = NetHost{}; }

bool keeps_entry(const NetHost& host) { return host.timeout != 0 || host.has_login; }

int connect(int index) {
  NetHost& host = table()[index];
  int status = 0;
  const NetConnector& open = connector() ? connector() : NetConnector(default_connect);
  const int connection = open(host.host_name, status);
  if (connection <= 0) {
    net_warn(status ? status : rpc_status::connection_lost);
    host.connection = -1;
    return -1;
  }
  host.connection = connection;
  host.in_use = true;
  return 0;
}

/// The national-language-support and euro checks of a log-in reply; 0 or the warning's number.
int compatibility(const NetHost& host, int reply_count) {
  const RpcItems& reply = net_reply();
  if (host.server_protocol == net_protocol_none) return 0;
  // A reply of two items has the reply code where the flag would be: the flag counts as set.
  const bool server_nls = reply_count < 3 || reply[2].integer != 0;
  const bool able = host.server_protocol >= net_protocol::nls_check;
  if (NLSon) {
    if (!able) return msg::net_nls_server_old.number;
    if (!server_nls) return msg::net_nls_server_off.number;
  } else if (able && server_nls) {
    return msg::net_nls_server_on.number;
  }
  return 0;
}

int euro_check(int index, int reply_count) {
  if (reply_count != 4 || (DBshmseg && DBshmseg->config.euro_override != 0)) return 0;
  const bool server_euro = net_reply()[3].integer != 0;
  if (server_euro && !euroOn) return msg::net_euro_server_on.number;
  if (!server_euro && euroOn) return msg::net_euro_server_off.number;
  if (!server_euro) return 0;
  net_request().start();
  if (net_exchange(index, NetCode::euro_check, NetCode::euro_check_reply) != 0 || net_reply().size() < 2 ||
      !net_reply()[0].is(RpcType::integer) || !net_reply()[1].is(RpcType::integer) ||
      (net_reply()[0].integer & 0xFF) != (getSQLNUL() & 0xFF) ||
      (net_reply()[1].integer & 0xFF) != (systemEuro & 0xFF))
    return msg::net_euro_differs.number;
  return 0;
}

/// One log-in exchange on an open connection: 0 done, -1 refused (warned), or a transport
/// status for the caller's retry.
int login_once(int index) {
  NetHost& host = table()[index];
  const std::uint32_t address = net_local_address(host.connection);
  if (address == 0) {
    warning(msg::net_no_local_address);
    return -1;
  }
  const int uid = static_cast<int>(os::effective_user_id());
  const std::optional<os::UserRecord> user = os::user_by_id(uid);
  if (!user) fatal(msg::net_no_user_record, uid);
  std::string_view user_name = user->name;
  if (const std::size_t slash = user_name.find('\\'); slash != std::string_view::npos)
    user_name.remove_prefix(slash + 1);

  NetRequest& request = net_request().start();
  request.integer(NET_signature).integer(static_cast<std::int32_t>(address)).bytes(user_name);
  std::string complemented;
  if (host.has_login) {
    NetSecret typed;
    if (host.prompt_password && password_prompt()) typed = password_prompt()(msg::net_password_prompt.text);
    complemented = host.prompt_password ? std::string(typed.view()) : std::string(host.password.view());
    for (char& c : complemented) c = static_cast<char>(~static_cast<unsigned char>(c));
    request.bytes(host.login_name).bytes(host.login_qualifier).bytes(complemented);
  }
  request.integer(net_client_protocol);
  const int status = net_exchange(index, NetCode::login, NetCode::login_reply);
  explicit_bzero(complemented.data(), complemented.size());
  request.start();
  if (status != 0) return status;

  const RpcItems& reply = net_reply();
  const int count = static_cast<int>(reply.size());
  if (count < 1 || !reply[0].is(RpcType::integer) || (count == 2 && !reply[1].is(RpcType::integer))) {
    warning(msg::net_bad_reply);
    return -1;
  }
  const std::int32_t word = reply[0].integer;
  if (word > 80000) {
    net_warn(word);
    return -1;
  }
  if (word > 0) errno = word;
  host.server_protocol = net_protocol_none;
  if (count >= 2 && reply[1].is(RpcType::integer) &&
      (static_cast<std::uint32_t>(reply[1].integer) & 0xFFFF0000U) == net_protocol_mark)
    host.server_protocol = static_cast<int>(static_cast<std::uint32_t>(reply[1].integer) & 0xFFFFU);
  if (count >= 3 && !reply[2].is(RpcType::integer)) {
    warning(msg::net_bad_reply);
    return -1;
  }
  if (const int problem = compatibility(host, count); problem != 0) {
    net_warn(problem);
    return -1;
  }
  if (const int problem = euro_check(index, count); problem != 0) {
    net_warn(problem);
    return -1;
  }
  return 0;
}

/// Logs entry `index` in on its open connection, reconnecting after a lost connection or a
/// time-out as long as retries are left. 0 or -1.
int login(int index) {
  NetHost& host = table()[index];
  const int limit = host.timeout != 0 ? 0 : login_retries;
  for (int retries = 0;; ++retries) {
    const int status = login_once(index);
    if (status == 0) return 0;
    if (status == -1) break;
    const bool transport = status == rpc_status::connection_lost || status == rpc_status::time_limit;
    if (!transport) {
      net_warn(status);
      break;
    }
    if (retries >= limit) {
      if (status == rpc_status::connection_lost || host.timeout == 0) net_warn(status);
      break;
    }
    if (status == rpc_status::time_limit) net_warn(status);
    close_connection(host);
    if (connect(index) != 0) break;
  }
  close_connection(host);
  if (!keeps_entry(host)) free_entry(host);
  return -1;
}

bool remote_form(STR name, bool check_slash) {
  const std::size_t bang = name.find('!');
  if (bang == STR::npos || bang == 0 || bang + 1 >= name.size()) return false;
  if (check_slash && name.substr(0, bang).find('/') != STR::npos) return false;
  const STR rest = name.substr(bang + 1);
  if (rest.size() >= 2 && rest[1] == ':') return true;
  if (rest[0] == '/') return true;
  return rest[0] == '\\' && rest.size() >= 2 && (rest[1] == '\\' || rest[1] == '/');
}

void fill_entry(NetHost& host, STR name, STR user, STR qualifier, STR password, bool prompt) {
  host.in_use = true;
  host.host_name = std::string(name);
  host.has_login = true;
  host.login_name = std::string(user);
  host.login_qualifier = std::string(qualifier);
  host.password = NetSecret(password);
  host.prompt_password = prompt;
}

/// The passwords that the parent left in the inherited memory file: "index<FC>password<FD>...".
void read_password_file() {
  const char* named = std::getenv(std::string(net_password_fd_variable).c_str());
  if (!named) return;
  const int fd = std::atoi(named);
  if (fd < 0) return;
  std::string bytes;
  char chunk[512];
  for (std::int64_t at = 0;;) {
    const os::Result got = os::read_at(fd, chunk, at);
    if (!got.ok() || got.value <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got.value));
    at += got.value;
  }
  explicit_bzero(chunk, sizeof chunk);
  // Kept for this process's own engine children, and closed for every other program.
  (void)os::set_close_on_exec(fd, true);
  password_fd = fd;
  set_engine_child_descriptor(fd);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find(value_mark, start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view one(bytes.data() + start, end - start);
    if (const std::size_t mark = one.find(subvalue_mark); mark != std::string_view::npos) {
      const int index = std::atoi(std::string(one.substr(0, mark)).c_str());
      if (index >= 1 && index < net_host_entries && table()[index].in_use && table()[index].prompt_password) {
        table()[index].password = NetSecret(one.substr(mark + 1));
        table()[index].prompt_password = false;
      }
    }
    start = end + 1;
  }
  explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

NetSecret::NetSecret(NetSecret&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }

NetSecret& NetSecret::operator=(NetSecret&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    other.clear();
  }
  return *this;
}

void NetSecret::clear() {
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

NetHost& net_host(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < table().size());
  return table()[static_cast<std::size_t>(index)];
}

void set_net_connector(NetConnector c) { connector() = std::move(c); }
void set_net_password_prompt(NetPasswordPrompt p) { password_prompt() = std::move(p); }

int net_init() {
  get_remote_id(net_host_entries - 1);
  read_password_file();
  return 0;
}

bool net_remote_form(STR name) { return remote_form(name, true); }

STR net_host_part(STR name) {
  if (!remote_form(name, true)) return {};
  return name.substr(0, name.find('!'));
}

STR net_path_part(STR name) {
  if (!remote_form(name, true)) return {};
  return name.substr(name.find('!') + 1);
}

int netfile(STR name) {
  errno = 0;
  if (!remote_form(name, true)) return -1;
  (void)rpc_initialise();
  const STR host_name = name.substr(0, name.find('!'));
  int index = 0;
  for (int i = 1; i < net_host_entries; ++i) {
    const NetHost& host = table()[i];
    if (host.in_use && host.host_name == host_name) {
      if (host.connection > 0 && rpc_is_open(host.connection)) return i;
      index = i;
      break;
    }
  }
  if (index == 0) {
    for (int i = 1; i <= net_host_last_new && index == 0; ++i)
      if (!table()[i].in_use) index = i;
    if (index == 0) {
      warning(msg::net_host_table_full, host_name);
      return -1;
    }
    table()[index] = NetHost{};
    table()[index].host_name = std::string(host_name);
  }
  NetHost& host = table()[index];
  host.connection = -1;
  if (connect(index) != 0) {
    if (!keeps_entry(host)) free_entry(host);
    return -1;
  }
  if (login(index) != 0) return -1;
  ++host.login_count;
  if (host.login_count > net_generation) net_generation = host.login_count;
  return index;
}

int zen_set_timeout(int index, int seconds) {
  if (index < 1 || index >= net_host_entries) return -1;
  NetHost& host = table()[index];
  if (!host.in_use || host.host_name.empty()) return -1;
  host.timeout = seconds;
  return 0;
}

void Zen_Save_Level(std::int32_t (&area)[net_host_entries]) {
  for (int i = 1; i < net_host_entries; ++i) area[i] = table()[i].timeout;
}

void Zen_Restore_Level(const std::int32_t (&area)[net_host_entries]) {
  for (int i = 1; i < net_host_entries; ++i) table()[i].timeout = area[i];
}

void net_table_clear() {
  for (int i = 1; i < net_host_entries; ++i) {
    table()[i].timeout = 0;
    table()[i].locks_lost = false;
  }
}

void net_close_all() {
  for (int i = 1; i < net_host_entries; ++i) {
    NetHost& host = table()[i];
    if (!host.in_use) continue;
    close_connection(host);
    if (!keeps_entry(host)) free_entry(host);
  }
}

void net_host_drop(int index) {
  if (index < 1 || index >= net_host_entries) return;
  NetHost& host = table()[index];
  close_connection(host);
  if (!keeps_entry(host)) free_entry(host);
}

std::uint32_t net_local_address(int connection) {
  if (local_address != 0) return local_address;
  const int fd = rpc_client_identity(connection);
  if (fd < 0) return 0;
  os::Endpoint own;
  if (!os::local_end(fd, own).ok()) return 0;
  local_address = own.address;
  return local_address;
}

void get_remote_id(int max) {
  const char* value = std::getenv(std::string(ids_variable).c_str());
  const STR ids = value ? STR(value) : STR();
  const int count = ids.empty() ? 0 : static_cast<int>(dcount(ids, STR(&value_mark, 1)));
  for (int i = 1; i <= max && i < net_host_entries; ++i) {
    NetHost& host = table()[i];
    host = NetHost{};
    if (i > count) continue;
    const std::string one = dyn_extract(ids, 1, i, 0);
    const std::string name = dyn_extract(one, 1, 1, 1);
    const std::string user = dyn_extract(one, 1, 1, 2);
    if (name.empty() || user.empty()) continue;
    NetSecret password(dyn_extract(one, 1, 1, 4));
    // A password carried in the variable itself (written by older releases) is still read.
    fill_entry(host, name, user, dyn_extract(one, 1, 1, 3), password.view(), password.empty());
  }
}

std::string remote_id_format(const NetHost& host) {
  std::string text = host.host_name;
  text += subvalue_mark;
  text += host.login_name;
  text += subvalue_mark;
  text += host.login_qualifier;
  text += subvalue_mark;  // the password stays out of the environment
  return text;
}

int set_remote_id(int index, int max) {
  const NetHost& host = table()[index];
  const char* value = std::getenv(std::string(ids_variable).c_str());
  std::string ids = value ? value : "";
  const std::string entry = remote_id_format(host);
  const int count = ids.empty() ? 0 : static_cast<int>(dcount(ids, STR(&value_mark, 1)));
  bool replaced = false;
  for (int i = 1; i <= count && i <= max; ++i) {
    if (dyn_extract(dyn_extract(ids, 1, i, 0), 1, 1, 1) == host.host_name) {
      dyn_replace(ids, 1, i, 0, entry);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (!ids.empty()) ids += value_mark;
    ids += entry;
  }
  if (::setenv(std::string(ids_variable).c_str(), ids.c_str(), 1) != 0) return -1;
  net_publish_passwords();
  return 0;
}

int net_set_remote_id(STR name, STR user, STR password, bool prompt, STR qualifier) {
  int index = 0;
  for (int i = 1; i < net_host_entries; ++i) {
    const NetHost& host = table()[i];
    if (host.in_use && host.host_name == name) {
      if (host.connection > 0) {
        warning(msg::remote_id_connected, name);
        return -1;
      }
      index = i;
      break;
    }
  }
  for (int i = 1; i <= net_host_last_new && index == 0; ++i)
    if (!table()[i].in_use) index = i;
  if (index == 0) {
    warning(msg::net_host_table_full, name);
    return -1;
  }
  const int timeout = table()[index].timeout;
  const int logins = table()[index].login_count;
  table()[index] = NetHost{};
  fill_entry(table()[index], name, user, qualifier, prompt ? STR() : password, prompt);
  table()[index].timeout = timeout;
  table()[index].login_count = logins;
  return set_remote_id(index, net_host_entries - 1);
}

void net_publish_passwords() {
  std::string bytes;
  for (int i = 1; i < net_host_entries; ++i) {
    const NetHost& host = table()[i];
    if (!host.in_use || !host.has_login || host.prompt_password || host.password.empty()) continue;
    if (!bytes.empty()) bytes += value_mark;
    bytes += std::to_string(i);
    bytes += subvalue_mark;
    bytes += host.password.view();
  }
  if (password_fd >= 0) (void)os::close_file(password_fd);
  password_fd = -1;
  set_engine_child_descriptor(-1);
  const std::string variable(net_password_fd_variable);
  if (bytes.empty()) {
    ::unsetenv(variable.c_str());
    return;
  }
  // Close-on-exec: only the engine children that the process starts inherit it; its name in the
  // environment says nothing to a program without the descriptor.
  const os::Result made = os::make_memory_file("zenet-ids");
  if (made.ok()) {
    const int fd = static_cast<int>(made.value);
    if (os::write_all(fd, bytes).ok()) {
      password_fd = fd;
      set_engine_child_descriptor(fd);
      ::setenv(variable.c_str(), std::to_string(fd).c_str(), 1);
    } else {
      (void)os::close_file(fd);
    }
  }
  explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace kestrune
