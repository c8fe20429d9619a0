#pragma once
// A private installation and an account in it, with this process started for sentences the way
// the shell starts itself: `init`, the run-time environment, `clattach`, the SQL environment and
// the local connection. The test fixture of account_fixture.h and the fuzz targets both start
// their process this way.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/str.h"
#include "command/accounts/setup.h"
#include "command/session/session.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "host/service/install.h"
#include "platform/config.h"
#include "platform/home.h"

namespace kestrune::testing {

/// The fields of a record, joined with field marks.
inline std::string voc(std::initializer_list<std::string> fields) {
  std::string record;
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) record += mark::field;
    record += field;
    first = false;
  }
  return record;
}

using VocRecords = std::vector<std::pair<std::string, std::string>>;

/// Makes a hashed file at `path` holding `records`; false when a step failed.
inline bool make_records_file(const std::string& path, const VocRecords& records) {
  NewFile shape;
  shape.type = 30;
  if (do_mkdb(path, shape) != 0) return false;
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return false;
  bool written = true;
  for (const auto& [id, record] : records)
    written = written && DBwrite(file, id, record, 0, status) == WriteResult::written;
  DBclose(file);
  return written;
}

/// How far `enter_account` came: the step that failed (nullptr when none), and whether the
/// process was started (`init` ran), so that whoever called it ends the process with `fin`.
struct AccountEntry {
  const char* failed = nullptr;
  bool started = false;
};

/// Makes the installation `home` (its configuration first changed by `configure`, when given)
/// and the account directory `account` with `vocabulary` as its VOC, makes the account the
/// current directory and starts this process in it.
inline AccountEntry enter_account(const std::string& home, const std::string& account,
                                  const VocRecords& vocabulary,
                                  const std::function<void(ConfigRecord&)>& configure = {}) {
  AccountEntry entry;
  const auto fail = [&entry](const char* step) {
    entry.failed = step;
    return entry;
  };
  if (make_installation(home, "test") != 0) return fail("installation");
  if (configure) {
    ConfigRecord config;
    if (read_config(config, home + "/.zeconfig") != 0) return fail("reading the configuration");
    configure(config);
    if (write_config(config, home + "/.zeconfig") != 0) return fail("writing the configuration");
  }
  ::setenv("ZEHOME", home.c_str(), 1);
  reset_zehome();
  ::unsetenv("KESTRUNE_PROCESS_GROUP");
  ::unsetenv("KESTRUNE_PARENT_PROCESS");
  init(static_cast<int>(InitMode::host_catches));
  entry.started = true;
  std::filesystem::create_directory(account);
  if (!make_records_file(account + "/VOC", vocabulary)) return fail("VOC");
  if (::chdir(account.c_str()) != 0) return fail("chdir");
  ze_init_runtime_environment();
  if (clattach(0) != 0) return fail("clattach");
  ze_init_SQL_environment();
  if (ze_init_local_connect() != 0) return fail("connect");
  return entry;
}

}  // namespace kestrune::testing
