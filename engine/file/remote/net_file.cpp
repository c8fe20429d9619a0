#include "file/remote/net_file.h"

#include <cerrno>
#include <unordered_map>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/remote/hosts.h"
#include "file/remote/os_files.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/stream.h"
#include "platform/segments/process_segment.h"
#include "platform/session/unix_calls.h"
#include "platform/terminal/console.h"

namespace kestrune {
namespace {

/// With NETFILES off: a handle of the remote range names nothing.
bool refused_handle(int handle) {
  if (handle < net_handle_base) return false;
  warning(msg::net_no_such_handle, handle - net_handle_base);
  errno = msg::net_no_such_handle.number;
  return true;
}

bool remote_handle(int handle) { return handle >= net_handle_base && _NETflag != 0; }

/// The host index of a remote name when remote names are served: above 0. 0 for a local name;
/// -1 when the name is remote and cannot be reached or is refused (warned).
int remote_host(const std::string& name) {
  if (!net_remote_name(name)) return 0;
  if (_NETflag == 0) {
    (void)net_refused(name);
    return -1;
  }
  const int host = netfile(name);
  return host > 0 ? host : -1;
}

/// Takes an OS result: the value, or -1 with errno set.
std::int64_t value_of(const os::Result& result) {
  if (result.ok()) return result.value;
  errno = result.error;
  return -1;
}

/// C streams must be flushed or positioned between a write and a read in either order: the
/// direction each open stream last moved in.
enum class Direction : std::uint8_t { none, reading, writing };
std::unordered_map<std::FILE*, Direction>& directions() {
  static std::unordered_map<std::FILE*, Direction> table;
  return table;
}

void turn(std::FILE* stream, Direction to) {
  Direction& last = directions()[stream];
  if (last != Direction::none && last != to) (void)::fseeko(stream, 0, SEEK_CUR);
  last = to;
}

}  // namespace

bool net_remote_name(STR name) {
  const std::size_t bang = name.find('!');
  if (bang == STR::npos || bang == 0 || bang + 1 >= name.size()) return false;
  if (name.substr(0, bang).find('/') != STR::npos) return false;
  const STR rest = name.substr(bang + 1);
  if (rest.size() >= 2 && rest[1] == ':') return true;
  if (rest[0] == '/') return true;
  return rest[0] == '\\' && rest.size() >= 2 && (rest[1] == '\\' || rest[1] == '/');
}

bool net_refused(STR name) {
  if (!net_remote_name(name) || _NETflag != 0) return false;
  warning(msg::remote_files_unserved, name);
  errno = EREMOTE;
  return true;
}

int netopen(const std::string& name, int oflags, int pmode) {
  if (const int host = remote_host(name); host != 0)
    return host < 0 ? -1 : remote_open(host, name, oflags, pmode);
  os::OpenOptions options;
  switch (oflags & net_open::access_mask) {
    case net_open::write_only: options.access = os::Access::write; break;
    case net_open::read_write: options.access = os::Access::read_write; break;
    default: options.access = os::Access::read; break;
  }
  options.create = (oflags & net_open::create) != 0;
  options.exclusive = (oflags & net_open::exclusive) != 0;
  options.truncate = (oflags & net_open::truncate) != 0;
  options.append = (oflags & net_open::append) != 0;
  options.mode = pmode;
  const os::Result opened = os::open_file(name, options);
  if (!opened.ok()) return static_cast<int>(value_of(opened));
  const int fd = static_cast<int>(opened.value);
  if (fd >= net_handle_base) {  // would read as a remote handle
    (void)os::close_file(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

int netaccess(const std::string& name, int mode) {
  if (const int host = remote_host(name); host != 0) return host < 0 ? -1 : remote_access(host, name, mode);
  return nt_access(name, mode);
}

int netze_stat(const std::string& name, os::Status& status) {
  if (const int host = remote_host(name); host != 0) return host < 0 ? -1 : remote_stat(host, name, status);
  if (NLSon && NLSos_opmap) {
    int mapped = 0;
    return ze_stat(NLSSTRmap(name, NLSos_opmap, &mapped, map_mode::every_byte), status);
  }
  return ze_stat(name, status);
}

std::int64_t netread(int handle, std::span<char> buffer) {
  if (remote_handle(handle)) return remote_read(handle, buffer);
  if (refused_handle(handle)) return -1;
  if (buffer.empty()) return 0;
  return value_of(os::read_here(handle, buffer));
}

std::int64_t netwrite(int handle, std::span<const char> data) {
  if (remote_handle(handle)) return remote_write(handle, data);
  if (refused_handle(handle)) return -1;
  if (data.empty()) return 0;
  return value_of(os::write_all(handle, data));
}

int netclose(int handle) {
  if (remote_handle(handle)) return remote_close(handle);
  if (refused_handle(handle)) return -1;
  return static_cast<int>(value_of(os::close_file(handle)));
}

std::int64_t netlseek(int handle, std::int64_t offset, int whence) {
  return netlseekdisp(handle, offset, whence, 0);
}

std::int64_t netlseek64(int handle, std::int64_t offset, int whence) {
  if (remote_handle(handle)) return remote_lseek(handle, offset, whence, true);
  if (refused_handle(handle)) return -1;
  const std::int64_t at = value_of(os::seek_file(handle, offset, whence));
  if (whence == SEEK_SET && at > 0 && at != offset) warning(msg::net_seek_mismatch, offset, at);
  return at;
}

std::int64_t netlseekdisp(int handle, std::int64_t offset, int whence, int mode) {
  if (mode == 1) return netlseek64(handle, offset, whence);
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset));
  if (remote_handle(handle)) return remote_lseek(handle, low, whence, false);
  if (refused_handle(handle)) return -1;
  return value_of(os::seek_file(handle, low, whence));
}

int netchsize(int handle, std::int64_t size) {
  if (remote_handle(handle)) return remote_chsize(handle, size);
  if (refused_handle(handle)) return -1;
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  return value_of(os::truncate_file(handle, size)) < 0 ? -1 : 0;
}

int netze_fstat(int handle, os::Status& status) {
  if (remote_handle(handle)) return remote_fstat(handle, status);
  if (refused_handle(handle)) return -1;
  return ze_fstat(handle, status);
}

std::FILE* netfopen(const std::string& name, const char* mode) {
  if (const int host = remote_host(name); host != 0)
    return host < 0 ? nullptr : remote_fopen(host, name, mode);
  std::FILE* stream = os::open_stream(name, mode);
  if (stream) directions()[stream] = Direction::none;
  return stream;
}

std::FILE* netfdopen(int handle, const char* mode) {
  if (remote_handle(handle)) return remote_fdopen(handle, mode);
  if (refused_handle(handle)) return nullptr;
  std::FILE* stream = os::stream_on(handle, mode);
  if (stream) directions()[stream] = Direction::none;
  return stream;
}

std::size_t netfread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fread(*s, buffer, size, count);
  turn(stream, Direction::reading);
  return std::fread(buffer, size, count, stream);
}

std::size_t netfwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fwrite(*s, data, size, count);
  turn(stream, Direction::writing);
  return std::fwrite(data, size, count, stream);
}

int netfgetc(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fgetc(*s);
  turn(stream, Direction::reading);
  return zent_fgetc(stream);
}

int netfputc(int c, std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fputc(*s, c);
  turn(stream, Direction::writing);
  return std::fputc(c, stream);
}

int netfseek(std::FILE* stream, std::int64_t offset, int whence) {
  if (NetStream* s = remote_stream(stream)) return remote_fseek(*s, offset, whence);
  directions()[stream] = Direction::none;
  return ::fseeko(stream, offset, whence) < 0 ? -1 : 0;
}

void netrewind(std::FILE* stream) { (void)netfseek(stream, 0, SEEK_SET); }

std::int64_t netftell(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_ftell(*s);
  return ::ftello(stream);
}

int netfflush(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fflush(*s);
  if (stream) directions()[stream] = Direction::none;
  return std::fflush(stream) == 0 ? 0 : -1;
}

int netfclose(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fclose(*s);
  directions().erase(stream);
  return os::close_stream(stream).ok() ? 0 : -1;
}

int netfeof(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_feof(*s);
  return std::feof(stream);
}

int netferror(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_ferror(*s);
  return std::ferror(stream);
}

void netclearerr(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_clearerr(*s);
  std::clearerr(stream);
}

int netfileno(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fileno(*s);
  return ::fileno(stream);
}

int netstream_kind(std::FILE* stream) {
  if (NetStream* s = remote_stream(stream)) return remote_fileno(*s);
  return 0;
}

}  // namespace kestrune
