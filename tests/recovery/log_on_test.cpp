// zeadmin log on and off: the log's files, the register of logged files, and the logging numbers
// of a file and its index files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/str.h"
#include "file/create.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open.h"
#include "file/records.h"
#include "platform/config.h"
#include "platform/home.h"
#include "record/index_build.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

class LogOn : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::read_symlink("/proc/self/exe").parent_path().string();
    home_ = dir_ / "home";
    ASSERT_EQ(run("init " + home_), 0);
    ::setenv("ZEHOME", home_.c_str(), 1);
    reset_zehome();
    account_ = home_ + "/accounts/DEMO";
    data_ = account_ + "/SHIPMENTS";
    ASSERT_EQ(do_mkdb(data_, NewFile{}), 0);
    write(account_ + "/VOC", "SHIPMENTS", std::string("F") + mark::field + data_);
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, data_, status, 0), 1);
    ASSERT_EQ(create_index(file, IndexDefinition{.name = "F1", .definition = "1"}), index_result::done);
    ASSERT_EQ(file.indexes.size(), 1u);
    fs::path index = fs::absolute(file.indexes.front()->file->path()).lexically_normal();
    if (index.filename() == "DATA.30") index = index.parent_path();
    index_ = index.string();
  }
  void TearDown() override {
    ::unsetenv("ZEHOME");
    reset_zehome();
  }
  int run(const std::string& arguments) {
    const std::string command = bin_ + "/zeadmin " + arguments + " > " + (dir_ / "out") + " 2>&1";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static void write(const std::string& path, STR key, STR record) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(DBwrite(file, key, record, 0, status), 0);
  }
  static std::string read(const std::string& path, STR key) {
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1) return "(no file)";
    std::string record = DBread(file, key, status);
    return status == 0 ? record : "(none)";
  }
  static std::int64_t number_of(const std::string& path) {
    FDESC file;
    int status = 0;
    if (DBopen(file, path, status, 0) != 1) return -1;
    return file.log_id;
  }
  static std::string entry(const std::string& name, const std::string& active, const std::string& path) {
    return std::string("DEMO") + mark::field + name + mark::field + active + mark::field + path;
  }
  TempDir dir_;
  std::string bin_, home_, account_, data_, index_;
};

TEST_F(LogOn, MakesTheLogsAndTheRegisterAndNumbersTheFileAndItsIndexes) {
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_TRUE(fs::exists(home_ + "/logs/lg1"));
  EXPECT_TRUE(fs::exists(home_ + "/logs/lg2"));
  EXPECT_EQ(read(home_ + "/ZE_LOGS", "1"), std::string(4, mark::field) + "8388608" + mark::field + "A");
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "LOG.NEXT"), std::string("X") + mark::field + "3");
  ConfigRecord config;
  ASSERT_EQ(read_config(config, home_ + "/.zeconfig"), 0);
  EXPECT_EQ(config.logging, 1);
  EXPECT_EQ(number_of(data_), 1);
  EXPECT_EQ(number_of(index_), 2);
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "1"), entry("SHIPMENTS", "1", data_));
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "2"), entry(fs::path(index_).filename().string(), "1", index_));
  EXPECT_EQ(read(home_ + "/D_ZE.TRANS", "CURR.COUNT"), std::string("X") + mark::field + "2");

  // Again: already active, nothing changes.
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_EQ(read(home_ + "/D_ZE.TRANS", "CURR.COUNT"), std::string("X") + mark::field + "2");

  // Off: the numbers go, the entries stay, inactive; on again takes the same numbers.
  ASSERT_EQ(run("log off DEMO SHIPMENTS"), 0);
  EXPECT_EQ(number_of(data_), 0);
  EXPECT_EQ(number_of(index_), 0);
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "1"), entry("SHIPMENTS", "0", data_));
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_EQ(number_of(data_), 1);
  EXPECT_EQ(number_of(index_), 2);
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "1"), entry("SHIPMENTS", "1", data_));
}

TEST_F(LogOn, NumbersWrapAfterTheLastAndUnknownFilesChangeNothing) {
  ASSERT_EQ(run("log on DEMO NOTHING"), 0);  // makes the register, numbers nothing
  write(home_ + "/D_ZE.TRANS", "CURR.COUNT", std::string("X") + mark::field + "999999");
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_EQ(number_of(data_), 1);
  EXPECT_EQ(run("log off DEMO NOTHING"), 0);
  EXPECT_EQ(number_of(data_), 1);
}

}  // namespace
}  // namespace kestrune::testing
