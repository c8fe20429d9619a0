#pragma once
// The scripted HTTP peer of tests/support/http_peer.py, started on a free loopback port for one
// test and stopped with it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kestrune::testing {

class HttpPeer {
 public:
  /// `script` is the JSON list of replies.
  explicit HttpPeer(const std::string& script) {
    std::ofstream(dir_ / "script.json") << script;
    std::filesystem::create_directory(dir_ / "requests");
    const char* source = std::getenv("KESTRUNE_SOURCE");
    const std::string peer = std::string(source ? source : ".") + "/tests/support/http_peer.py";
    const std::string command =
        "exec python3 " + peer + " --script " + (dir_ / "script.json") + " --record " + (dir_ / "requests");
    pipe_ = ::popen(command.c_str(), "r");
    if (pipe_ != nullptr && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
  }
  ~HttpPeer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The bytes of request n (from 1), empty when there was none.
  std::string request(int n) const { return contents(dir_ / ("requests/" + std::to_string(n))); }
  /// The connection request n came on.
  int connection(int n) const {
    return std::atoi(contents(dir_ / ("requests/" + std::to_string(n) + ".conn")).c_str());
  }
  int request_count() const {
    int n = 0;
    while (std::filesystem::exists(dir_ / ("requests/" + std::to_string(n + 1)))) ++n;
    return n;
  }

 private:
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  TempDir dir_;
  FILE* pipe_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

/// A JSON string of raw bytes.
inline std::string json_text(const std::string& raw) {
  std::string out = "\"";
  for (const unsigned char c : raw) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace kestrune::testing
