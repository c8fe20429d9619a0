#pragma once
// The real zenetd as the remote tests run it: an installation whose pelrpc directory holds the
// server's TLS identity, which the client trusts, an account with a file that anyone may write
// and one that only its owner may read, and the server on a loopback port of its own choosing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process/process.h"
#include "support/file_maker.h"
#include "support/process_state.h"
#include "support/tls_identity.h"

namespace kestrune::testing {

/// Readies `home` and `account` for a user who logs in through the server: both reachable, the
/// identity in `directory` (home's pelshared/pelrpc), and the files CUST (0666) and SECRET (0600).
inline ::testing::AssertionResult prepare_zenetd(const std::string& home, const std::string& account,
                                                 std::string& directory) {
  for (std::filesystem::path p = account; p != "/" && p != "/tmp"; p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(home.c_str(), 0755);
  directory = home + "/pelshared/pelrpc";
  if (!make_tls_identity(directory, "zenetd")) return ::testing::AssertionFailure() << "no TLS identity";
  std::filesystem::copy_file(directory + "/zenetd.pem", directory + "/trusted.pem",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* name : {"CUST", "SECRET"})
    if (!make_file(account + "/" + name, {.type = 18, .modulus = 3, .separation = 2}))
      return ::testing::AssertionFailure() << "cannot make " << name;
  ::chmod((account + "/CUST").c_str(), 0666);
  ::chmod((account + "/SECRET").c_str(), 0600);
  return ::testing::AssertionSuccess();
}

/// Starts zenetd with the arguments `listen`, its output in `account`'s zenetd.out, and once it
/// names its port, writes that port to the services file of `directory`. Nothing when it runs
/// (`server` and `port` set); its exit status when it ended at once instead, -1 when it could not
/// be started or gave no port.
inline std::optional<int> start_zenetd(const std::string& account, const std::string& directory,
                                       const std::vector<std::string>& listen, pid_t& server, int& port) {
  const std::string out_path = account + "/zenetd.out";
  const int out = ::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  os::SpawnOptions options;
  options.null_input = true;
  options.output = out;
  options.new_session = true;
  options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
  std::vector<std::string> arguments = {"zenetd"};
  arguments.insert(arguments.end(), listen.begin(), listen.end());
  const os::Result started = os::spawn(ZENETD_PROGRAM, arguments, options);
  ::close(out);
  if (!started.ok()) return -1;
  server = static_cast<pid_t>(started.value);
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(out_path);
    std::string line;
    if (std::getline(in, line) && in.good()) {
      port = std::stoi(line);
      std::ofstream(directory + "/pelrpcservices") << "zenet zenetd * TCP " << port << " 0\n";
      return std::nullopt;
    }
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) == server) {
      server = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

/// Kills the server, if one runs, and waits for it.
inline void stop_zenetd(pid_t& server) {
  if (server <= 0) return;
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  server = -1;
}

/// The children of process `parent` that have not ended.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_text(entry.path() / "stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

}  // namespace kestrune::testing
