#include "file/remote/layer_files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/byte_order.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/remote/exchange.h"
#include "file/remote/flip.h"
#include "file/remote/hosts.h"
#include "file/remote/net_file.h"
#include "file/remote/os_files.h"
#include "lock/latch.h"
#include "lock/seams.h"
#include "platform/segments/process_segment.h"
#include "platform/session/logon.h"
#include "rpc/connection.h"
#include "rpc/status.h"

namespace kestrune {

int CPtype1 = 0;

namespace {

constexpr int retry_limit = 10;

/// The user name that an open sends: the host's remote login name, else this process's user.
std::string open_user(const NetHost& host) {
  if (host.has_login) return host.login_name;
  std::string name = DBget_auth_name().value_or("");
  if (const std::size_t slash = name.find('\\'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

/// The path an open sends: a dynamic file is opened by its directory.
std::string open_path(const FDESC& file, const std::string& whole) {
  std::string path(net_path_part(whole));
  if (file.type == DBTYPE::DYNAMIC && path.ends_with("/DATA.30")) path.resize(path.size() - 8);
  return path;
}

std::uint32_t word_at(std::string_view bytes, std::size_t at) {
  return Getword(bytes.data() + at, byte_order::big);
}

/// Reads the index descriptors of an open reply into `file`. False when a length leads
/// outside the bytes or the count does not fit them.
void drop_indexes(FDESC& file);

bool take_indexes(FDESC& file, std::string_view bytes, int count, int host, int protocol,
                  const std::string& host_prefix) {
  drop_indexes(file);
  std::size_t at = 0;
  auto room = [&](std::size_t n) { return n <= bytes.size() && at <= bytes.size() - n; };
  auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  for (int i = 0; i < count; ++i) {
    if (!room(24)) return false;
    auto index = std::make_unique<AKDESC>();
    auto ifile = std::make_unique<FDESC>();
    const std::uint32_t id = word_at(bytes, at) & 0xFFFF;
    ifile->first_group = static_cast<std::int32_t>(word_at(bytes, at + 4));
    ifile->group_size = static_cast<std::int32_t>(word_at(bytes, at + 8));
    ifile->hdr_flags = word_at(bytes, at + 12);
    index->type = bytes[at + 16];
    index->multi = bytes[at + 17];
    index->update = bytes[at + 18];
    index->empty = bytes[at + 19];
    index->spare = bytes[at + 20];
    const std::size_t tail = static_cast<unsigned char>(bytes[at + 21]);
    const bool index_writable = bytes[at + 22] != 0;
    at += 24;
    if (protocol >= net_protocol::index_locale) {
      if (!room(8)) return false;
      ifile->locale_on = static_cast<std::int32_t>(word_at(bytes, at));
      const std::size_t length = word_at(bytes, at + 4);
      at += 8;
      if (!room(padded(length))) return false;
      ifile->locale_name.assign(bytes.data() + at, length);
      at += padded(length);
    }
    if (!room(12)) return false;
    std::string head(bytes.data() + at, 10);
    head.resize(std::strlen(head.c_str()));
    at += 10;
    const std::size_t code = Getshort(bytes.data() + at, byte_order::big);
    at += 2;
    // The code length word and the code are padded together to a multiple of 4.
    if (code > 0 && !room(padded(code + 2) - 2)) return false;
    index->definition.assign(bytes.data() + at, code);
    at += code > 0 ? padded(code + 2) - 2 : 2;
    if (!room(padded(tail))) return false;
    index->name = head + std::string(bytes.data() + at, tail);
    at += padded(tail);
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return false;
    const std::string path(bytes.substr(at, end - at));
    at += padded(end - at + 1);
    if (at > bytes.size()) return false;
    ifile->type = DBTYPE::BTREE;
    ifile->in_use = true;
    ifile->open_count = 1;
    ifile->remote = true;
    ifile->handle.set_access(index_writable);
    ifile->handle.set_path(host_prefix + path);
    NetFileEntry model;
    model.host = host;
    model.remote_id = static_cast<int>(id);
    model.kind = NetFileKind::layer_file;
    model.login_count = net_host(host).login_count;
    model.path = ifile->path();
    NetFileEntry* entry = netfile_entry_new(model);
    if (!entry) return false;
    ifile->net_entry = entry->number;
    if (ifile->group_size > 0)
      ifile->buffer.assign(static_cast<std::size_t>(ifile->group_size), std::byte{0});
    index->file = std::move(ifile);
    file.indexes.push_back(std::move(index));
  }
  return true;
}

void drop_indexes(FDESC& file) {
  for (auto& index : file.indexes)
    if (index && index->file) netfile_entry_free(index->file->net_entry);
  file.indexes.clear();
}

/// The OVER.30 of a dynamic file: its own entry with the server's id of it, a handle that names
/// it, and a control block of the file's own that `netgetinfo30` fills. Made again from each
/// open reply. False when no entry can be made.
bool take_over(FDESC& file, int host, const std::string& path, int over_id, int mode) {
  std::string data_path = path;
  if (data_path.ends_with("/DATA.30")) data_path.resize(data_path.size() - 8);
  NetFileEntry* over = file.net_over_entry ? netfile_entry(file.net_over_entry) : nullptr;
  if (!over) {
    NetFileEntry model;
    model.kind = NetFileKind::layer_file;
    model.path = data_path + "/OVER.30";
    over = netfile_entry_new(model);
    if (!over) return false;
  }
  over->host = host;
  over->remote_id = over_id & 0xFFFF;
  over->login_count = net_host(host).login_count;
  file.net_over_entry = over->number;
  if (!file.over_handle) file.over_handle = std::make_unique<FileHandle>();
  file.over_handle->set_path(over->path);
  file.over_handle->set_access((mode & 0xFF) != 0);
  file.own_t30.assign(static_cast<std::size_t>(control_block_size(file.layout)), std::byte{0});
  file.t30 = file.own_t30.data();
  return true;
}

void drop_over(FDESC& file) {
  if (file.net_over_entry) netfile_entry_free(file.net_over_entry);
  file.net_over_entry = 0;
  file.over_handle.reset();
  if (file.t30 == file.own_t30.data()) file.t30 = nullptr;
  file.own_t30.clear();
}

/// Sends the open request for `path` and fills `file` from its reply: the open's result (0 a
/// failure), with `status` set.
int open_request(FDESC& file, int host, const std::string& path, int& status, int flags, bool again) {
  NetHost& h = net_host(host);
  const int protocol = h.server_protocol;
  const std::string user = open_user(h);
  const std::string sent = open_path(file, path);
  const int open_flags = again || protocol < net_protocol::open_flags ? 1 : flags;
  net_request().start().integer(open_flags).bytes(sent).bytes(user);
  const int code = net_exchange(host, NetCode::db_open, NetCode::db_open_reply);
  if (code != 0) return -code;
  const bool long_reply = protocol >= net_protocol::open_max_key;
  if (!net_reply_shape(long_reply ? "iiiiwiiiwwiiiiiiswiisii" : "iiiiwiiiwwiiiiiiswiisi")) return 0;
  status = net_int(1);
  if (!net_error_word(net_int(3)) || net_int(0) == 0) return 0;
  bool bad = false;
  const std::uint32_t magic = static_cast<std::uint32_t>(net_int(21));
  const std::optional<HeaderLayout> layout = layout_of(magic);
  if (!layout) bad = true;
  file.modulus = net_wide(4, bad);
  file.separation = net_int(5);
  file.type = net_int(6);
  file.group_size = net_int(7);
  file.free_head = net_wide(8, bad);
  file.first_group = net_wide(9, bad);
  file.hdr_flags = static_cast<std::uint32_t>(net_int(10));
  file.part_info = net_wide(17, bad);
  file.part_no = net_int(18);
  file.part_alg_text = std::string(net_bytes(20));
  file.magic = magic;
  if (layout) {
    file.layout = *layout;
    file.item_hdr = item_header_size(*layout);
  }
  file.revision = static_cast<std::int32_t>(magic & 0xFFFF);
  file.max_key = static_cast<std::int16_t>(long_reply ? net_int(22) & 0xFFFF : 255);
  const int indexes = net_int(11);
  // A group size that no block can have, or a negative count, is damage, not a file.
  if (bad || file.group_size < 0 || file.group_size > (1 << 24) || indexes < 0) {
    warning(msg::net_bad_reply);
    return 0;
  }
  const std::string indexes_bytes(net_bytes(16));
  const int result = net_int(0);
  const int file_id = net_int(2) & 0xFFFF;
  const std::string prefix(path.substr(0, path.find('!') + 1));
  if (!take_indexes(file, indexes_bytes, indexes, host, protocol, prefix)) {
    drop_indexes(file);
    warning(msg::net_bad_reply);
    return 0;
  }
  NetFileEntry* entry = file.net_entry ? netfile_entry(file.net_entry) : nullptr;
  if (!entry) {
    NetFileEntry model;
    model.kind = NetFileKind::layer_file;
    model.path = path;
    entry = netfile_entry_new(model);
    if (!entry) return 0;
  }
  entry->host = host;
  entry->remote_id = file_id;
  entry->login_count = h.login_count;
  file.net_entry = entry->number;
  // Whether the host opened the file for writing too.
  if (result != 0) file.handle.set_access((net_int(13) & 0xFF) != 0);
  if (result != 0 && file.type == DBTYPE::DYNAMIC && !take_over(file, host, path, net_int(12), net_int(14)))
    return 0;
  return result;
}

bool refresh_control_values(FDESC& file, int mode);

/// The header values of an open reply that a re-open compares with those of the first open.
struct HeaderValues {
  std::array<std::int64_t, 11> numbers;
  std::string part_alg_text;
};
HeaderValues header_values(const FDESC& file) {
  return {{file.modulus, file.separation, file.type, file.group_size, file.free_head, file.first_group,
           file.hdr_flags, file.part_info, file.part_no, file.magic, file.max_key},
          file.part_alg_text};
}

/// How many of the values differ.
int differences(const HeaderValues& a, const HeaderValues& b) {
  int count = a.part_alg_text != b.part_alg_text ? 1 : 0;
  for (std::size_t i = 0; i < a.numbers.size(); ++i) count += a.numbers[i] != b.numbers[i];
  return count;
}

/// Opens the file again on its host's present connection. 0 or -1 (warned).
int reopen(FDESC& file) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (!entry) return -1;
  // A host that cannot be reached again leaves the request with its lost connection.
  const int host = netfile(entry->path);
  if (host <= 0) {
    net_warn(rpc_status::connection_lost);
    return -1;
  }
  const HeaderValues before = header_values(file);
  int status = 0;
  if (open_request(file, host, entry->path, status, 1, true) <= 0) {
    warning(msg::net_reopen_changed, file.path());
    return -1;
  }
  // The reply's values are taken; each one that changed is told.
  for (int changed = differences(before, header_values(file)); changed > 0; --changed) {
    warning(msg::net_reopen_changed, file.path());
    warning(msg::net_reopen_value, file.path());
  }
  if (file.type == DBTYPE::DYNAMIC) (void)refresh_control_values(file, 0);
  return 0;
}

/// Whether a request may go again to a new connection after a lost one.
enum class Resend : std::uint8_t {
  yes,
  unless_locks_lost,  // it relies on a lock, which a lost connection loses
  never,              // a block write, made under the group's latch of its own connection
};

/// Sends a request on an open remote file with the retries of a lost connection, as `resend`
/// allows. 0, or -1 with the warning given.
int send(FDESC& file, const char* operation,
         const std::function<void(NetRequest&, int id, int protocol)>& build, NetCode code, NetCode reply,
         Resend resend = Resend::yes) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (!entry) {
    warning(msg::net_no_such_handle, file.net_entry);
    return -1;
  }
  if (entry->kind != NetFileKind::layer_file) {
    warning(msg::net_not_layer_file, operation);
    return -1;
  }
  // A connection lost by an earlier request is made again before this one is first sent.
  const NetHost& first = net_host(entry->host);
  if ((first.login_count != entry->login_count || first.connection <= 0) && reopen(file) != 0) return -1;
  for (int retries = 0;; ++retries) {
    NetHost& host = net_host(entry->host);
    if (host.locks_lost && resend != Resend::yes) {
      net_warn(rpc_status::connection_lost);
      return -1;
    }
    build(net_request().start(), entry->remote_id, host.server_protocol);
    const int status = net_exchange(entry->host, code, reply);
    if (status == 0) return 0;
    const int limit = host.timeout != 0 ? 0 : retry_limit;
    const bool transport = status == rpc_status::connection_lost || status == rpc_status::time_limit;
    // Locks held over the lost connection are gone with it: nothing is sent again.
    if (!transport || retries >= limit || host.locks_lost || resend == Resend::never) {
      if (status != rpc_status::time_limit || host.timeout == 0) net_warn(status);
      return -1;
    }
    if (status == rpc_status::time_limit) net_warn(status);
    if (reopen(file) != 0) return -1;
  }
}

void note_lock(const FDESC& file, int change) {
  if (const NetFileEntry* entry = netfile_entry(file.net_entry)) {
    NetHost& host = net_host(entry->host);
    host.locks_held = std::max(0, host.locks_held + change);
  }
}

}  // namespace

int net_file_entry_of(const FDESC& file) { return file.remote ? file.net_entry : 0; }
bool is_remote_file(const FDESC& file) { return file.remote; }

int netDBopen(FDESC& file, const std::string& path, int& status, int flags) {
  file.in_use = false;
  const int host = netfile(path);
  if (host <= 0) {
    status = -1;
    return 0;
  }
  file.net_entry = 0;
  const int result = open_request(file, host, path, status, flags, false);
  if (result < 0) {
    net_warn(-result);
    return 0;
  }
  if (result == 0) {
    if (file.net_entry) netfile_entry_free(file.net_entry);
    file.net_entry = 0;
    drop_indexes(file);
    drop_over(file);
    return 0;
  }
  file.in_use = true;
  file.open_count = 1;
  file.remote = true;
  file.read_mode = 0x10000;
  file.cur_block = 0;
  file.handle.set_path(file.type == DBTYPE::DYNAMIC && !path.ends_with("/DATA.30") ? path + "/DATA.30"
                                                                                   : path);
  if (NetFileEntry* entry = netfile_entry(file.net_entry)) entry->path = path;
  // The lock manager knows the file by its entry and sends its requests there.
  file.lock.remote = true;
  file.lock.type = file.type;
  file.lock.managed_file_id = file.net_entry;
  file.lock.path = file.path();
  if (!is_directory_type(file.type) && file.group_size > 0)
    file.buffer.assign(static_cast<std::size_t>(file.group_size), std::byte{0});
  if (file.type == DBTYPE::DYNAMIC) (void)refresh_control_values(file, 0);
  return result;
}

void netDBclose(FDESC& file) {
  // Another open of the descriptor (a copy of a program's file value) still uses the file.
  if (file.open_count > 1) {
    --file.open_count;
    return;
  }
  if (NetFileEntry* entry = netfile_entry(file.net_entry); entry && entry->kind == NetFileKind::layer_file) {
    const int id = entry->remote_id;
    net_request().start().integer(id);
    if (net_exchange(entry->host, NetCode::db_close, NetCode::db_close_reply) == 0 && net_reply_shape("i")) {
      std::uint32_t word = static_cast<std::uint32_t>(net_int(0));
      Convert(word, byte_order::big, byte_order::engine);
      (void)net_error_word(static_cast<std::int32_t>(word));
    }
  }
  drop_indexes(file);
  drop_over(file);
  file.buffer.clear();
  netfile_entry_free(file.net_entry);
  file.net_entry = 0;
  file.in_use = false;
  file.open_count = 0;
}

std::string netDBread(FDESC& file, STR key, int& status) {
  status = 1;
  if (send(
          file, "DBread",
          [&](NetRequest& r, int id, int protocol) {
            r.integer(id).bytes(key);
            if (protocol >= net_protocol::copy_type) r.integer(CPtype1);
          },
          NetCode::db_read, NetCode::db_read_reply) != 0 ||
      !net_reply_shape("iis"))
    return {};
  status = net_int(0);
  (void)net_error_word(net_int(1));
  return std::string(net_bytes(2));
}

WriteResult netDBwrite(FDESC& file, STR key, STR record, int flags, int& status) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  // A record whose lock went with a lost connection is not written on a new one.
  const Resend locked = entry && net_host(entry->host).locks_lost ? Resend::unless_locks_lost : Resend::yes;
  if (send(
          file, "DBwrite",
          [&](NetRequest& r, int id, int protocol) {
            r.integer(id).integer(flags).bytes(key).bytes(record);
            if (protocol >= net_protocol::copy_type) r.integer(CPtype1);
          },
          NetCode::db_write, NetCode::db_write_reply, locked) != 0 ||
      !net_reply_shape("iii"))
    return WriteResult::refused;
  status = net_int(0);
  (void)net_error_word(net_int(2));
  return write_result_of(net_int(1));
}

WriteResult netDBdelete(FDESC& file, STR key) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  const Resend locked = entry && net_host(entry->host).locks_lost ? Resend::unless_locks_lost : Resend::yes;
  if (send(
          file, "DBdelete", [&](NetRequest& r, int id, int) { r.integer(id).bytes(key); }, NetCode::db_delete,
          NetCode::db_delete_reply, locked) != 0 ||
      !net_reply_shape("ii"))
    return WriteResult::refused;
  (void)net_error_word(net_int(1));
  return write_result_of(net_int(0));
}

std::string netDBReadLock2(FDESC& file, STR key, int& status, int request, bool wait) {
  status = 1;
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (!entry) {
    warning(msg::net_no_such_handle, file.net_entry);
    return {};
  }
  const int protocol = net_host(entry->host).server_protocol;
  NetCode code = NetCode::db_read_lock2, reply = NetCode::db_read_lock2_reply;
  if (protocol < net_protocol::copy_type) {
    const bool shared = (request & 0x1000) != 0;
    if (shared && protocol < net_protocol::shared_read_lock) {
      warning(msg::net_protocol_too_old, protocol);
      return {};
    }
    code = shared ? NetCode::db_read_shared_lock : NetCode::db_read_update_lock;
    reply = shared ? NetCode::db_read_shared_lock_reply : NetCode::db_read_update_lock_reply;
  }
  if (send(
          file, "DBReadLock",
          [&](NetRequest& r, int id, int p) {
            r.integer(id).bytes(key);
            if (p >= net_protocol::shared_read_lock) r.integer(wait ? 1 : 0);
            if (p >= net_protocol::copy_type) r.integer(request);
          },
          code, reply) != 0 ||
      !net_reply_shape("iis"))
    return {};
  status = net_int(0);
  (void)net_error_word(net_int(1));
  if (status >= 0) note_lock(file, 1);
  return std::string(net_bytes(2));
}

std::string netDBReadLock(FDESC& file, STR key, int& status, int level, bool wait, int request) {
  status = 1;
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (!entry) {
    warning(msg::net_no_such_handle, file.net_entry);
    return {};
  }
  const int protocol = net_host(entry->host).server_protocol;
  if (protocol < net_protocol::level_locks) {
    warning(msg::net_protocol_too_old, protocol);
    return {};
  }
  if (send(
          file, "DBReadLock",
          [&](NetRequest& r, int id, int) {
            r.integer(id).bytes(key).integer(level).integer(wait ? 1 : 0).integer(request);
          },
          NetCode::db_read_lock, NetCode::db_read_lock_reply) != 0 ||
      !net_reply_shape("iis"))
    return {};
  status = net_int(0);
  (void)net_error_word(net_int(1));
  if (status >= 0) note_lock(file, 1);
  return std::string(net_bytes(2));
}

int netDBrelease(FDESC& file, STR key, int& status) {
  if (send(
          file, "DBrelease", [&](NetRequest& r, int id, int) { r.integer(id).bytes(key); },
          NetCode::db_release, NetCode::db_release_reply) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  status = net_int(1);
  (void)net_error_word(net_int(1));
  note_lock(file, -1);
  return net_int(0);
}

int netDBrelease2(FDESC& file, STR key, int level) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (entry && net_host(entry->host).server_protocol < net_protocol::level_locks) {
    warning(msg::net_protocol_too_old, net_host(entry->host).server_protocol);
    return -1;
  }
  if (send(
          file, "DBrelease", [&](NetRequest& r, int id, int) { r.integer(id).bytes(key).integer(level); },
          NetCode::db_release2, NetCode::db_release2_reply) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(1));
  note_lock(file, -1);
  return net_int(0);
}

namespace {

/// DBrecordlocked with or without the execution level: the answer word and the two states.
std::uint32_t record_locked_request(FDESC& file, STR key, std::optional<int> level, int& state1,
                                    int& state2) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  const int needed = level ? net_protocol::level_locks : net_protocol::file_info;
  if (entry && net_host(entry->host).server_protocol < needed) {
    warning(msg::net_protocol_too_old, net_host(entry->host).server_protocol);
    return 0;
  }
  if (send(
          file, "DBrecordlocked",
          [&](NetRequest& r, int id, int) {
            r.integer(id).bytes(key);
            if (level) r.integer(*level);
          },
          level ? NetCode::db_recordlocked : NetCode::db_recordlocked2,
          level ? NetCode::db_recordlocked_reply : NetCode::db_recordlocked2_reply) != 0 ||
      !net_reply_shape("iiii"))
    return 0;
  if (net_int(0) > 80000) net_warn(net_int(0));
  state1 = net_int(2);
  state2 = net_int(3);
  return static_cast<std::uint32_t>(net_int(1));
}

}  // namespace

std::uint32_t netDBrecordlocked2(FDESC& file, STR key, int& state1, int& state2) {
  return record_locked_request(file, key, std::nullopt, state1, state2);
}

std::uint32_t netDBrecordlocked(FDESC& file, STR key, int level, int& state1, int& state2) {
  return record_locked_request(file, key, level, state1, state2);
}

std::string netDBstatus(FDESC& file, int& status) {
  status = 1;
  if (send(
          file, "DBstatus", [&](NetRequest& r, int id, int) { r.integer(id); }, NetCode::db_status,
          NetCode::db_status_reply) != 0 ||
      !net_reply_shape("iis"))
    return {};
  status = net_int(0);
  (void)net_error_word(net_int(1));
  return std::string(net_bytes(2));
}

std::string netDBfinfo(FDESC& file, int key) {
  NetFileEntry* entry = netfile_entry(file.net_entry);
  if (entry && net_host(entry->host).server_protocol < net_protocol::file_info) {
    warning(msg::net_protocol_too_old, net_host(entry->host).server_protocol);
    return {};
  }
  if (send(
          file, "DBfinfo", [&](NetRequest& r, int id, int) { r.integer(id).integer(key); }, NetCode::db_finfo,
          NetCode::db_finfo_reply) != 0 ||
      !net_reply_shape("is"))
    return {};
  if (net_int(0) > 80000) net_warn(net_int(0));
  return std::string(net_bytes(1));
}

int netDBclrfl(FDESC& file, int mode) {
  if (send(
          file, "DBclrfl", [&](NetRequest& r, int id, int) { r.integer(mode).integer(id); },
          NetCode::db_clrfl, NetCode::db_clrfl_reply) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(1));
  return net_int(0);
}

void netDBprobe(FDESC& file, STR key, int& status) {
  status = 1;
  if (send(
          file, "DBprobe", [&](NetRequest& r, int id, int) { r.integer(id).bytes(key); }, NetCode::db_probe,
          NetCode::db_probe_reply) != 0 ||
      !net_reply_shape("ii"))
    return;
  status = net_int(1);
  (void)net_error_word(net_int(1));
}

int netDBscan(FDESC& file, int mode, std::string& key, std::string& record, int flags, bool keys_only,
              std::int64_t& count, int& token, std::int64_t& latched_group) {
  const std::string sent = (flags & 2) && !key.empty() ? key : std::string();
  if (send(
          file, "DBread",
          [&](NetRequest& r, int id, int) {
            r.integer(id)
                .integer(mode)
                .integer(flags)
                .integer(keys_only ? 1 : 0)
                .bytes(sent)
                .integer(static_cast<std::int32_t>(count))
                .integer(token);
          },
          NetCode::db_scan, NetCode::db_scan_reply) != 0 ||
      !net_reply_shape("iissiw"))
    return -1;
  (void)net_error_word(net_int(0));
  if (mode != -1) {
    key.assign(net_bytes(2));
    record.assign(net_bytes(3));
  }
  count = 1;
  token = net_int(4);
  bool bad = false;
  latched_group = net_wide(5, bad);
  if (bad) latched_group = 0;
  return net_int(1);
}

namespace {

// Sends `code` on `host` once: path requests are never repeated on a new connection.
bool sent_once(int host, NetCode code, NetCode reply) {
  const int status = net_exchange(host, code, reply);
  if (status == 0) return true;
  if (status != rpc_status::time_limit || net_host(host).timeout == 0) net_warn(status);
  return false;
}

bool refresh_control_values(FDESC& file, int mode) {
  if (send(
          file, "netgetinfo30", [&](NetRequest& r, int id, int) { r.integer(id).integer(mode); },
          NetCode::getinfo30, NetCode::getinfo30_reply) != 0 ||
      !net_reply_shape("iwwwwwwwww"))
    return false;
  (void)net_error_word(net_int(0));
  bool bad = false;
  std::int64_t values[9];
  for (int code = 1; code <= 9; ++code) values[code - 1] = net_wide(code, bad);
  if (bad) {
    warning(msg::net_bad_reply);
    return false;
  }
  for (int code = 1; code <= 9; ++code) (void)set_t30info(file, code, values[code - 1]);
  return true;
}

FDESC* t25_scan_file = nullptr;  // the file of the process's remote B-tree key scan
std::string t25_key, t25_record;
int scandir_host = 0;  // the host of the process's remote directory scan

}  // namespace

bool netDBrblok(FDESC& file, std::int64_t offset, bool in_over, std::span<std::byte> buffer) {
  if (file.group_size <= 0 || static_cast<std::size_t>(file.group_size) > buffer.size()) {
    warning(msg::block_read_failed, offset, file.path(),
            std::string("its header gives a group size its kind of file cannot have"));
    return false;
  }
  if (send(
          file, "DBrblok",
          [&](NetRequest& r, int id, int protocol) {
            r.integer(id).integer(in_over ? 1 : 0).wide(offset, protocol);
          },
          NetCode::db_rblok, NetCode::db_rblok_reply) != 0 ||
      !net_reply_shape("iis"))
    return false;
  (void)net_error_word(net_int(1));
  if (net_int(0) != 0) {
    warning(msg::block_read_failed, offset, file.path(), std::string("the other host could not read it"));
    return false;
  }
  // Exactly one block, or nothing is used: a shorter one would leave the last block's bytes.
  const std::string_view block = net_bytes(2);
  if (block.size() != static_cast<std::size_t>(file.group_size)) {
    warning(msg::net_bad_reply);
    return false;
  }
  const std::span<std::byte> out = buffer.first(block.size());
  std::vector<std::byte> flipped(block.size());
  std::memcpy(flipped.data(), block.data(), block.size());
  if (NETflipbuf(flipped, offset, byte_order::big, byte_order::engine, net_block_shape(file)) != 0) {
    warning(msg::net_block_order);
    return false;
  }
  std::memcpy(out.data(), flipped.data(), flipped.size());
  file.cur_block = offset;
  return true;
}

int netDBwblok(FDESC& file, std::int64_t offset, bool in_over, std::span<const std::byte> buffer) {
  if (file.group_size <= 0 || static_cast<std::size_t>(file.group_size) > buffer.size()) {
    warning(msg::block_write_failed, offset, file.path(),
            std::string("its header gives a group size its kind of file cannot have"));
    return 1;
  }
  std::vector<std::byte> flipped(buffer.begin(), buffer.begin() + file.group_size);
  if (NETflipbuf(flipped, offset, byte_order::engine, byte_order::big, net_block_shape(file)) != 0) {
    warning(msg::net_block_order);
    return -1;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(flipped.data()), flipped.size());
  if (send(
          file, "DBwblok",
          [&](NetRequest& r, int id, int protocol) {
            r.integer(id).integer(in_over ? 1 : 0).wide(offset, protocol).bytes(bytes);
          },
          NetCode::db_wblok, NetCode::db_wblok_reply, Resend::never) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(1));
  file.cur_block = offset;
  return net_int(0);
}

int netDBscant25(FDESC* start, int position, std::string& key, std::string& record, int flags,
                 bool keys_only) {
  if (position == -3) t25_scan_file = start;
  FDESC* file = t25_scan_file;
  if (!file) return -1;  // no scan: at its end
  const std::string sent = (flags & 2) && !key.empty() && position == -3 ? key : std::string();
  const int sent_position = position;
  if (send(
          *file, "DBscnat25",
          [&](NetRequest& r, int id, int protocol) {
            r.integer(id).integer(sent_position).integer(flags).integer(keys_only ? 1 : 0);
            if (protocol >= net_protocol::copy_type) r.bytes(sent);
          },
          NetCode::db_scant25, NetCode::db_scant25_reply) != 0 ||
      !net_reply_shape("iiss")) {
    t25_scan_file = nullptr;
    return -1;
  }
  (void)net_error_word(net_int(0));
  const int result = net_int(1);
  if (position == -1) {
    t25_scan_file = nullptr;
    return 0;
  }
  t25_key.assign(net_bytes(2));
  t25_record.assign(net_bytes(3));
  key = t25_key;
  record = t25_record;
  if (result == -1) t25_scan_file = nullptr;
  return result;
}

bool net_scant25_active() { return t25_scan_file != nullptr; }

int netbscan(FDESC& file, STR index_name, STR key, std::string& key_out, std::string& record, STR direction,
             int flags) {
  constexpr int failed = 10;
  if (send(
          file, "DBread",
          [&](NetRequest& r, int id, int) {
            r.integer(id).bytes(index_name).bytes(key).bytes(direction).integer(flags);
          },
          NetCode::bscan, NetCode::bscan_reply) != 0 ||
      !net_reply_shape("iss"))
    return failed;
  const int result = net_int(0);
  if (result > 80000) {
    net_warn(result);
    return failed;
  }
  key_out.assign(net_bytes(1));
  record.assign(net_bytes(2));
  return result;
}

std::optional<std::string> netDBscandir(const std::string* start, int type, bool end) {
  int host = scandir_host;
  int handle = end ? -1 : 0;
  std::string path;
  if (start) {
    if (scandir_host) (void)netDBscandir(nullptr, 0, true);
    host = netfile(*start);
    if (host <= 0) return std::nullopt;
    handle = -2;
    path.assign(net_path_part(*start));
    scandir_host = host;
  }
  if (host <= 0) return std::nullopt;
  if (end) scandir_host = 0;
  net_request().start().integer(handle).integer(type).bytes(path);
  if (!sent_once(host, NetCode::db_scandir, NetCode::db_scandir_reply) || !net_reply_shape("is")) {
    scandir_host = 0;
    return std::nullopt;
  }
  (void)net_error_word(net_int(0));
  const std::string_view name = net_bytes(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool net_scandir_active() { return scandir_host != 0; }

void netgetinfo30(FDESC& file, int mode) { (void)refresh_control_values(file, mode); }

bool netgetstats(FDESC& file, std::array<std::uint32_t, 18>& counters) {
  if (send(
          file, "netgetstats", [&](NetRequest& r, int id, int) { r.integer(id); }, NetCode::getstats,
          NetCode::getstats_reply) != 0 ||
      !net_reply_shape("iiiiiiiiiiiiiiiiiii"))
    return false;
  (void)net_error_word(net_int(0));
  for (std::size_t i = 0; i < counters.size(); ++i)
    counters[i] = static_cast<std::uint32_t>(net_int(static_cast<int>(i) + 1));
  return true;
}

int netmkdir(STR base, STR relative) {
  const int host = netfile(base);
  if (host <= 0) return -1;
  net_request().start().bytes(net_path_part(base)).bytes(relative);
  if (!sent_once(host, NetCode::mkdir, NetCode::mkdir_reply) || !net_reply_shape("ii")) return -1;
  (void)net_error_word(net_int(0));
  return net_int(1);
}

int netDB1lock(const std::string& path, STR name, bool lock, bool wait, int& error) {
  error = 0;
  const int host = netfile(path);
  if (host <= 0) return -1;
  net_request()
      .start()
      .integer(lock ? 1 : 0)
      .integer(lock && wait ? 1 : 0)
      .bytes(net_path_part(path))
      .bytes(name);
  if (!sent_once(host, NetCode::db_1lock, NetCode::db_1lock_reply) || !net_reply_shape("ii")) return -1;
  error = net_int(0);
  if (error > 80000) net_warn(error);
  return net_int(1);
}

int netclrlock_all() {
  int last = 0;
  for (int i = 1; i < net_host_entries; ++i) {
    NetHost& host = net_host(i);
    if (!host.in_use || host.login_count == 0 || host.connection <= 0 ||
        host.server_protocol <= net_protocol::copy_type)
      continue;
    net_request().start().integer(net_semop::clear_all).integer(0).integer(0).integer(0).bytes({}).integer(0);
    if (net_exchange(i, NetCode::semop, NetCode::semop_reply) != 0 || net_reply().size() < 2 ||
        !net_reply()[1].is(RpcType::integer))
      continue;
    if (net_int(1) != 0) last = net_int(1);
    host.locks_held = 0;
  }
  return last;
}

bool netDBselect_ids(FDESC& file, bool sorted, int round, const NetIdSink& ids, int& count, int& result) {
  count = 0;
  int protocol = 0;
  if (send(
          file, sorted ? "sselect" : "DBselect",
          [&](NetRequest& r, int id, int p) {
            protocol = p;
            r.integer(id).integer(round);
            if (sorted) r.integer(1);
            if (p >= net_protocol::select_buffer) r.integer(SELBUF_MAX);
          },
          sorted ? NetCode::sselect : NetCode::db_select, NetCode::select_reply) != 0)
    return false;
  const bool counted = protocol >= net_protocol::open_flags;
  const std::size_t ints = counted ? 5 : 4;
  RpcItems& reply = net_reply();
  if (reply.size() < ints || reply.size() > ints + 1) {
    warning(msg::net_bad_reply);
    return false;
  }
  for (std::size_t i = 0; i < ints; ++i)
    if (!reply[i].is(RpcType::integer)) {
      warning(msg::net_bad_reply);
      return false;
    }
  if (reply.size() == ints + 1 && !reply[ints].is(RpcType::binary)) {
    warning(msg::net_bad_reply);
    return false;
  }
  const std::int64_t size = net_int(0);
  result = net_int(2);
  const int pieces = net_int(3);
  count = counted ? net_int(4) : 0;
  (void)net_error_word(net_int(1));
  if (size < 0 || pieces < 0) {
    warning(msg::net_bad_reply);
    return false;
  }
  if (pieces == 0) {
    // The ids of a list that fits travel with the first reply: exactly the size it names.
    const std::string_view data =
        reply.size() == ints + 1 ? net_bytes(static_cast<int>(ints)) : std::string_view();
    if (static_cast<std::size_t>(size) != data.size()) {
      warning(msg::net_bad_reply);
      return false;
    }
    ids(data);
    return true;
  }
  std::int64_t received = 0;
  NetFileEntry* entry = netfile_entry(file.net_entry);
  NetHost& host = net_host(entry->host);
  for (int piece = 0; piece < pieces; ++piece) {
    if (host.connection <= 0) {
      net_host_drop(entry->host);
      net_warn(rpc_status::connection_lost);
      return false;
    }
    const int status = rpc_next(host.connection, reply, 30000);
    if (status != 0) {
      if (status == rpc_status::connection_lost) net_host_drop(entry->host);
      net_warn(status);
      return false;
    }
    if (reply.size() != 4 || !reply[0].is(RpcType::integer) || !reply[1].is(RpcType::integer) ||
        !reply[2].is(RpcType::binary) || !reply[3].is(RpcType::integer) ||
        reply[3].integer != net_code(NetCode::select_piece)) {
      warning(msg::net_bad_reply);
      return false;
    }
    if (reply[1].integer != 0) {
      net_warn(reply[1].integer);
      return false;
    }
    received += static_cast<std::int64_t>(reply[2].bytes.size());
    if (received > size) break;
    // Each piece goes to the list as it comes, so a large list is never held whole here.
    ids(reply[2].bytes);
  }
  if (received != size) {
    warning(msg::net_bad_reply);
    return false;
  }
  return true;
}

}  // namespace kestrune

namespace kestrune {
namespace {

class NetRemoteLocks final : public RemoteLocks {
 public:
  int semop(int operation, LockFile& file, std::uint32_t request, std::uint32_t& out, bool wait,
            std::uint64_t group, STR id) override {
    NetFileEntry* entry = netfile_entry(file.managed_file_id);
    if (!entry || entry->kind != NetFileKind::layer_file) {
      warning(msg::net_not_layer_file, "semop");
      return -1;
    }
    if (id.size() >= net_semop::data_limit) return -1;
    if (!current(*entry)) return -1;
    NetHost& host = net_host(entry->host);
    const int protocol = host.server_protocol;
    const bool long_layout = protocol >= net_protocol::long_semop;
    if (!long_layout &&
        !((operation == 1 && request == 0x40000000U) || (operation == 3 && request == 0x10000U))) {
      warning(msg::net_protocol_too_old, protocol);
      return -1;
    }
    if (host.locks_lost && (operation == 2 || operation == 4 || operation == 6 || operation == 7)) {
      // What the lost connection held is gone with it.
      out = 0x40000000U;
      return 0;
    }
    NetRequest& r = net_request().start();
    if (long_layout)
      r.integer(operation)
          .integer(entry->remote_id)
          .integer(static_cast<std::int32_t>(request))
          .integer(wait ? 1 : 0)
          .wide(static_cast<std::int64_t>(group), protocol)
          .bytes(id);
    else
      r.integer(operation)
          .integer(static_cast<std::int32_t>(request))
          .integer(entry->remote_id)
          .integer(static_cast<std::int32_t>(group))
          .bytes(id);
    if (!exchanged(*entry, NetCode::semop, NetCode::semop_reply)) return -1;
    if (!net_reply_shape(long_layout ? "iiii" : "iii")) return -1;
    (void)net_error_word(net_int(0));
    const int result = net_int(1);
    std::uint32_t word = static_cast<std::uint32_t>(net_int(2));
    if (operation == 1 || operation == 3 || operation == 5) {
      const std::uint32_t node = (word >> 16) & 0xFF;
      if (node != 0 && node == (net_local_address(host.connection) & 0xFF)) word &= ~0x00FF0000U;
      watchlock = static_cast<std::int32_t>(word);
    }
    out = operation == 1 && long_layout ? static_cast<std::uint32_t>(net_int(3)) : 0x40000000U;
    // Group latches count too: what was changed under one must not go on over a new connection.
    if (result == 0 && (operation == 1 || operation == 3 || operation == 5)) ++host.locks_held;
    if (result == 0 && (operation == 2 || operation == 4 || operation == 7) && host.locks_held > 0)
      --host.locks_held;
    return result;
  }

  int release(LockFile& file, STR id) override {
    NetFileEntry* entry = netfile_entry(file.managed_file_id);
    if (!entry || !current(*entry)) return -1;
    net_request().start().integer(entry->remote_id).bytes(id);
    if (!exchanged(*entry, NetCode::db_release, NetCode::db_release_reply) || !net_reply_shape("ii"))
      return -1;
    (void)net_error_word(net_int(1));
    NetHost& host = net_host(entry->host);
    if (host.locks_held > 0) --host.locks_held;
    return net_int(0);
  }

  RecordLockState record_locked(LockFile& file, STR id) override {
    RecordLockState state;
    NetFileEntry* entry = netfile_entry(file.managed_file_id);
    if (!entry || !current(*entry)) return state;
    if (net_host(entry->host).server_protocol < net_protocol::file_info) {
      warning(msg::net_protocol_too_old, net_host(entry->host).server_protocol);
      return state;
    }
    net_request().start().integer(entry->remote_id).bytes(id);
    if (!exchanged(*entry, NetCode::db_recordlocked2, NetCode::db_recordlocked2_reply) ||
        !net_reply_shape("iiii"))
      return state;
    if (net_int(0) > 80000) net_warn(net_int(0));
    state.user = net_int(2);
    state.placing = static_cast<RecordPlacing>(net_int(3));
    state.locks = static_cast<std::uint32_t>(net_int(1));
    return state;
  }

  int clear_all() override { return netclrlock_all(); }

  int clear(const std::string& path, STR id) override {
    const int host = netfile(path);
    if (host <= 0) return -1;
    const std::string name(net_path_part(path));
    std::string data = name;
    data += '\0';
    data += id;
    net_request()
        .start()
        .integer(net_semop::clear_all)
        .integer(0)
        .integer(0)
        .integer(static_cast<std::int32_t>(name.size() + 1))
        .bytes(data)
        .integer(0);
    const int status = net_exchange(host, NetCode::semop, NetCode::semop_reply);
    if (status != 0) {
      net_warn(status);
      return -1;
    }
    if (net_reply().size() < 2 || !net_reply()[1].is(RpcType::integer)) {
      warning(msg::net_bad_reply);
      return -1;
    }
    return net_int(1);
  }

  int one_lock(const std::string& path, STR name, bool lock, bool wait, int& error) override {
    return netDB1lock(path, name, lock, wait, error);
  }

  bool is_remote(const std::string& path) override { return net_remote_name(path) && !net_refused(path); }

 private:
  // After a new log-in the file's id on the host is renewed by opening it again there; the
  // locks of the old connection are not (the host's lost-lock state says so).
  static bool current(NetFileEntry& entry) {
    if (net_host(entry.host).login_count == entry.login_count && net_host(entry.host).connection > 0)
      return true;
    const int host = netfile(entry.path);
    if (host <= 0) return false;
    entry.host = host;
    if (net_host(host).login_count == entry.login_count) return true;
    net_request().start().integer(1).bytes(net_path_part(entry.path)).bytes(open_user(net_host(host)));
    if (net_exchange(host, NetCode::db_open, NetCode::db_open_reply) != 0 || net_reply().size() < 4 ||
        !net_reply()[0].is(RpcType::integer) || !net_reply()[2].is(RpcType::integer) || net_int(0) == 0) {
      warning(msg::net_reopen_changed, entry.path);
      return false;
    }
    entry.remote_id = net_int(2) & 0xFFFF;
    entry.login_count = net_host(host).login_count;
    return true;
  }
  // One exchange for a lock request, sent once: a lock request is never repeated on a new
  // connection.
  static bool exchanged(NetFileEntry& entry, NetCode code, NetCode reply) {
    const int status = net_exchange(entry.host, code, reply);
    if (status == 0) return true;
    if (status != rpc_status::time_limit || net_host(entry.host).timeout == 0) net_warn(status);
    return false;
  }
};

}  // namespace

RemoteLocks& net_remote_locks() {
  static NetRemoteLocks locks;
  return locks;
}

}  // namespace kestrune
