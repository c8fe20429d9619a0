#pragma once
// The real peers of the TLS tests: certificates made by the openssl program for one suite, the
// openssl program's own server and client, and tinyproxy.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/peer.h"
#include "security_support.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrune::test {

/// A small CA and what the tests need of it, made once for the suite: `ca.pem`; the server's
/// `server.pem` (DNS localhost, IP 127.0.0.1); `local.pem` (DNS localhost only); `www.pem`
/// (DNS www.example.test); `other.pem` (DNS other.test); `client.pem`; `revoked.pem`, revoked in
/// `crl.pem`; `expired.pem`; `self.pem`, self-signed; `crl_expired.pem`, past its next update.
/// Each certificate's key is `<name>.key` in the clear and `<name>.p8` under "secret".
class Pki {
 public:
  Pki() { made_ = run("cd " + dir_.path() + " && " + script()).status == 0; }
  bool made() const { return made_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& path() const { return dir_.path(); }

 private:
  static std::string script() {
    return R"(set -e
cat > ca.cnf <<'EOF2'
[ ca ]
default_ca = testca
[ testca ]
dir = .
database = ./index.txt
serial = ./serial
new_certs_dir = ./issued
certificate = ./ca.pem
private_key = ./ca.key
default_md = sha256
policy = any
default_days = 30
default_crl_days = 30
unique_subject = no
copy_extensions = copy
[ any ]
commonName = supplied
EOF2
mkdir -p issued; : > index.txt; echo 1000 > serial
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Kestrune Test CA" -days 30 \
  -addext basicConstraints=critical,CA:true -addext keyUsage=keyCertSign,cRLSign 2>/dev/null
make_certificate() {
  name=$1; cn=$2; san=$3; shift 3
  if [ -n "$san" ]; then
    openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "/CN=$cn" -addext "subjectAltName=$san" 2>/dev/null
  else
    openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "/CN=$cn" 2>/dev/null
  fi
  openssl ca -batch -config ca.cnf -in $name.csr -out $name.pem -notext "$@" 2>/dev/null
}
make_certificate server localhost "DNS:localhost,IP:127.0.0.1"
make_certificate local localhost "DNS:localhost"
make_certificate www www.example.test "DNS:www.example.test"
make_certificate other other.test "DNS:other.test"
make_certificate client client.example.test ""
make_certificate revoked localhost "DNS:localhost,IP:127.0.0.1"
make_certificate expired localhost "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z -enddate 20200201000000Z
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -subj "/CN=localhost" -days 30 \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
openssl ca -batch -config ca.cnf -revoke revoked.pem 2>/dev/null
openssl ca -batch -config ca.cnf -gencrl -out crl.pem 2>/dev/null
openssl ca -batch -config ca.cnf -gencrl -crl_lastupdate 20200101000000Z -crl_nextupdate 20200102000000Z \
  -out crl_expired.pem 2>/dev/null
for k in *.key; do openssl pkcs8 -topk8 -in $k -out ${k%.key}.p8 -passout pass:secret -v2 aes-256-cbc; done
)";
  }
  testing::TempDir dir_;
  bool made_ = false;
};

/// A child process of the openssl program (or another), its standard output in a file; ended
/// at the object's end.
class Program {
 public:
  /// `input` is written to its standard input, which then stays open unless `close_input`.
  Program(const std::vector<std::string>& arguments, const std::string& input = "", bool close_input = false)
      : out_(dir_ / "out.txt") {
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> argv;
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
    ::fcntl(input_, F_SETFD, FD_CLOEXEC);
    if (!input.empty()) (void)!::write(input_, input.data(), input.size());
    if (close_input) close_input_now();
  }
  ~Program() {
    close_input_now();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void close_input_now() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  std::string output() const { return file_text(out_); }
  /// Waits up to `seconds` for `text` in the output.
  bool wait_for(const std::string& text, int seconds = 10) const {
    return testing::await([&] { return output().find(text) != std::string::npos; },
                          std::chrono::seconds(seconds));
  }
  /// Waits for the process to end by itself: its exit status, or -1.
  int wait_end(int seconds = 10) {
    for (int i = 0; i < seconds * 50 && pid_ > 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  testing::TempDir dir_;
  std::string out_;
  pid_t pid_ = -1;
  int input_ = -1;
};

/// `openssl s_server` on a free loopback port with a certificate of the PKI and more arguments.
class TlsServer {
 public:
  TlsServer(const Pki& pki, const std::string& certificate, std::vector<std::string> more = {})
      : program_(arguments(pki, certificate, std::move(more))) {
    if (!program_.wait_for("ACCEPT 127.0.0.1:")) return;
    const std::string out = program_.output();
    port_ = std::atoi(out.c_str() + out.find("ACCEPT 127.0.0.1:") + 17);
  }
  int port() const { return port_; }
  std::string output() const { return program_.output(); }

 private:
  static std::vector<std::string> arguments(const Pki& pki, const std::string& certificate,
                                            std::vector<std::string> more) {
    std::vector<std::string> all = {"openssl",  "s_server",
                                    "-accept",  "127.0.0.1:0",
                                    "-cert",    pki / (certificate + ".pem"),
                                    "-key",     pki / (certificate + ".key"),
                                    "-naccept", "1000"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  Program program_;
  int port_ = 0;
};

/// tinyproxy in the foreground on a free loopback port, letting CONNECT reach `connect_port`.
class Tinyproxy {
 public:
  explicit Tinyproxy(int connect_port) {
    {
      testing::Peer probe;
      port_ = probe.port();
    }
    std::ofstream(dir_ / "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
        << "Timeout 30\nMaxClients 8\nLogLevel Critical\nConnectPort " << connect_port << "\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string config = dir_ / "tinyproxy.conf";
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to a minute: its start can take long on a loaded machine.
    for (int i = 0; i < 1200; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(static_cast<std::uint16_t>(port_));
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      ::close(fd);
      if (up) return;
      ::usleep(50000);
    }
    port_ = 0;
  }
  ~Tinyproxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  testing::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestrune::test

namespace kestrune::test {

/// A proxy of the test's own on a free loopback port: it reads one CONNECT head, answers with
/// `reply` (each part a write of its own, a little apart), and, when `relay_port` is given,
/// relays the connection to that port until either side closes.
class ScriptedProxy {
 public:
  ScriptedProxy(std::vector<std::string> reply, int relay_port)
      : peer_([this, reply, relay_port](int client) { serve(client, reply, relay_port); }) {}
  int port() const { return peer_.port(); }
  /// The CONNECT head read, once the connection has ended.
  std::string request() {
    std::lock_guard<std::mutex> hold(lock_);
    return request_;
  }

 private:
  void serve(int client, const std::vector<std::string>& reply, int relay_port) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(client, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard<std::mutex> hold(lock_);
      request_ = head;
    }
    for (const std::string& part : reply) {
      ::send(client, part.data(), part.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (relay_port == 0) return;
    const int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(relay_port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(target, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return (void)::close(target);
    pollfd both[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open && ::poll(both, 2, 10000) > 0;) {
      for (int i = 0; i < 2; ++i) {
        if (both[i].revents == 0) continue;
        const ssize_t n = ::recv(both[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(both[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
          open = false;
      }
    }
    ::close(target);
  }

  std::mutex lock_;
  std::string request_;
  testing::Peer peer_;
};

}  // namespace kestrune::test

namespace kestrune::test {

/// Just enough DER to take a signed object apart, change it and sign it again with the CA.
namespace der {

struct Element {
  std::size_t start = 0, header = 0, length = 0;  // where it begins, its tag and length bytes, its content
  std::size_t end() const { return start + header + length; }
};

inline Element element_at(const std::string& bytes, std::size_t at) {
  Element e{at, 2, 0};
  const auto first = static_cast<unsigned char>(bytes[at + 1]);
  if (first < 0x80) {
    e.length = first;
  } else {
    const std::size_t count = first & 0x7F;
    for (std::size_t i = 0; i < count; ++i)
      e.length = e.length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
    e.header += count;
  }
  return e;
}

inline std::vector<Element> children(const std::string& bytes, const Element& parent) {
  std::vector<Element> out;
  for (std::size_t at = parent.start + parent.header; at < parent.end(); at = out.back().end())
    out.push_back(element_at(bytes, at));
  return out;
}

inline std::string encode(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    std::string length;
    for (std::size_t n = content.size(); n > 0; n >>= 8)
      length.insert(length.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  return out + content;
}

inline std::string bytes_of(const std::string& bytes, const Element& e) {
  return bytes.substr(e.start, e.end() - e.start);
}

/// The signed object (certificate or CRL) `signed_der` with its to-be-signed part replaced by
/// `tbs`, signed again with the key in `key_file`.
inline std::string resign(const std::string& signed_der, const std::string& tbs, const std::string& key_file,
                          const std::string& work) {
  const std::vector<Element> parts = children(signed_der, element_at(signed_der, 0));
  write_file(work + "/tbs.der", tbs);
  if (run("openssl dgst -sha256 -sign " + key_file + " -out " + work + "/sig.bin " + work + "/tbs.der")
          .status != 0)
    return {};
  const std::string signature = file_text(work + "/sig.bin");
  return encode(0x30, tbs + bytes_of(signed_der, parts[1]) + encode(0x03, std::string(1, '\0') + signature));
}

}  // namespace der

}  // namespace kestrune::test
