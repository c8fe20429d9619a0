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
#include <string>

#include "base/process/process_hooks.h"
#include "base/values/at_variables.h"
#include "os/files/path_access.h"
#include "support/account_setup.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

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
    saved_hooks_ = &process_hooks();
    saved_cwd_ = os::current_directory().value_or(".");
    const AccountEntry entry =
        enter_account(home_, account_, vocabulary(), [this](ConfigRecord& config) { configure(config); });
    started_ = entry.started;
    ASSERT_EQ(entry.failed, nullptr) << "starting the account failed at: " << entry.failed;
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
    ASSERT_EQ(DBwrite(VOC, id, record, 0, status), WriteResult::written);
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
