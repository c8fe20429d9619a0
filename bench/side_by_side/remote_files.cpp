// Files of another host over the remote-file server zenetd on the loopback, with TLS and a
// user logged in through PAM: `remote_read` reads 10,000 records of 100 bytes of a dynamic file
// by key, beside 10,000 one-line exchanges of a Python `ssl` client with `openssl s_server -rev`;
// `remote_getc` reads a 1 MB file with `netfgetc`, beside `netread` of it in 8 KB pieces. Logging
// a user in needs root: without it a measure gives -1 (not measured). Each side makes its own
// server, user and data beforehand, outside the timing, and removes them however it ends.
// Reads (or exchanges, or bytes) a second.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/messages/fatal.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/hosts.h"
#include "file/remote/net_file.h"
#include "file/remote/net_hosts.h"
#include "os/process/process.h"
#include "platform/segments/process_segment.h"

namespace kestrune::bench {

namespace {

constexpr int reads = 10'000;
constexpr std::size_t record_size = 100;
constexpr std::size_t stream_bytes = 1 << 20;

namespace fs = std::filesystem;

std::string program_beside(const std::string& name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

int run_quiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Others may pass through the directories above `path`, up to the temporary directory: the
// logged-in user's server child reaches the installation and the data there.
void open_the_way(const fs::path& path) {
  for (fs::path up = path; up.has_relative_path(); up = up.parent_path()) {
    fs::permissions(up, fs::perms::others_exec | fs::perms::others_read | fs::perms::group_exec,
                    fs::perm_options::add);
    if (up == fs::temp_directory_path()) break;
  }
}

// A key pair for "localhost" and 127.0.0.1 in `directory`, as `name`.pem and `name`.key.
void make_identity(const std::string& directory, const std::string& name) {
  const std::string key = directory + "/" + name + ".key", certificate = directory + "/" + name + ".pem";
  if (run_quiet("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                key + " -out " + certificate) != 0)
    throw std::runtime_error("openssl made no key pair");
  ::chmod(key.c_str(), 0600);
}

// A system user with a random password, removed with the measure.
class LoginUser {
 public:
  LoginUser() {
    std::random_device random;
    name_ = "zebench" + std::to_string(::getpid() % 100000);
    const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < 16; ++i) password_ += letters[random() % (sizeof letters - 1)];
    if (run_quiet("useradd -M -s /bin/false " + name_) != 0) throw std::runtime_error("useradd failed");
    made_ = true;
    FILE* pipe = ::popen("chpasswd", "w");
    if (!pipe) throw std::runtime_error("chpasswd does not start");
    std::fprintf(pipe, "%s:%s\n", name_.c_str(), password_.c_str());
    if (::pclose(pipe) != 0) throw std::runtime_error("chpasswd failed");
  }
  ~LoginUser() {
    if (made_) (void)run_quiet("userdel " + name_);
  }
  LoginUser(const LoginUser&) = delete;
  LoginUser& operator=(const LoginUser&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  std::string name_, password_;
  bool made_ = false;
};

// zenetd of this build in the installation of the measure, on a free port of 127.0.0.1, with
// the installation's "zenet" line naming that port, its key pair trusted by its clients, and a
// user to log in. Logged in as that user; the server ends with the measure.
class RemoteHost {
 public:
  explicit RemoteHost(const std::string& dir) {
    const std::string home = std::getenv("ZEHOME") ? std::getenv("ZEHOME") : "";
    const std::string pelrpc = home + "/pelshared/pelrpc";
    open_the_way(home);
    open_the_way(dir);
    make_identity(pelrpc, "zenetd");
    fs::copy_file(pelrpc + "/zenetd.pem", pelrpc + "/trusted.pem", fs::copy_options::overwrite_existing);
    const std::string out_path = dir + "/zenetd.out";
    const int out = ::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    os::SpawnOptions options;
    options.null_input = true;
    options.output = out;
    options.error = out;
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    const os::Result started =
        os::spawn(program_beside("zenetd"), {"zenetd", "--listen", "127.0.0.1:0"}, options);
    ::close(out);
    if (!started.ok()) throw std::runtime_error("zenetd does not start: " + started.error);
    pid_ = static_cast<pid_t>(started.value);
    // The destructor does not run for a constructor that throws: the server is stopped here.
    try {
      name_port(pelrpc + "/pelrpcservices", out_path);
      _NETflag = 1;
      net_hosts_clear();
      if (net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, "") != 0)
        throw std::runtime_error("SET.REMOTE.ID failed");
    } catch (...) {
      stop();
      throw;
    }
  }
  ~RemoteHost() {
    net_close_all();
    stop();
  }
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

 private:
  // The "zenet" line with the port the server printed first, beside the other lines.
  void name_port(const std::string& services, const std::string& out_path) {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(out_path);
      std::string line;
      if (std::getline(in, line) && in.good()) {
        std::ifstream old(services);
        std::ostringstream kept;
        for (std::string each; std::getline(old, each);)
          if (each.rfind("zenet ", 0) != 0) kept << each << '\n';
        std::ofstream(services) << kept.str() << "zenet zenetd * TCP " << std::stoi(line) << " 0\n";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("zenetd gave no port");
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  LoginUser user_;
  pid_t pid_ = -1;
};

std::string key_of(int i) { return "K" + std::to_string(i); }

std::string record_of(int i) {
  std::string record = key_of(i) + "|";
  record.resize(record_size, static_cast<char>('a' + i % 26));
  return record;
}

// A free port of 127.0.0.1 that the peer's server may take.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(address.sin_port);
}

constexpr const char* exchange_client = R"(
import socket, ssl, sys, time
port, ca, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
for attempt in range(500):
    try:
        raw = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        time.sleep(0.01)
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s = ssl.create_default_context(cafile=ca).wrap_socket(raw, server_hostname="localhost")
f = s.makefile("rb")
line = b"r" * 99 + b"\n"
start = time.monotonic()
for i in range(count):
    s.sendall(line)
    if len(f.readline()) != len(line):
        sys.exit("a short reply")
print("%.0f" % (count / (time.monotonic() - start)))
)";

}  // namespace

double remote_read_kestrune(const std::string& directory, std::int64_t) {
  if (::geteuid() != 0) return -1;
  const std::string dir = directory + "/remote_read";
  fs::create_directories(dir);
  const std::string path = dir + "/RFILE";
  fs::remove_all(path);
  if (do_mkdb(path, NewFile{}) != 0) throw std::runtime_error("cannot make " + path);
  {
    FDESC local;
    int status = 0;
    if (DBopen(local, path, status, 0) != 1) throw std::runtime_error("cannot open " + path);
    for (int i = 0; i < reads; ++i)
      if (DBwrite(local, key_of(i), record_of(i), 0, status) != WriteResult::written)
        throw std::runtime_error("a write failed");
    DBclose(local);
  }
  // The logged-in user reads and writes it.
  for (const fs::directory_entry& part : fs::recursive_directory_iterator(path))
    fs::permissions(part.path(), fs::perms(0666), fs::perm_options::add);
  fs::permissions(path, fs::perms(0777), fs::perm_options::add);
  RemoteHost host(dir);
  FDESC file;
  int status = 0;
  if (DBopen(file, "127.0.0.1!" + path, status, 0) != 1)
    throw std::runtime_error("the remote file does not open: message " + std::to_string(last_message) +
                             ", status " + std::to_string(status));
  std::vector<std::string> keys;
  for (int i = 0; i < reads; ++i) keys.push_back(key_of((i * 7919) % reads));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) {
    const std::string record = DBread(file, keys[static_cast<std::size_t>(i)], status);
    if (status != 0 || record.size() != record_size || record.compare(0, keys[i].size(), keys[i]) != 0)
      throw std::runtime_error("the read of " + keys[i] + " went wrong");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  DBclose(file);
  return reads / took.count();
}

double remote_read_openssl(const std::string& directory, std::int64_t) {
  if (::geteuid() != 0) return -1;  // measured only beside the side that needs root
  const std::string dir = directory + "/remote_read_peer";
  fs::create_directories(dir);
  make_identity(dir, "peer");
  const int port = free_port();
  os::SpawnOptions options;
  options.null_input = true;
  const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.output = none;
  options.error = none;
  const os::Result started =
      os::spawn("/usr/bin/openssl",
                {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 dir + "/peer.pem", "-key", dir + "/peer.key", "-rev", "-quiet", "-naccept", "1"},
                options);
  ::close(none);
  if (!started.ok()) throw std::runtime_error("openssl s_server does not start");
  const auto server = static_cast<pid_t>(started.value);
  std::ofstream(dir + "/client.py") << exchange_client;
  const std::string command = "python3 " + dir + "/client.py " + std::to_string(port) + " " + dir +
                              "/peer.pem " + std::to_string(reads);
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[64] = "";
  const bool read = pipe && std::fgets(line, sizeof line, pipe);
  const int status = pipe ? ::pclose(pipe) : -1;
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  if (!read || status != 0) throw std::runtime_error("the Python client failed");
  return std::atof(line);
}

// A remote stream read byte by byte (`netfgetc`), or its file in 8 KB pieces (`netread`).
double remote_stream(const std::string& directory, bool by_byte) {
  if (::geteuid() != 0) return -1;
  const std::string dir = directory + (by_byte ? "/remote_getc" : "/remote_netread");
  fs::create_directories(dir);
  const std::string path = dir + "/stream";
  std::string bytes(stream_bytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0644);
  RemoteHost host(dir);
  const std::string name = "127.0.0.1!" + path;
  std::string got;
  got.reserve(stream_bytes);
  std::chrono::duration<double> took{};
  if (by_byte) {
    std::FILE* stream = netfopen(name, "r");
    if (!stream) throw std::runtime_error("the remote stream does not open");
    const auto start = std::chrono::steady_clock::now();
    for (int c; (c = netfgetc(stream)) != EOF;) got += static_cast<char>(c);
    took = std::chrono::steady_clock::now() - start;
    (void)netfclose(stream);
  } else {
    const int handle = netopen(name, net_open::read_only, 0);
    if (handle < 0) throw std::runtime_error("the remote file does not open");
    std::vector<char> piece(8192);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t n; (n = netread(handle, piece)) > 0;)
      got.append(piece.data(), static_cast<std::size_t>(n));
    took = std::chrono::steady_clock::now() - start;
    (void)netclose(handle);
  }
  if (got != bytes) throw std::runtime_error("the stream gave other bytes");
  return static_cast<double>(stream_bytes) / took.count();
}

double remote_getc_kestrune(const std::string& directory, std::int64_t) {
  return remote_stream(directory, true);
}
double remote_getc_netread(const std::string& directory, std::int64_t) {
  return remote_stream(directory, false);
}

}  // namespace kestrune::bench
