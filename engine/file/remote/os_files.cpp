#include "file/remote/os_files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/remote/exchange.h"
#include "file/remote/hosts.h"
#include "file/remote/net_file.h"
#include "rpc/status.h"

namespace kestrune {

struct NetStream {
  static constexpr std::size_t size = 8192;
  int number = 0;  // the entry
  std::FILE* file = nullptr;
  std::array<char, size> buffer{};
  std::size_t pos = 0;   // the next byte
  std::size_t fill = 0;  // bytes read into the buffer
  bool writing = false;  // the buffer holds `pos` bytes to write at `anchor`
  std::int64_t anchor = 0;
  bool error = false;
};

namespace {

constexpr std::size_t block_entries = 128;
constexpr std::size_t piece = 1024;
constexpr int retry_limit = 10;

std::vector<std::unique_ptr<NetFileEntry>>& entries() {
  static std::vector<std::unique_ptr<NetFileEntry>> table;
  return table;
}

std::unordered_map<std::FILE*, std::unique_ptr<NetStream>>& streams() {
  static std::unordered_map<std::FILE*, std::unique_ptr<NetStream>> table;
  return table;
}

// The stream found last: a program reading a stream a byte at a time asks for it at each byte.
struct LastStream {
  std::FILE* file = nullptr;
  NetStream* stream = nullptr;
};
LastStream& last_stream() {
  static LastStream last;
  return last;
}

/// The open mode that travels: access 1, 2 or 3 and the bits of the service.
int encoded_mode(int oflags, bool again) {
  int mode = 1;
  if ((oflags & net_open::access_mask) == net_open::write_only) mode = 2;
  if ((oflags & net_open::access_mask) == net_open::read_write) mode = 3;
  if (!again && (oflags & net_open::truncate)) mode |= 0x400;
  if (oflags & net_open::create) mode |= 0x8;
  if (!again && (oflags & net_open::exclusive)) mode |= 0x20;
  if (oflags & net_open::append) mode |= 0x100;
  return mode;
}

bool is_transport(int status) {
  return status == rpc_status::connection_lost || status == rpc_status::time_limit;
}

/// The warning of a failed exchange with no retry left, and the host closed.
void report_failure(int host_index, int status) {
  NetHost& host = net_host(host_index);
  if (status != rpc_status::time_limit || host.timeout == 0) net_warn(status);
  net_host_drop(host_index);
}

NetFileEntry* entry_of(int handle) {
  NetFileEntry* entry = netfile_entry(handle - net_handle_base);
  if (!entry) {
    warning(msg::net_no_such_handle, handle - net_handle_base);
    errno = msg::net_no_such_handle.number;
  }
  return entry;
}

int reopen(NetFileEntry& entry);
int send_path(int& host, const std::string& name, const std::function<void(NetRequest&)>& build, NetCode code,
              NetCode reply);

/// Sends the request that `build` makes for `entry`, with the retries of a lost connection or
/// a time-out: the file is opened again on the new connection before each. `retry` false sends
/// once. 0, or -1 with the warning given.
int send(NetFileEntry& entry, const std::function<void(NetRequest&)>& build, NetCode code, NetCode reply,
         bool retry = true) {
  // A connection lost by an earlier request is made again before this one is first sent.
  const NetHost& first = net_host(entry.host);
  if ((first.login_count != entry.login_count || first.connection <= 0) && reopen(entry) != 0) return -1;
  const int limit = net_host(entry.host).timeout != 0 ? 0 : retry_limit;
  for (int retries = 0;; ++retries) {
    build(net_request().start());
    const int status = net_exchange(entry.host, code, reply);
    if (status == 0) return 0;
    const NetHost& host = net_host(entry.host);
    // A new connection holds none of the locks of the lost one, and an appending write may
    // have reached the file already: neither is sent again.
    const bool may_retry = retry && !host.locks_lost;
    if (!is_transport(status) || retries >= limit || !may_retry) {
      report_failure(entry.host, status);
      return -1;
    }
    if (status == rpc_status::time_limit) net_warn(status);
    const int again = netfile(entry.path);
    if (again <= 0) return -1;
    entry.host = again;
    if (reopen(entry) != 0) return -1;
  }
}

int reopen(NetFileEntry& entry) {
  int host = netfile(entry.path);
  if (host <= 0) {
    warning(msg::net_host_unreachable, entry.path);
    return -1;
  }
  const STR path = net_path_part(entry.path);
  const int mode = encoded_mode(entry.oflags, true);
  int at = host;
  // The open has the retries of any request on a name; a failure has been warned of.
  bool good = send_path(
                  at, entry.path, [&](NetRequest& r) { r.integer(mode).bytes(path); }, NetCode::open,
                  NetCode::open_reply) == 0 &&
              net_reply_shape("ii");
  host = at;
  entry.host = host;
  if (good) {
    (void)net_error_word(net_int(0));
    good = net_int(1) >= 0;
  }
  if (good) {
    entry.remote_id = net_int(1);
    entry.login_count = net_host(host).login_count;
    if (entry.position != 0 && (entry.oflags & net_open::append) == 0) {
      net_request()
          .start()
          .integer(entry.remote_id)
          .wide(entry.position, net_host(host).server_protocol)
          .integer(0);
      bool bad = false;
      good = net_exchange(host, NetCode::lseek, NetCode::lseek_reply) == 0 && net_reply_shape("iw") &&
             net_wide(1, bad) == entry.position && !bad;
      if (!good) warning(msg::net_reposition_failed, entry.path);
    }
  }
  if (!good) {
    warning(msg::net_reopen_failed, entry.path);
    return -1;
  }
  return 0;
}

void stat_from_reply(os::Status& status) {
  bool bad = false;
  status = os::Status{};
  status.device = static_cast<std::uint32_t>(net_int(2));
  status.inode = static_cast<std::uint32_t>(net_int(3));
  status.mode = static_cast<std::uint16_t>(net_int(4));
  status.links = static_cast<std::uint16_t>(net_int(5));
  status.uid = net_int(6);
  status.gid = net_int(7);
  status.special_device = static_cast<std::uint32_t>(net_int(8));
  status.size = net_wide(9, bad);
  status.accessed = static_cast<std::uint32_t>(net_int(10));
  status.modified = static_cast<std::uint32_t>(net_int(11));
  status.changed = static_cast<std::uint32_t>(net_int(12));
}

constexpr std::string_view stat_shape = "iiiiiiiiiwiii";

/// A path request of a name operation: sent with the retries of a lost connection, each after
/// connecting anew.
int send_path(int& host, const std::string& name, const std::function<void(NetRequest&)>& build, NetCode code,
              NetCode reply) {
  const int limit = net_host(host).timeout != 0 ? 0 : retry_limit;
  for (int retries = 0;; ++retries) {
    build(net_request().start());
    const int status = net_exchange(host, code, reply);
    if (status == 0) return 0;
    if (!is_transport(status) || retries >= limit) {
      report_failure(host, status);
      return -1;
    }
    if (status == rpc_status::time_limit) net_warn(status);
    host = netfile(name);
    if (host <= 0) return -1;
  }
}

}  // namespace

NetFileEntry* netfile_entry(int number) {
  if (number < 1 || static_cast<std::size_t>(number) > entries().size()) return nullptr;
  NetFileEntry* entry = entries()[static_cast<std::size_t>(number) - 1].get();
  return entry->number == 0 ? nullptr : entry;
}

NetFileEntry* netfile_entry_new(const NetFileEntry& model) {
  auto& table = entries();
  std::size_t slot = 0;
  while (slot < table.size() && table[slot]->number != 0) ++slot;
  if (slot == table.size()) {
    for (std::size_t i = 0; i < block_entries; ++i) table.push_back(std::make_unique<NetFileEntry>());
  }
  NetFileEntry& entry = *table[slot];
  entry = model;
  entry.number = static_cast<int>(slot) + 1;
  return &entry;
}

void netfile_entry_free(int number) {
  if (NetFileEntry* entry = netfile_entry(number)) *entry = NetFileEntry{};
}

int netfile_entries_in_use() {
  int count = 0;
  for (const auto& entry : entries()) count += entry->number != 0;
  return count;
}

int remote_open(int host, const std::string& name, int oflags, int pmode) {
  NetFileEntry model;
  model.host = host;
  model.path = name;
  model.oflags = oflags;
  model.pmode = pmode;
  NetFileEntry* entry = netfile_entry_new(model);
  if (!entry) return -1;
  const STR path = net_path_part(name);
  const int mode = encoded_mode(oflags, false);
  int at = host;
  if (send_path(
          at, name, [&](NetRequest& r) { r.integer(mode).bytes(path); }, NetCode::open,
          NetCode::open_reply) != 0 ||
      !net_reply_shape("ii")) {
    netfile_entry_free(entry->number);
    return -1;
  }
  (void)net_error_word(net_int(0));
  if (net_int(1) < 0) {
    netfile_entry_free(entry->number);
    return -1;
  }
  entry->host = at;
  entry->remote_id = net_int(1);
  entry->login_count = net_host(at).login_count;
  entry->position = 0;
  return entry->number + net_handle_base;
}

int remote_access(int host, const std::string& name, int mode) {
  const STR path = net_path_part(name);
  if (send_path(
          host, name, [&](NetRequest& r) { r.integer(mode).bytes(path); }, NetCode::access,
          NetCode::access_reply) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(0));
  return net_int(1);
}

int remote_stat(int host, const std::string& name, os::Status& status) {
  const STR path = net_path_part(name);
  if (send_path(
          host, name, [&](NetRequest& r) { r.bytes(path); }, NetCode::stat, NetCode::stat_reply) != 0 ||
      !net_reply_shape(stat_shape))
    return -1;
  (void)net_error_word(net_int(0));
  if (net_int(1) < 0) return -1;
  stat_from_reply(status);
  return net_int(1);
}

std::int64_t remote_read(int handle, std::span<char> buffer) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  if (buffer.empty()) return 0;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const auto want = static_cast<std::int32_t>(std::min(piece, buffer.size() - done));
    if (send(
            *entry, [&](NetRequest& r) { r.integer(entry->remote_id).integer(want); }, NetCode::read,
            NetCode::read_reply) != 0)
      return -1;
    if (!net_reply_shape("iis")) return -1;
    const std::int32_t got = net_int(1);
    if (got == -1) {
      if (net_int(0) > 0 && net_int(0) < 80001)
        errno = net_int(0);
      else
        (void)net_error_word(net_int(0));
      return -1;
    }
    // A count beyond what was asked, or other than the bytes that came, is not used.
    if (got < 0 || got > want || static_cast<std::size_t>(got) != net_bytes(2).size()) {
      warning(msg::net_bad_reply);
      errno = 0;
      return -1;
    }
    (void)net_error_word(net_int(0));
    if (got == 0) break;
    std::memcpy(buffer.data() + done, net_bytes(2).data(), static_cast<std::size_t>(got));
    done += static_cast<std::size_t>(got);
    entry->position += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t remote_write(int handle, std::span<const char> data) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  if (data.empty()) return 0;
  const bool appending = (entry->oflags & net_open::append) != 0;
  for (std::size_t done = 0; done < data.size();) {
    const std::string_view part(data.data() + done, std::min(piece, data.size() - done));
    if (send(
            *entry, [&](NetRequest& r) { r.integer(entry->remote_id).bytes(part); }, NetCode::write,
            NetCode::write_reply, !appending) != 0)
      return -1;
    if (!net_reply_shape("ii")) return -1;
    const std::int32_t word = net_int(0);
    const std::int32_t put = net_int(1);
    if (put < 0 || static_cast<std::size_t>(put) > part.size()) {
      if (put >= 0) warning(msg::net_bad_reply);
      if (word > 0 && word < 80001) {
        errno = word;
        mwarning(msg::net_write_short, 0, entry->path);
      } else if (word != 0) {
        (void)net_error_word(word);
      }
      return -1;
    }
    if (static_cast<std::size_t>(put) != part.size()) {
      if (word > 0 && word < 80001) {
        errno = word;
        mwarning(msg::net_write_short, 0, entry->path);
      } else {
        (void)net_error_word(word);
        if (word == 0) warning(msg::net_write_short, entry->path);
      }
      entry->position += put;
      return -1;
    }
    (void)net_error_word(word);
    if (!appending) entry->position += put;
    done += part.size();
  }
  return static_cast<std::int64_t>(data.size());
}

int remote_close(int handle) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  if (send(
          *entry, [&](NetRequest& r) { r.integer(entry->remote_id); }, NetCode::close, NetCode::close_reply,
          false) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(0));
  const int result = net_int(1);
  if (result != -1) netfile_entry_free(entry->number);
  return result;
}

std::int64_t remote_lseek(int handle, std::int64_t offset, int whence, bool wide) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  const int protocol = net_host(entry->host).server_protocol;
  if (send(
          *entry,
          [&](NetRequest& r) {
            r.integer(entry->remote_id);
            if (wide)
              r.wide(offset, protocol);
            else
              r.integer(static_cast<std::int32_t>(offset));
            r.integer(whence);
          },
          NetCode::lseek, NetCode::lseek_reply) != 0 ||
      !net_reply_shape("iw"))
    return -1;
  (void)net_error_word(net_int(0));
  bool bad = false;
  const std::int64_t at = net_wide(1, bad);
  if (bad) {
    warning(msg::net_bad_reply);
    return -1;
  }
  if (at < 0) return -1;
  entry->position = at;
  return at;
}

int remote_chsize(int handle, std::int64_t size) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  if (net_host(entry->host).server_protocol < net_protocol::select_buffer) return -1;
  const std::string text = std::to_string(size);
  if (send(
          *entry, [&](NetRequest& r) { r.integer(entry->remote_id).bytes(text); }, NetCode::chsize,
          NetCode::chsize_reply) != 0 ||
      !net_reply_shape("ii"))
    return -1;
  (void)net_error_word(net_int(0));
  return net_int(1);
}

int remote_fstat(int handle, os::Status& status) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return -1;
  if (send(
          *entry, [&](NetRequest& r) { r.integer(entry->remote_id); }, NetCode::fstat,
          NetCode::fstat_reply) != 0 ||
      !net_reply_shape(stat_shape))
    return -1;
  (void)net_error_word(net_int(0));
  if (net_int(1) < 0) return -1;
  stat_from_reply(status);
  return net_int(1);
}

// ---- Streams ----

namespace {

int handle_of(const NetStream& s) { return s.number + net_handle_base; }

NetFileEntry& entry_of(const NetStream& s) { return *netfile_entry(s.number); }

bool writable(const NetStream& s) {
  const int access = entry_of(s).oflags & net_open::access_mask;
  return access == net_open::write_only || access == net_open::read_write;
}

/// Sends the bytes waiting to be written, at the place they belong. 0 or -1.
int flush_writes(NetStream& s) {
  if (!s.writing) return 0;
  NetFileEntry& entry = entry_of(s);
  const bool appending = (entry.oflags & net_open::append) != 0;
  if (s.pos > 0) {
    if (!appending && entry.position != s.anchor &&
        remote_lseek(handle_of(s), s.anchor, SEEK_SET, true) != s.anchor) {
      warning(msg::net_reposition_failed, entry.path);
      return -1;
    }
    if (remote_write(handle_of(s), std::span<const char>(s.buffer.data(), s.pos)) < 0) return -1;
    if (!appending) s.anchor += static_cast<std::int64_t>(s.pos);
  }
  s.pos = s.fill = 0;
  s.writing = false;
  return 0;
}

/// Leaves the buffer empty, anchored at the stream's position.
int settle(NetStream& s) {
  if (s.writing) return flush_writes(s);
  s.anchor += static_cast<std::int64_t>(s.pos);
  s.pos = s.fill = 0;
  return 0;
}

/// Refills the buffer from the stream's position: the count read, 0 at the end, -1.
std::int64_t refill(NetStream& s) {
  if (settle(s) != 0) return -1;
  NetFileEntry& entry = entry_of(s);
  if (entry.position != s.anchor && remote_lseek(handle_of(s), s.anchor, SEEK_SET, true) != s.anchor)
    return -1;
  const std::int64_t got = remote_read(handle_of(s), std::span<char>(s.buffer.data(), s.buffer.size()));
  if (got < 0) return -1;
  s.fill = static_cast<std::size_t>(got);
  return got;
}

ssize_t cookie_read(void* cookie, char* out, std::size_t size) {
  const std::size_t got = remote_fread(*static_cast<NetStream*>(cookie), out, 1, size);
  return static_cast<ssize_t>(got);
}

ssize_t cookie_write(void* cookie, const char* data, std::size_t size) {
  return static_cast<ssize_t>(remote_fwrite(*static_cast<NetStream*>(cookie), data, 1, size));
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
  NetStream& s = *static_cast<NetStream*>(cookie);
  if (remote_fseek(s, *offset, whence) != 0) return -1;
  *offset = remote_ftell(s);
  return 0;
}

int cookie_close(void* /*cookie*/) { return 0; }

std::FILE* make_stream(NetFileEntry& entry, const char* mode) {
  auto s = std::make_unique<NetStream>();
  s->number = entry.number;
  s->anchor = entry.position;
  const cookie_io_functions_t io{cookie_read, cookie_write, cookie_seek, cookie_close};
  std::FILE* file = ::fopencookie(s.get(), mode, io);
  if (!file) return nullptr;
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  s->file = file;
  entry.stream = s.get();
  streams()[file] = std::move(s);
  return file;
}

}  // namespace

std::FILE* remote_fopen(int host, const std::string& name, const char* mode) {
  static const struct {
    std::string_view mode;
    int flags;
  } modes[] = {{"r", 0}, {"w", 0x301}, {"a", 0x109}, {"r+", 0x2}, {"w+", 0x302}, {"a+", 0x10A}};
  int flags = -1;
  for (const auto& m : modes)
    if (m.mode == mode) flags = m.flags;
  if (flags < 0) {
    warning(msg::net_stream_mode, name);
    return nullptr;
  }
  const int handle = remote_open(host, name, flags, 0x1B6);
  if (handle < 0) return nullptr;
  std::FILE* file = make_stream(*netfile_entry(handle - net_handle_base), mode);
  if (!file) (void)remote_close(handle);
  return file;
}

std::FILE* remote_fdopen(int handle, const char* mode) {
  NetFileEntry* entry = entry_of(handle);
  if (!entry) return nullptr;
  if (entry->kind != NetFileKind::os_file) {
    warning(msg::net_stream_is_file, "fdopen");
    return nullptr;
  }
  const std::string_view m(mode);
  const int flags = entry->oflags;
  bool allowed = true;
  if (m == "r") allowed = (flags & net_open::access_mask) != net_open::write_only;
  if (m == "w") allowed = (flags & 0x303) != 0;
  if (m == "a") allowed = (flags & 0x10B) != 0;
  if (m == "r+") allowed = (flags & 0x2) != 0;
  if (m == "w+") allowed = (flags & 0x302) != 0;
  if (m == "a+") allowed = (flags & 0x10A) != 0;
  if (!allowed) {
    warning(msg::net_stream_mode, entry->path);
    return nullptr;
  }
  // The C library takes only the modes it knows; the stream's own checks use the open flags.
  const char* c_mode = (flags & net_open::access_mask) == net_open::read_write   ? "r+"
                       : (flags & net_open::access_mask) == net_open::write_only ? "w"
                                                                                 : "r";
  return make_stream(*entry, c_mode);
}

NetStream* remote_stream(std::FILE* stream) {
  if (!stream) return nullptr;
  LastStream& last = last_stream();
  if (stream == last.file) return last.stream;
  const auto found = streams().find(stream);
  if (found == streams().end()) return nullptr;
  last = {stream, found->second.get()};
  return last.stream;
}

std::size_t remote_fread(NetStream& s, void* buffer, std::size_t size, std::size_t count) {
  s.error = false;
  if (size == 0 || count == 0) return 0;
  if (s.writing && flush_writes(s) != 0) {
    warning(msg::net_flush_failed, entry_of(s).path);
    s.error = true;
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  const std::size_t total = size * count;
  std::size_t done = 0;
  while (done < total) {
    if (s.pos == s.fill) {
      const std::int64_t got = refill(s);
      if (got < 0) {
        warning(msg::net_stream_refill, entry_of(s).path);
        s.error = true;
        break;
      }
      if (got == 0) break;
    }
    const std::size_t take = std::min(total - done, s.fill - s.pos);
    std::memcpy(out + done, s.buffer.data() + s.pos, take);
    s.pos += take;
    done += take;
  }
  return done / size;
}

int remote_fgetc(NetStream& s) {
  if (!s.writing && s.pos < s.fill) {
    s.error = false;
    return static_cast<unsigned char>(s.buffer[s.pos++]);
  }
  unsigned char c = 0;
  return remote_fread(s, &c, 1, 1) == 1 ? c : -1;
}

std::size_t remote_fwrite(NetStream& s, const void* data, std::size_t size, std::size_t count) {
  s.error = false;
  if (!writable(s)) {
    warning(msg::net_stream_not_writable, entry_of(s).path);
    s.error = true;
    return 0;
  }
  if (!s.writing) {
    // Writing goes on from the next byte that reading would have given.
    if (settle(s) != 0) return 0;
    s.writing = true;
  }
  const auto* in = static_cast<const char*>(data);
  const std::size_t total = size * count;
  std::size_t done = 0;
  while (done < total) {
    if (s.pos == s.buffer.size()) {
      if (flush_writes(s) != 0) {
        warning(msg::net_flush_failed, entry_of(s).path);
        s.error = true;
        return size ? done / size : 0;
      }
      s.writing = true;
    }
    const std::size_t take = std::min(total - done, s.buffer.size() - s.pos);
    std::memcpy(s.buffer.data() + s.pos, in + done, take);
    s.pos += take;
    done += take;
  }
  return count;
}

int remote_fputc(NetStream& s, int c) {
  const char byte = static_cast<char>(c);
  return remote_fwrite(s, &byte, 1, 1) == 1 ? static_cast<unsigned char>(byte) : -1;
}

int remote_fflush(NetStream& s) {
  s.error = false;
  if (s.writing && flush_writes(s) != 0) {
    warning(msg::net_flush_failed, entry_of(s).path);
    s.error = true;
    return -1;
  }
  return 0;
}

int remote_fseek(NetStream& s, std::int64_t offset, int whence) {
  s.error = false;
  const std::int64_t here = remote_ftell(s);
  if (settle(s) != 0) {
    warning(msg::net_write_short, entry_of(s).path);
    s.error = true;
    return -1;
  }
  // The target always travels as a position from the start: the server's own position is moved
  // by reading ahead and by buffered writes.
  std::int64_t at = -1;
  if (whence == SEEK_CUR)
    at = here + offset < 0 ? -1 : remote_lseek(handle_of(s), here + offset, SEEK_SET, true);
  else
    at = remote_lseek(handle_of(s), offset, whence, true);
  if (at < 0) {
    s.error = true;
    return -1;
  }
  s.anchor = at;
  return 0;
}

std::int64_t remote_ftell(NetStream& s) { return s.anchor + static_cast<std::int64_t>(s.pos); }

int remote_feof(NetStream& s) {
  s.error = false;
  if (!s.writing && s.pos < s.fill) return 0;
  const std::int64_t here = remote_ftell(s);
  if (settle(s) != 0) {
    s.error = true;
    return -1;
  }
  const std::int64_t end = remote_lseek(handle_of(s), 0, SEEK_END, true);
  if (end < 0) {
    s.error = true;
    return -1;
  }
  if (here >= end) return -1;
  if (remote_lseek(handle_of(s), here, SEEK_SET, true) != here) {
    s.error = true;
    return -1;
  }
  return 0;
}

int remote_fclose(NetStream& s) {
  std::FILE* file = s.file;
  const std::string path = entry_of(s).path;
  const int flushed = s.writing ? flush_writes(s) : 0;
  if (flushed != 0) warning(msg::net_flush_failed, path);
  NetFileEntry* entry = netfile_entry(s.number);
  if (entry) entry->stream = nullptr;
  const int closed = remote_close(handle_of(s));
  if (closed == -1) warning(msg::net_stream_close, path);
  auto owned = std::move(streams()[file]);
  streams().erase(file);
  if (last_stream().file == file) last_stream() = {};
  (void)std::fclose(file);
  return flushed != 0 || closed == -1 ? -1 : 0;
}

int remote_ferror(const NetStream& s) { return s.error ? -1 : 0; }

void remote_clearerr(NetStream& s) {
  // Asking the server where the file stands tells whether the stream can still be used.
  s.error = remote_lseek(handle_of(s), 0, SEEK_CUR, true) < 0;
}

int remote_fileno(const NetStream& s) { return handle_of(s); }

}  // namespace kestrune
