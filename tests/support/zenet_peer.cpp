#include "support/zenet_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "file/remote/hosts.h"
#include "file/remote/requests.h"
#include "nls/session/session.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

void log_request(const std::string& path, const RpcItems& request) {
  if (path.empty()) return;
  std::ostringstream line;
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (i) line << '|';
    if (request[i].is(RpcType::integer)) {
      line << request[i].integer;
    } else {
      line << 'x';
      for (unsigned char c : request[i].bytes) {
        static const char digits[] = "0123456789abcdef";
        line << digits[c >> 4] << digits[c & 15];
      }
    }
  }
  std::ofstream(path, std::ios::app) << line.str() << '\n';
}

int open_flags(int mode) {
  int flags = (mode & 3) == 3 ? O_RDWR : (mode & 3) == 2 ? O_WRONLY : O_RDONLY;
  if (mode & 0x400) flags |= O_TRUNC;
  if (mode & 0x8) flags |= O_CREAT;
  if (mode & 0x20) flags |= O_EXCL;
  if (mode & 0x100) flags |= O_APPEND;
  return flags;
}

void stat_reply(RpcItems& reply, int result, const struct stat& st, std::vector<std::string>& keep) {
  reply.push_back(RpcItem::of_integer(result < 0 ? errno : 0));
  reply.push_back(RpcItem::of_integer(result));
  for (long v : {static_cast<long>(st.st_dev), static_cast<long>(st.st_ino), static_cast<long>(st.st_mode),
                 static_cast<long>(st.st_nlink), static_cast<long>(st.st_uid), static_cast<long>(st.st_gid),
                 static_cast<long>(st.st_rdev)})
    reply.push_back(RpcItem::of_integer(static_cast<std::int32_t>(v)));
  keep.push_back(std::to_string(st.st_size));
  reply.push_back(RpcItem::of_binary(keep.back()));
  for (long v :
       {static_cast<long>(st.st_atime), static_cast<long>(st.st_mtime), static_cast<long>(st.st_ctime)})
    reply.push_back(RpcItem::of_integer(static_cast<std::int32_t>(v)));
}

/// The operating-system file requests, served from this machine's files.
void serve_files(const ZenetPeerScript& script, const RpcItems& request, RpcItems& reply,
                 std::vector<std::string>& keep, std::map<int, int>& handles) {
  const int code = request.back().integer;
  auto integer = [&](std::int32_t v) { reply.push_back(RpcItem::of_integer(v)); };
  auto fd_of = [&](int id) {
    const auto found = handles.find(id);
    return found == handles.end() ? -1 : found->second;
  };
  auto wide = [&](const RpcItem& item) {
    return item.is(RpcType::integer) ? static_cast<long long>(item.integer)
                                     : std::stoll(std::string(item.bytes));
  };
  switch (static_cast<NetCode>(code)) {
    case NetCode::login:
      integer(script.login_word);
      if (script.protocol != 0) {
        integer(static_cast<std::int32_t>(net_protocol_mark | static_cast<std::uint32_t>(script.protocol)));
        integer(NLSon ? 1 : 0);  // as the client runs, so that its check passes
      }
      break;
    case NetCode::open: {
      const int fd = ::open(std::string(request[1].bytes).c_str(), open_flags(request[0].integer), 0666);
      int id = -1;
      if (fd >= 0) {
        id = handles.empty() ? 1 : handles.rbegin()->first + 1;
        handles[id] = fd;
      }
      integer(fd < 0 ? errno : 0);
      integer(id);
      break;
    }
    case NetCode::read: {
      std::string& data = keep.emplace_back(static_cast<std::size_t>(std::max(0, request[1].integer)), '\0');
      const ssize_t got = ::read(fd_of(request[0].integer), data.data(), data.size());
      data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      integer(got < 0 ? errno : 0);
      integer(static_cast<std::int32_t>(got));
      reply.push_back(RpcItem::of_binary(data));
      break;
    }
    case NetCode::write: {
      const ssize_t put =
          ::write(fd_of(request[0].integer), request[1].bytes.data(), request[1].bytes.size());
      integer(put < 0 ? errno : 0);
      integer(static_cast<std::int32_t>(put));
      break;
    }
    case NetCode::lseek: {
      const off_t at =
          ::lseek(fd_of(request[0].integer), static_cast<off_t>(wide(request[1])), request[2].integer);
      integer(at < 0 ? errno : 0);
      keep.push_back(std::to_string(at));
      reply.push_back(RpcItem::of_binary(keep.back()));
      break;
    }
    case NetCode::close: {
      const int fd = fd_of(request[0].integer);
      handles.erase(request[0].integer);
      const int result = ::close(fd);
      integer(result < 0 ? errno : 0);
      integer(result);
      break;
    }
    case NetCode::access: {
      const int result = ::access(std::string(request[1].bytes).c_str(), request[0].integer);
      integer(result < 0 ? errno : 0);
      integer(result);
      break;
    }
    case NetCode::stat:
    case NetCode::fstat: {
      struct stat st {};
      const int result = code == net_code(NetCode::stat) ? ::stat(std::string(request[0].bytes).c_str(), &st)
                                                         : ::fstat(fd_of(request[0].integer), &st);
      stat_reply(reply, result, st, keep);
      break;
    }
    case NetCode::chsize: {
      const int result = ::ftruncate(fd_of(request[0].integer), std::stoll(std::string(request[1].bytes)));
      integer(result < 0 ? errno : 0);
      integer(result);
      break;
    }
    case NetCode::db_1lock:  // the name lock of a sequential file: always granted
      integer(0);
      integer(0);
      break;
    default: integer(80001); break;
  }
  const int reply_code = code == net_code(NetCode::login) ? net_code(NetCode::login_reply) : code + 1;
  integer(reply_code);
}

void serve_connection(const ZenetPeerScript& script, int connection) {
  std::map<int, int> handles;
  for (int served = 0;; ++served) {
    std::string_view procedure;
    RpcItems request;
    if (rpc_receive_request(connection, procedure, request) != 0) return;
    log_request(script.log_path, request);
    RpcItems reply;
    std::vector<std::string> keep;
    keep.reserve(64);
    if (request.empty() || !request.back().is(RpcType::integer)) return;
    if (!script.answer || !script.answer(request, reply, keep, served))
      serve_files(script, request, reply, keep, handles);
    if (reply.empty()) continue;  // a script that answers nothing leaves the client waiting
    // An item of type number ends a part: the parts go out as messages of their own.
    RpcItems part;
    for (const RpcItem& item : reply) {
      if (!item.is(RpcType::number)) {
        part.push_back(item);
        continue;
      }
      if (rpc_send_reply(connection, part) != 0) return;
      part.clear();
    }
    if (!part.empty() && rpc_send_reply(connection, part) != 0) return;
  }
}

}  // namespace

int item_int(const RpcItems& items, std::size_t i) {
  return i < items.size() && items[i].is(RpcType::integer) ? items[i].integer : -1;
}

ZenetPeer::ZenetPeer(ZenetPeerScript script) : script_(std::move(script)) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGCHLD, SIG_IGN);
    int status = 0;
    const int listener = rpc_listen_tcp(INADDR_LOOPBACK, 0, status);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    (void)::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const int port = listener < 0 ? 0 : ntohs(bound.sin_port);
    (void)!::write(pipe_fds[1], &port, sizeof port);
    ::close(pipe_fds[1]);
    for (;;) {
      const int connection = rpc_accept(listener, status);
      if (connection <= 0) continue;
      if (::fork() == 0) {
        ::close(listener);
        serve_connection(script_, connection);
        ::_exit(0);
      }
      (void)rpc_close(connection);
    }
  }
  ::close(pipe_fds[1]);
  if (::read(pipe_fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
  ::close(pipe_fds[0]);
}

ZenetPeer::~ZenetPeer() { stop(); }

void ZenetPeer::kill_children() const {
  if (pid_ <= 0) return;
  std::istringstream children(
      proc_text("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
  pid_t child = 0;
  while (children >> child) ::kill(child, SIGKILL);
  ::usleep(50000);
}

void ZenetPeer::stop() {
  if (pid_ <= 0) return;
  kill_children();
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ZenetPeer::connect_client() const {
  const int port = port_;
  set_net_connector([port](const std::string& /*host*/, int& status) -> int {
    status = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      status = errno;
      if (fd >= 0) ::close(fd);
      return 0;
    }
    return rpc_adopt(fd);
  });
}

std::vector<std::string> ZenetPeer::log() const {
  std::vector<std::string> lines;
  std::ifstream in(script_.log_path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kestrune::testing
