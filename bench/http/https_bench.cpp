// https beside curl, against one `openssl s_server -WWW` on the loopback: GETs of 1 KB files,
// each on a new connection (curl fetches the same URLs in one run with "Connection: close";
// both sides resume their sessions), and one GET of a 100 MB file. Each side runs RUNS times
// and the medians count. Writes a line a measure to --out: name, our seconds, "curl", curl's
// seconds and the ratio (curl's time over ours: above 1 we are faster).
//
//   kestrune_https_bench [--gets N] [--megabytes M] [--runs R] [--out FILE]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_exchange.h"
#include "net/http_request.h"
#include "security/context/context.h"
#include "security/crypto/certificates.h"
#include "security/tls/tls_binding.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A child with its output into `out` (or thrown away); its process id, or -1.
pid_t spawn(std::vector<std::string> words, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A CA, a certificate for localhost signed by it, the files served, and the server.
class Peer {
 public:
  Peer(const std::filesystem::path& dir, int gets, std::size_t megabytes) : dir_(dir) {
    const std::string script =
        "cd " + dir.string() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=CA "
        "-days 2 -addext basicConstraints=critical,CA:true 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=localhost "
        "2>/dev/null && printf 'subjectAltName=DNS:localhost\\n' > ext"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext -out s.pem 2>/dev/null";
    if (std::system(script.c_str()) != 0) return;
    const std::string kilobyte(1024, 'k');
    for (int i = 1; i <= gets; ++i) std::ofstream(dir / ("k" + std::to_string(i))) << kilobyte;
    {
      std::ofstream big(dir / "big", std::ios::binary);
      const std::string block(1 << 20, 'b');
      for (std::size_t i = 0; i < megabytes; ++i) big << block;
    }
    std::filesystem::current_path(dir);
    pid_ = spawn({"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0", "-naccept", "1000000", "-cert",
                  "s.pem", "-key", "s.key"},
                 (dir / "server.out").string());
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      const std::string out = file_text((dir / "server.out").string());
      if (const std::size_t at = out.find("ACCEPT 127.0.0.1:"); at != std::string::npos)
        port_ = std::atoi(out.c_str() + at + 17);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + "/" + path;
  }
  std::string ca() const { return (dir_ / "ca.pem").string(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

double run_curl(const Peer& peer, std::vector<std::string> urls) {
  std::vector<std::string> words = {"curl", "-s", "--fail", "--cacert", peer.ca(), "-H", "Connection: close"};
  for (std::string& url : urls) {
    words.push_back(url);
    words.push_back("-o");
    words.push_back("/dev/null");
  }
  const clock_type::time_point start = clock_type::now();
  const bool ok = succeeded(spawn(words));
  return ok ? seconds_since(start) : -1;
}

// Each GET is a request of its own, so each opens its own connection.
double ours(const Peer& peer, const std::shared_ptr<kestrune::Sctx>& context,
            const std::vector<std::string>& urls, std::size_t& bytes) {
  const clock_type::time_point start = clock_type::now();
  for (const std::string& url : urls) {
    kestrune::RequestRef request;
    if (kestrune::createRequest(url, "GET", context, request) != 0) return -1;
    std::string headers, body;
    if (kestrune::submit_request(*request, 30000, "", headers, body) != 0) return -1;
    bytes += body.size();
  }
  (void)peer;
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int gets = 500, runs = 5;
  std::size_t megabytes = 100;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--gets") gets = std::atoi(argv[i + 1]);
    if (option == "--megabytes") megabytes = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--out") out = argv[i + 1];
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrune-https-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int failed = 0;
  {
    Peer peer(dir, gets, megabytes);
    if (peer.port() == 0) {
      std::fprintf(stderr, "openssl s_server did not start\n");
      std::filesystem::remove_all(dir);
      return 1;
    }
    kestrune::install_secure_sockets();
    kestrune::Sctx* made = nullptr;
    if (kestrune::createSctx(made, "TLSv1") != 0 ||
        kestrune::addSctxFile(*made, peer.ca(), kestrune::used_as_ca, kestrune::format_pem,
                              kestrune::algorithm_rsa) != 0)
      return 1;
    const std::shared_ptr<kestrune::Sctx> context(made, [](kestrune::Sctx* c) { kestrune::freeSctx(c); });
    std::vector<std::string> small;
    for (int i = 1; i <= gets; ++i) small.push_back(peer.url("k" + std::to_string(i)));
    const std::vector<std::string> big = {peer.url("big")};
    std::vector<double> ours_small, curl_small, ours_large, curl_large;
    for (int run = 0; run < runs; ++run) {
      std::size_t bytes = 0;
      ours_small.push_back(ours(peer, context, small, bytes));
      if (bytes != static_cast<std::size_t>(gets) * 1024) ours_small.back() = -1;
      curl_small.push_back(run_curl(peer, small));
      bytes = 0;
      ours_large.push_back(ours(peer, context, big, bytes));
      if (bytes != megabytes << 20) ours_large.back() = -1;
      curl_large.push_back(run_curl(peer, big));
    }
    const struct {
      std::string name;
      double ours, curl;
    } rows[] = {
        {"https " + std::to_string(gets) + " GETs, new connections", median(ours_small), median(curl_small)},
        {"https GET of " + std::to_string(megabytes) + " MB", median(ours_large), median(curl_large)}};
    std::ofstream file;
    if (!out.empty()) file.open(out);
    for (const auto& row : rows) {
      failed |= row.ours < 0 || row.curl < 0;
      const double ratio = row.ours > 0 ? row.curl / row.ours : 0;
      std::printf("%-36s %10.4f s   curl %10.4f s   %6.2f\n", row.name.c_str(), row.ours, row.curl, ratio);
      if (file) file << row.name << '\t' << row.ours << "\tcurl\t" << row.curl << '\t' << ratio << '\n';
    }
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return failed;
}
