#include "launcher_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrune::launcher {
namespace {

namespace fs = std::filesystem;

// A medium in a fresh directory whose name holds what a shell would act on, so that a path
// that reached a shell would show.
class Medium : public testing::Test {
 protected:
  void SetUp() override {
    collect_children();
    root_ = fs::temp_directory_path() / ("launcher test; touch x " + std::to_string(::getpid()) + " " +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "kestrune/I386");
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override {
    if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
    fs::remove_all(root_);
  }

  std::string directory() const { return root_.string() + "/"; }

  // A script that writes its arguments, one a line, and its working directory to `record`.
  void stand_in(const fs::path& path, const fs::path& record) const {
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"arg $a\"; done > '" << record.string()
                        << ".part'\necho \"pwd $(pwd)\" >> '" << record.string() << ".part'\n/bin/mv '"
                        << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs only the stand-ins of the medium's bin.
  void path_to_medium_bin() {
    saved_path_ = std::getenv("PATH");
    setenv("PATH", (root_ / "bin").c_str(), 1);
  }

  static std::string wait_for(const fs::path& record) {
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ItemAction action_of(int item) const {
    return run_item_action(shipped_items(), item, Platform{"I386", PlatformCode::nt_i386}, directory());
  }

  fs::path root_;
  std::optional<std::string> saved_path_;
};

TEST_F(Medium, SetupStartsInItsOwnDirectoryAndTheLauncherStaysWhereItWas) {
  stand_in(root_ / "kestrune/I386/setup", root_ / "setup.record");
  const fs::path before = fs::current_path();
  EXPECT_EQ(start_program(action_of(3).start), std::nullopt);
  EXPECT_EQ(wait_for(root_ / "setup.record"), "pwd " + (root_ / "kestrune/I386").string() + "\n");
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(Medium, ViewerGetsThePathAsOneArgument) {
  std::ofstream(root_ / "readme.txt") << "Read me.\n";
  stand_in(root_ / "bin/xmessage", root_ / "viewer.record");
  path_to_medium_bin();
  EXPECT_EQ(start_program(action_of(1).start), std::nullopt);
  EXPECT_EQ(wait_for(root_ / "viewer.record"), "arg -file\narg " + (root_ / "readme.txt").string() +
                                                   "\npwd " + fs::current_path().string() + "\n");
}

TEST_F(Medium, FailedStartsGiveTheirMessages) {
  // No setup, and no readme: the product is not there.
  EXPECT_EQ(start_program(action_of(3).start), Message::not_on_medium);
  EXPECT_EQ(start_program(action_of(2).start), Message::not_on_medium);
  fs::remove_all(root_ / "kestrune");
  EXPECT_EQ(start_program(action_of(3).start), Message::not_on_medium);

  // A setup that cannot be run.
  fs::create_directories(root_ / "kestrune/I386");
  std::ofstream(root_ / "kestrune/I386/setup") << "#!/bin/sh\n";
  fs::permissions(root_ / "kestrune/I386/setup", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(start_program(action_of(3).start), Message::cannot_run);
  std::ofstream(root_ / "kestrune/I386/setup") << "not a program";
  fs::permissions(root_ / "kestrune/I386/setup", fs::perms::owner_all);
  EXPECT_EQ(start_program(action_of(3).start), Message::cannot_run);

  // A readme that is there but no viewer to show it.
  std::ofstream(root_ / "readme.txt") << "Read me.\n";
  path_to_medium_bin();
  EXPECT_EQ(start_program(action_of(1).start), Message::cannot_run);
}

TEST(LauncherDirectory, IsTheProgramsOwnEndingWithASlash) {
  const std::optional<std::string> directory = launcher_directory();
  ASSERT_TRUE(directory);
  EXPECT_TRUE(directory->ends_with("/"));
  EXPECT_TRUE(fs::exists(*directory + "test_install"));
}

}  // namespace
}  // namespace kestrune::launcher
