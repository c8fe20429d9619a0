// The create.file program, run in an account made for the test: a directory with a VOC.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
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
          const std::string& fault = "") const {
    args.insert(args.begin(), word0);
    if (!fault.empty()) ::setenv("KESTRUNE_FAULT", fault.c_str(), 1);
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

/// Whether the program, run with `args` in a new account, reaches its `nth` file call: a fault
/// set there ends it by SIGKILL.
bool reaches_call(const std::vector<std::string>& args, std::int64_t nth) {
  const Account account;
  return account.run(args, "create.file", std::to_string(nth) + ":kill") == 128 + SIGKILL;
}

/// The number of file calls the program makes with `args`, found by halving between a call it
/// reaches and one it does not.
std::int64_t file_calls_of(const std::vector<std::string>& args) {
  std::int64_t reached = 0;
  std::int64_t missed = 16;
  while (reaches_call(args, missed)) {
    reached = missed;
    missed *= 2;
  }
  while (missed - reached > 1) {
    const std::int64_t middle = reached + (missed - reached) / 2;
    (reaches_call(args, middle) ? reached : missed) = middle;
  }
  return reached;
}

TEST(CreateFileProgram, EveryFailedFileCallLeavesNothing) {
  for (const std::string type : {"30", "18", "1"}) {
    const std::int64_t calls = file_calls_of({"F", type});
    ASSERT_GT(calls, 10) << type;
    int failures = 0;
    for (std::int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("type " + type + ", call " + std::to_string(n));
      const Account account;
      const std::vector<std::string> before = account.names();
      if (account.run({"F", type}, "create.file", std::to_string(n)) == 0) {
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
