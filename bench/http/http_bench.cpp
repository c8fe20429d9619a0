// The HTTP client beside curl, against one server of this program on the loopback: 1,000 GETs
// of 1 KB on one kept HTTP/1.1 connection (curl fetches the same 1,000 URLs in one run, keeping
// its connection), and one GET of a chunked body of 100 MB. Each side runs RUNS times and the
// medians count. Writes a line a measure to --out: name, our seconds, "curl", curl's seconds and
// the ratio (curl's time over ours: above 1 we are faster).
//
//   kestrune_http_bench [--gets N] [--megabytes M] [--runs R] [--out FILE]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_exchange.h"
#include "net/http_request.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Serves every connection on a thread of its own: a path beginning "/k" gets 1 KB with its
// length, "/big" the chunked body, both over kept HTTP/1.1 connections.
class Server {
 public:
  explicit Server(std::size_t megabytes) : megabytes_(megabytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd_, 16);
    socklen_t length = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::thread([this, client] { serve(client); }).detach();
      }
    }).detach();
  }
  int port() const { return port_; }

 private:
  void serve(int fd) {
    const std::string small_body(1024, 's');
    const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + small_body;
    std::string pending;
    char buffer[65536];
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      const bool big =
          pending.find(" /big") != std::string::npos && pending.find(" /big") < pending.find("\r\n");
      pending.erase(0, end + 4);
      if (!big) {
        send_all(fd, small);
        continue;
      }
      send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(65536, 'c') + "\r\n";
      for (std::size_t i = 0; i < megabytes_ * 16; ++i) send_all(fd, chunk);
      send_all(fd, "0\r\n\r\n");
    }
  }
  static void send_all(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::size_t megabytes_;
};

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// curl with its output thrown away; the seconds it took.
double run_curl(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::vector<std::string> words = {"curl", "-s", "--fail", "-o", "/dev/null"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const clock_type::time_point start = clock_type::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const double took = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double ours_gets(int port, int gets, std::size_t& bytes) {
  kestrune::RequestRef request;
  if (kestrune::createRequest("http://127.0.0.1:" + std::to_string(port) + "/k1", "GET", nullptr, request) !=
      0)
    return -1;
  std::string headers, body;
  const clock_type::time_point start = clock_type::now();
  for (int i = 0; i < gets; ++i) {
    if (kestrune::submit_request(*request, 10000, "", headers, body) != 0) return -1;
    bytes += body.size();
  }
  return seconds_since(start);
}

double ours_big(int port, std::size_t& bytes) {
  kestrune::RequestRef request;
  if (kestrune::createRequest("http://127.0.0.1:" + std::to_string(port) + "/big", "GET", nullptr, request) !=
      0)
    return -1;
  std::string headers, body;
  const clock_type::time_point start = clock_type::now();
  if (kestrune::submit_request(*request, 30000, "", headers, body) != 0) return -1;
  bytes = body.size();
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int gets = 1000, runs = 5;
  std::size_t megabytes = 100;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--gets") gets = std::atoi(argv[i + 1]);
    if (option == "--megabytes") megabytes = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--out") out = argv[i + 1];
  }
  (void)kestrune::setHTTPDefault("VERSION", "1.1");
  Server server(megabytes);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::vector<double> ours_small, curl_small, ours_large, curl_large;
  for (int run = 0; run < runs; ++run) {
    std::size_t bytes = 0;
    ours_small.push_back(ours_gets(server.port(), gets, bytes));
    if (bytes != static_cast<std::size_t>(gets) * 1024) ours_small.back() = -1;
    curl_small.push_back(run_curl({base + "/k[1-" + std::to_string(gets) + "]"}));
    std::size_t big = 0;
    ours_large.push_back(ours_big(server.port(), big));
    if (big != megabytes << 20) ours_large.back() = -1;
    curl_large.push_back(run_curl({base + "/big"}));
  }
  const struct {
    std::string name;
    double ours, curl;
  } rows[] = {
      {"http " + std::to_string(gets) + " kept GETs of 1 KB", median(ours_small), median(curl_small)},
      {"http GET of " + std::to_string(megabytes) + " MB chunked", median(ours_large), median(curl_large)}};
  bool failed = false;
  std::ofstream file;
  if (!out.empty()) file.open(out);
  for (const auto& row : rows) {
    failed = failed || row.ours < 0 || row.curl < 0;
    const double ratio = row.ours > 0 ? row.curl / row.ours : 0;
    std::printf("%-32s %10.4f s   curl %10.4f s   %6.2f\n", row.name.c_str(), row.ours, row.curl, ratio);
    if (file) file << row.name << '\t' << row.ours << "\tcurl\t" << row.curl << '\t' << ratio << '\n';
  }
  return failed ? 1 : 0;
}
