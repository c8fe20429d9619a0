// The create.file program, run in an account made for the test: a directory with a VOC.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file/create.h"
#include "file/open.h"
#include "file/records.h"
#include "os/process/run_program.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string program() { return (fs::read_symlink("/proc/self/exe").parent_path() / "create.file").string(); }

/// An account in a temporary directory, made the current directory while it lives.
class Account {
 public:
  Account() : previous_(fs::current_path()) {
    NewFile voc;
    voc.type = 30;
    EXPECT_EQ(do_mkdb(dir_ / "VOC", voc), 0);
    fs::current_path(dir_.path());
  }
  ~Account() { fs::current_path(previous_); }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  /// Runs the program with `args` after word 0; its exit status.
  int run(std::vector<std::string> args, const std::string& word0 = "create.file",
          std::int64_t fault = 0) const {
    args.insert(args.begin(), word0);
    if (fault) ::setenv("KESTRUNE_FAULT", std::to_string(fault).c_str(), 1);
    const os::Result result = os::run_program(program(), args);
    ::unsetenv("KESTRUNE_FAULT");
    EXPECT_TRUE(result.ok());
    return static_cast<int>(result.value);
  }

  /// The VOC record `name`, or nothing.
  std::optional<std::string> voc_record(const std::string& name) const {
    return record_of(dir_ / "VOC", name);
  }

  static std::optional<std::string> record_of(const std::string& path, const std::string& key) {
    FDESC file;
    int status = 0;
    if (!DBopen(file, path, status, 0)) return std::nullopt;
    std::string record = DBread(file, key, status);
    DBclose(file);
    if (status != read_status::found) return std::nullopt;
    return record;
  }

  std::string path(const std::string& name) const { return dir_ / name; }
  /// The names in the account's directory.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  testing::TempDir dir_;
  fs::path previous_;
};

const std::string fm(1, '\xFE');

int type_of(const std::string& path) {
  FDESC file;
  int status = 0;
  if (!DBopen(file, path, status, 0)) return 0;
  DBclose(file);
  return status;
}

TEST(CreateFileProgram, MakesTheDataFileTheDictionaryAndTheVocRecord) {
  const struct {
    std::string word0;
    std::vector<std::string> args;
    int type;
    std::int64_t modulus;
    int separation;
  } cases[] = {
      {"create.file", {"CUSTOMERS"}, 30, 1, 4},
      {"CREATE.FILE", {"ORDERS", "18", "7", "2"}, 18, 7, 2},
      {"create.file", {"NOTES", "1"}, 1, 0, 0},
      {"NO_P", {"&XML&", "19"}, 19, 0, 0},
      {"NO_PLONG", {"LONG.NAMED.FILE", "19"}, 19, 0, 0},
      {"CREATE.FILE", {"&SECUCTX&", "30", "MINIMUM.MODULUS", "3", "GROUP.SIZE", "2"}, 30, 3, 8},
  };
  for (const auto& c : cases) {
    const Account account;
    const std::string& name = c.args[0];
    ASSERT_EQ(account.run(c.args, c.word0), 0) << name;
    EXPECT_EQ(account.voc_record(name), "F" + fm + name + fm + "D_" + name) << name;
    EXPECT_EQ(type_of(account.path(name)), c.type) << name;
    EXPECT_EQ(type_of(account.path("D_" + name)), 30) << name;
    const std::optional<std::string> id = Account::record_of(account.path("D_" + name), "@ID");
    ASSERT_TRUE(id) << name;
    EXPECT_EQ(id->substr(0, 1), "D");
    if (c.type != 1 && c.type != 19) {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, account.path(name), status, 0), 1);
      EXPECT_EQ(file.modulus, c.modulus) << name;
      EXPECT_EQ(file.separation, c.separation) << name;
      DBclose(file);
      const testing::FileCheck check = testing::check_file(account.path(name));
      EXPECT_TRUE(check.ok()) << check.report();
    }
  }
}

TEST(CreateFileProgram, RefusesANameThatExistsAndBadArguments) {
  const Account account;
  ASSERT_EQ(account.run({"KEEP", "18", "3", "1"}), 0);
  const std::vector<std::string> before = account.names();
  const std::vector<std::vector<std::string>> refused = {
      {"KEEP"},
      {"KEEP", "30"},
      {"VOC"},
      {"NEW", "22"},
      {"NEW", "X"},
      {"NEW", "18", "0"},
      {"NEW", "30", "1", "3"},
      {"NEW", "18", "3", "0"},
      {"NEW", "30", "GROUP.SIZE", "9"},
      {"NEW", "18", "MINIMUM.MODULUS", "3"},
      {"../NEW"},
      {".."},
      {},
      {"A", "18", "1", "1", "1"},
  };
  for (const auto& args : refused) {
    EXPECT_NE(account.run(args), 0) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(account.names(), before);
  }
  EXPECT_FALSE(fs::exists(account.path("../NEW")));
  EXPECT_FALSE(account.voc_record("NEW"));
  EXPECT_EQ(account.voc_record("KEEP"), "F" + fm + "KEEP" + fm + "D_KEEP");
  // A name the VOC holds is refused even when no file of that name exists.
  fs::remove(account.path("KEEP"));
  EXPECT_NE(account.run({"KEEP"}), 0);
  // A distributed file is made with its empty part list.
  EXPECT_EQ(account.run({"DIST", "27"}), 0);
  EXPECT_TRUE(account.voc_record("DIST"));
}

TEST(CreateFileProgram, EveryFailedFileCallLeavesNothing) {
  // The program makes fewer file calls than this; past its last call every run succeeds.
  constexpr std::int64_t beyond_the_last_call = 200;
  for (const std::string type : {"30", "18", "1"}) {
    int failures = 0;
    for (std::int64_t n = 1; n <= beyond_the_last_call; ++n) {
      SCOPED_TRACE("type " + type + ", call " + std::to_string(n));
      const Account account;
      const std::vector<std::string> before = account.names();
      if (account.run({"F", type}, "create.file", n) == 0) {
        EXPECT_TRUE(account.voc_record("F"));
        EXPECT_TRUE(Account::record_of(account.path("D_F"), "@ID"));
        if (type != "1") {
          EXPECT_TRUE(testing::check_file(account.path("F")).ok());
        }
        continue;
      }
      ++failures;
      EXPECT_EQ(account.names(), before);
      EXPECT_FALSE(account.voc_record("F"));
      const testing::FileCheck voc = testing::check_file(account.path("VOC"));
      EXPECT_TRUE(voc.ok()) << voc.report();
      EXPECT_TRUE(voc.records.empty());
    }
    EXPECT_GT(failures, 10) << type;
  }
}

}  // namespace
}  // namespace kestrune
