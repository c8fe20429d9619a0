#pragma once
// A private installation and an account in it, with this test process set up for sentences the
// way the shell sets itself up: `init`, the run-time environment, `clattach`. A test names the
// VOC records it needs; `voc` joins fields with field marks.
//
//   class Paragraphs : public testing::AccountTest {
//    protected:
//     VocRecords vocabulary() override { return {{"DATA", voc({"K", "63"})}}; }
//   };

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/at_variables.h"
#include "base/process_hooks.h"
#include "base/str.h"
#include "command/session.h"
#include "command/setup.h"
#include "file/create.h"
#include "file/open.h"
#include "file/records.h"
#include "host/init.h"
#include "host/install.h"
#include "os/path_access.h"
#include "platform/config.h"
#include "platform/home.h"
#include "support/temp_dir.h"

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
  for (const auto& [id, record] : records) written = written && DBwrite(file, id, record, 0, status) == 0;
  DBclose(file);
  return written;
}

class AccountTest : public ::testing::Test {
 protected:
  /// The records of the account's VOC.
  virtual VocRecords vocabulary() { return {}; }
  /// The account directory's name.
  virtual std::string account_name() { return "ACCOUNT"; }
  /// Changes the installation's configuration before the process starts.
  virtual void configure(ConfigRecord& /*config*/) {}

  void SetUp() override {
    home_ = dir_ / "home";
    account_ = dir_ / account_name();
    ASSERT_EQ(make_installation(home_, "test"), 0);
    ConfigRecord config;
    ASSERT_EQ(read_config(config, home_ + "/.zeconfig"), 0);
    configure(config);
    ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
    ::setenv("ZEHOME", home_.c_str(), 1);
    reset_zehome();
    ::unsetenv("KESTRUNE_PROCESS_GROUP");
    ::unsetenv("KESTRUNE_PARENT_PROCESS");
    saved_hooks_ = &process_hooks();
    saved_cwd_ = os::current_directory().value_or(".");
    init(static_cast<int>(InitMode::host_catches));
    started_ = true;
    std::filesystem::create_directory(account_);
    ASSERT_TRUE(make_records_file(account_ + "/VOC", vocabulary()));
    ASSERT_EQ(::chdir(account_.c_str()), 0);
    ze_init_runtime_environment();
    ASSERT_EQ(clattach(0), 0);
    ze_init_SQL_environment();
    ASSERT_EQ(ze_init_local_connect(), 0);
  }

  void TearDown() override {
    if (VOC.in_use) DBclose(VOC);
    if (started_) {
      ze_cleanup_runtime_environment();
      try {
        fin(0);
      } catch (const FinUnwind&) {
      }
    }
    set_process_hooks(saved_hooks_);
    (void)::chdir(saved_cwd_.c_str());
    std::error_code ignored;
    if (const std::optional<std::string> run = run_directory(home_); run && run->rfind("/dev/shm/", 0) == 0)
      std::filesystem::remove_all(*run, ignored);
    ::unsetenv("ZEHOME");
    reset_zehome();
  }

  /// Writes (or replaces) one VOC record while the test runs.
  void put_voc(const std::string& id, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(VOC, id, record, 0, status), 0);
  }

  /// The text of an @-variable.
  static std::string at_text(int slot) { return str_load(ATvar[slot]).take(); }

  TempDir dir_;
  std::string home_;
  std::string account_;

 private:
  ProcessHooks* saved_hooks_ = nullptr;
  std::string saved_cwd_;
  bool started_ = false;
};

}  // namespace kestrune::testing
