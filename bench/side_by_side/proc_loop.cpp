// A PROC loop of 100,000 passes (+1 on a parameter, IFN against a limit, GO to a label) against
// the same loop in dash. The figures are passes a second.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "command/accounts/setup.h"
#include "command/command.h"
#include "command/session/session.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {
constexpr int passes = 100000;
}

double proc_loop_kestrune(const std::string& directory) {
  const std::string account = directory + "/PROCS";
  fs::remove_all(account);
  fs::create_directories(account);
  NewFile shape;
  if (do_mkdb(account + "/VOC", shape) != 0) return -1;
  FDESC voc;
  int status = 0;
  if (DBopen(voc, account + "/VOC", status, 0) != 1) return -1;
  const std::string loop =
      "PQ\xFES2\xFE"
      "10 +1\xFEIFN %2 < " +
      std::to_string(passes) + " GO 10";
  (void)DBwrite(voc, "LOOP", loop, 0, status);
  DBclose(voc);
  if (::chdir(account.c_str()) != 0) return -1;
  ze_init_runtime_environment();
  if (clattach(0) != 0) return -1;
  std::string sentence = "LOOP 0";
  const auto start = std::chrono::steady_clock::now();
  clexec(sentence, ClexecMode::sentence);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return passes / took.count();
}

double proc_loop_dash() {
  const std::string script = "i=0; while [ $i -lt " + std::to_string(passes) + " ]; do i=$((i+1)); done";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/dash", "dash", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return -1;
  return passes / took.count();
}

}  // namespace kestrune::bench
