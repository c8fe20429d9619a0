#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/str.h"
#include "command/session.h"
#include "command/setup.h"
#include "file/create.h"
#include "file/open.h"
#include "file/records.h"
#include "host/init.h"
#include "host/install.h"
#include "platform/config.h"
#include "platform/home.h"
#include "support/temp_dir.h"

namespace kestrune::fuzzing {

namespace {

std::string account_path, home_path, run_path;
testing::TempDir* dir = nullptr;

// At the end of the process, when the engine's own state may be gone already: the
// installation's run directory and the private directory.
void remove_account() {
  std::error_code ignored;
  if (run_path.rfind("/dev/shm/", 0) == 0) std::filesystem::remove_all(run_path, ignored);
  delete dir;
  dir = nullptr;
}

void quiet() {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  (void)::dup2(null, STDIN_FILENO);
  (void)::dup2(null, STDOUT_FILENO);
  ::close(null);
}

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
  std::abort();
}

}  // namespace

std::string fields(std::initializer_list<std::string> parts) {
  std::string record;
  bool first = true;
  for (const std::string& part : parts) {
    if (!first) record += mark::field;
    record += part;
    first = false;
  }
  return record;
}

bool make_file(const std::string& path, const Records& records) {
  NewFile shape;
  shape.type = 30;
  if (do_mkdb(path, shape) != 0) return false;
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return false;
  bool written = true;
  for (const auto& [id, record] : records) written = written && DBwrite(file, id, record, 0, status) == 0;
  DBclose(file);
  return written;
}

const std::string& account_dir() { return account_path; }
const std::string& home_dir() { return home_path; }

void start_account(const Records& voc) {
  if (!account_path.empty()) return;
  dir = new testing::TempDir;
  std::atexit(remove_account);
  home_path = *dir / "home";
  account_path = *dir / "ACCOUNT";
  quiet();
  if (make_installation(home_path, "fuzz") != 0) give_up("installation");
  ::setenv("ZEHOME", home_path.c_str(), 1);
  reset_zehome();
  ::unsetenv("KESTRUNE_PROCESS_GROUP");
  ::unsetenv("KESTRUNE_PARENT_PROCESS");
  init(static_cast<int>(InitMode::host_catches));
  std::filesystem::create_directory(account_path);
  if (!make_file(account_path + "/VOC", voc)) give_up("VOC");
  if (::chdir(account_path.c_str()) != 0) give_up("chdir");
  ze_init_runtime_environment();
  if (clattach(0) != 0) give_up("clattach");
  ze_init_SQL_environment();
  if (ze_init_local_connect() != 0) give_up("connect");
  run_path = run_directory(home_path).value_or("");
}

}  // namespace kestrune::fuzzing
