// zeadmin log on and off: the log's files, the register of logged files, and the logging numbers
// of a file and its index files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/log_file.h"
#include "platform/config.h"
#include "platform/home.h"
#include "record/index/index_build.h"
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
  /// Runs zeadmin with `input` as its standard input.
  int run(const std::string& arguments, const std::string& input = {}) {
    {
      std::ofstream in(dir_ / "in");
      in << input;
    }
    const std::string command =
        bin_ + "/zeadmin " + arguments + " < " + (dir_ / "in") + " > " + (dir_ / "out") + " 2>&1";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static void write(const std::string& path, STR key, STR record) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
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
  std::string said() const {
    std::ifstream in(dir_ / "out");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void set_number(const std::string& path, std::int32_t number) {
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, number));
  }
  /// A second file of the account, OTHER, without indexes; its path.
  std::string make_other() {
    const std::string path = account_ + "/OTHER";
    EXPECT_EQ(do_mkdb(path, NewFile{}), 0);
    write(account_ + "/VOC", "OTHER", std::string("F") + mark::field + path);
    return path;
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

// Logs made by hand, in a directory of their own named in the configuration: they are kept, and
// the configuration gets the records every start needs to find them.
TEST_F(LogOn, KeepsTheLogsOfTheConfiguredDirectoryAndWritesWhatTheConfigurationLacks) {
  const std::string logs = dir_ / "elsewhere";
  fs::create_directory(logs);
  ASSERT_EQ(lg_create_log_file(logs, 4, 4096), 0);
  ASSERT_EQ(do_mkdb(home_ + "/D_ZE_LOGS", NewFile{}), 0);
  write(home_ + "/D_ZE_LOGS", "LOGS.DIR", std::string("X") + mark::field + logs);
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_FALSE(fs::exists(home_ + "/logs/lg1"));
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "LOGS.DIR"), std::string("X") + mark::field + logs);
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "LOG.NEXT"), std::string("X") + mark::field + "5");
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "CHECKPOINT"), std::string("X") + mark::field + "FALSE");

  // Logs present where no record names them: the record is written.
  const std::string home_logs = home_ + "/logs";
  ASSERT_EQ(run("log off DEMO SHIPMENTS"), 0);
  fs::remove_all(home_ + "/D_ZE_LOGS");
  fs::create_directory(home_logs);
  ASSERT_EQ(lg_create_log_file(home_logs, 1, 4096), 0);
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "LOGS.DIR"), std::string("X") + mark::field + home_logs);
  EXPECT_EQ(read(home_ + "/D_ZE_LOGS", "LOG.NEXT"), std::string("X") + mark::field + "2");
}

TEST_F(LogOn, NumbersWrapAfterTheLastAndUnknownFilesChangeNothing) {
  // A list with a name that is not a file is refused whole: nothing is made, switched or numbered.
  EXPECT_EQ(run("log on DEMO SHIPMENTS NOTHING"), 1);
  EXPECT_NE(said().find("NOTHING cannot be opened: not a file of the account."), std::string::npos) << said();
  EXPECT_FALSE(fs::exists(home_ + "/D_ZE_LOGS"));
  EXPECT_EQ(number_of(data_), 0);
  ConfigRecord config;
  ASSERT_EQ(read_config(config, home_ + "/.zeconfig"), 0);
  EXPECT_EQ(config.logging, 0);

  const std::string other = make_other();
  ASSERT_EQ(run("log on DEMO OTHER"), 0);  // makes the register; OTHER is 1
  write(home_ + "/D_ZE.TRANS", "CURR.COUNT", std::string("X") + mark::field + "999999");
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  EXPECT_EQ(number_of(other), 1);
  EXPECT_EQ(number_of(data_), 2) << "after the last the numbers start again at 1, which is taken";
  EXPECT_EQ(run("log off DEMO NOTHING"), 1);
  EXPECT_EQ(number_of(data_), 2);
}

TEST_F(LogOn, AskingGivesTheQuestionAndAnAnswerNStops) {
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  const struct {
    const char* why;
    std::string command;
    std::int32_t header, answer_n, answer_y;  // the data file's number before, after N, after Y
    const char* question;
  } cases[] = {
      // Registered active, but the header lost its number.
      {"active entry", "log on --ask DEMO SHIPMENTS", 0, 0, 1,
       "SHIPMENTS in account DEMO is registered with a logging number: log it under that number (Y/N)? "},
      // Registered inactive (after log off): on again under the same number.
      {"inactive entry", "log on --ask DEMO SHIPMENTS", 0, 0, 1,
       "SHIPMENTS in account DEMO was registered inactive: log it again under its number (Y/N)? "},
      // Registered inactive while the header still has a number: nothing is changed either way.
      {"inactive with a number", "log off --ask DEMO SHIPMENTS", 1, 1, 1,
       "SHIPMENTS in account DEMO is registered inactive already: go on with the next file (Y/N)? "},
  };
  for (const auto& c : cases) {
    for (const char* answer : {"N", "Y"}) {
      if (std::string(c.why) == "active entry") {
        ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
        ASSERT_NO_FATAL_FAILURE(set_number(data_, c.header));
      } else {
        ASSERT_EQ(run("log off DEMO SHIPMENTS"), 0);
        ASSERT_NO_FATAL_FAILURE(set_number(data_, c.header));
      }
      ASSERT_EQ(run(c.command, answer), 0);
      const std::string out = said();
      EXPECT_NE(out.find(c.question), std::string::npos) << c.why << "\n" << out;
      EXPECT_EQ(number_of(data_), *answer == 'N' ? c.answer_n : c.answer_y) << c.why << " " << answer;
      // An N stops before the index file.
      const bool index_asked = out.find("index file") != std::string::npos;
      EXPECT_EQ(index_asked, *answer == 'Y') << c.why << " " << answer << "\n" << out;
    }
  }
}

TEST_F(LogOn, AnInactiveEntryWhoseFileKeptItsNumberIsReactivatedAsAProblem) {
  ASSERT_EQ(run("log on DEMO SHIPMENTS"), 0);
  ASSERT_EQ(run("log off DEMO SHIPMENTS"), 0);
  set_number(data_, 1);
  ASSERT_EQ(run("log on --ask DEMO SHIPMENTS", "Y\n"), 0);
  const std::string out = said();
  EXPECT_EQ(out.find("SHIPMENTS in account DEMO was registered inactive"), std::string::npos) << out;
  EXPECT_NE(
      out.find("Switching transaction logging met a problem:\nSHIPMENTS in account DEMO is logged again "
               "under its logging number."),
      std::string::npos)
      << out;
  EXPECT_EQ(number_of(data_), 1);
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "1"), entry("SHIPMENTS", "1", data_));
}

TEST_F(LogOn, AnUnreadableCounterStopsWithTheRecordNamed) {
  (void)make_other();
  ASSERT_EQ(run("log on DEMO OTHER"), 0);  // makes the register
  FDESC counter;
  int status = 0;
  ASSERT_EQ(DBopen(counter, home_ + "/D_ZE.TRANS", status, 0), 1);
  ASSERT_EQ(DBdelete(counter, "CURR.COUNT", 0), WriteResult::written);
  DBclose(counter);
  EXPECT_EQ(run("log on DEMO SHIPMENTS"), 1);
  const std::string out = said();
  EXPECT_NE(out.find("Switching transaction logging met a problem:"), std::string::npos) << out;
  EXPECT_NE(out.find("The record CURR.COUNT cannot be read."), std::string::npos) << out;
  EXPECT_EQ(number_of(data_), 0);
  EXPECT_EQ(read(home_ + "/ZE.TRANS", "2"), "(none)");
}

}  // namespace
}  // namespace kestrune::testing
