// The cdict program, run in an account made for the test: a VOC naming the file ORDERS, whose
// dictionary D_ORDERS holds the fields the expressions name.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "conv/settings.h"
#include "conv/text/translation.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "interp/code/itype.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "os/process/run_program.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

const std::string fm = "\xFE";
const std::string vm = "\xFD";

std::string program() { return (fs::read_symlink("/proc/self/exe").parent_path() / "cdict").string(); }

class Account {
 public:
  Account() : previous_(fs::current_path()) {
    NewFile wanted;
    wanted.type = 30;
    EXPECT_EQ(do_mkdb(dir_ / "VOC", wanted), 0);
    EXPECT_EQ(do_mkdb(dir_ / "ORDERS", wanted), 0);
    EXPECT_EQ(do_mkdb(dir_ / "D_ORDERS", wanted), 0);
    fs::current_path(dir_.path());
    write("VOC", "ORDERS", "F" + fm + "ORDERS" + fm + "D_ORDERS");
    write("D_ORDERS", "QTY", "D" + fm + "1");
    write("D_ORDERS", "PRICE", "D" + fm + "2");
    write("D_ORDERS", "AMOUNT", "I" + fm + "QTY * PRICE");
    write("D_ORDERS", "BAD", "I" + fm + "QTY * ");
  }
  ~Account() { fs::current_path(previous_); }

  int run(std::vector<std::string> args) const {
    args.insert(args.begin(), "cdict");
    const os::Result result = os::run_program(program(), args);
    EXPECT_TRUE(result.ok());
    return static_cast<int>(result.value);
  }

  static void write(const std::string& path, const std::string& key, const std::string& record) {
    FDESC file;
    int status = 0;
    ASSERT_TRUE(DBopen(file, path, status, 0));
    EXPECT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
    DBclose(file);
  }

  static std::optional<std::string> read(const std::string& path, const std::string& key) {
    FDESC file;
    int status = 0;
    if (!DBopen(file, path, status, 0)) return std::nullopt;
    std::string record = DBread(file, key, status);
    DBclose(file);
    if (status != read_status::found) return std::nullopt;
    return record;
  }

  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  testing::TempDir dir_;
  fs::path previous_;
};

/// The value of a compiled item for a record.
std::string evaluate(const std::string& item, const std::string& record) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  try {
    Layer layer(LayerKind::verb);
    ProgramRef code = loaditype(item);
    if (!code) {
      ADD_FAILURE() << "the item does not load";
      return {};
    }
    std::string value = EvalItype(code, record, "1", 0);
    unloadprog(code);
    return value;
  } catch (const FatalUnwind& e) {
    ADD_FAILURE() << "fatal error " << e.status;
    return {};
  }
}

TEST(CdictProgram, CompilesAnItemInPlace) {
  Account account;
  EXPECT_EQ(account.run({account.path("D_ORDERS"), "AMOUNT"}), 0);
  std::optional<std::string> item = Account::read("D_ORDERS", "AMOUNT");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->substr(0, 1 + fm.size() + 11), "I" + fm + "QTY * PRICE");
  EXPECT_EQ(evaluate(*item, "3" + fm + "4"), "12");
  // The data file's path finds its dictionary beside it; compiling again writes the same item.
  EXPECT_EQ(account.run({account.path("ORDERS"), "AMOUNT"}), 0);
  EXPECT_EQ(Account::read("D_ORDERS", "AMOUNT"), item);
}

TEST(CdictProgram, RefusesAMistakeAndLeavesTheItem) {
  Account account;
  EXPECT_EQ(account.run({"D_ORDERS", "BAD"}), 1);
  EXPECT_EQ(Account::read("D_ORDERS", "BAD"), "I" + fm + "QTY * ");
  EXPECT_EQ(account.run({"D_ORDERS", "NOSUCH"}), 1);
  EXPECT_EQ(account.run({"-X", "a", "b", "c"}), 2);
}

TEST(CdictProgram, CompilesEvalExpressionsAndConditions) {
  Account account;
  ::setenv("CDICTENV", "QTY : '/' : PRICE", 1);
  EXPECT_EQ(account.run({"-D", "ORDERS", "EVAL1.1", "ignored"}), 0);
  ::unsetenv("CDICTENV");
  std::optional<std::string> item = Account::read("D_ORDERS", "EVAL1.1");
  ASSERT_TRUE(item);
  EXPECT_EQ(evaluate(*item, "3" + fm + "4"), "3/4");
  // -N leaves the dictionary alone.
  EXPECT_EQ(account.run({"-N", "ORDERS", "EVAL1.2", "QTY"}), 0);
  EXPECT_FALSE(Account::read("D_ORDERS", "EVAL1.2"));

  if (!find_opcode("not")) GTEST_SKIP() << "not in this build: not";

  EXPECT_EQ(account.run({"-I", "ORDERS", account.path("check.out"), "QTY : PRICE"}), 0);
  std::string bytes;
  {
    FILE* f = std::fopen(account.path("check.out").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  EXPECT_TRUE(loaditype(bytes) != nullptr);
  // An existing output file is not written over.
  EXPECT_EQ(account.run({"-I", "ORDERS", account.path("check.out"), "QTY"}), 1);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(CdictProgram, TranslatesThroughAnotherFile) {
  if (!find_function("TRANS")) GTEST_SKIP() << "not in this build: TRANS";
  Account account;
  NewFile wanted;
  wanted.type = 30;
  ASSERT_EQ(do_mkdb(account.path("CUSTOMERS"), wanted), 0);
  Account::write("VOC", "CUSTOMERS", "F" + fm + "CUSTOMERS" + fm + "D_CUSTOMERS");
  Account::write("CUSTOMERS", "C1", "Smith" + fm + "London");
  Account::write("D_ORDERS", "CUST", "D" + fm + "3");
  EXPECT_EQ(account.run({"-D", "ORDERS", "EVAL1.3", "TRANS(CUSTOMERS, CUST, 1, 'X')"}), 0);
  std::optional<std::string> item = Account::read("D_ORDERS", "EVAL1.3");
  ASSERT_TRUE(item);
  // The item runs here as it would in a session, translating through the account's VOC.
  FDESC voc;
  int status = 0;
  ASSERT_TRUE(DBopen(voc, account.path("VOC"), status, 0));
  TFileTranslation translation(voc);
  FileTranslation* const saved = conversion_settings().translation;
  conversion_settings().translation = &translation;
  trans_cache_init();
  EXPECT_EQ(evaluate(*item, "1" + fm + "2" + fm + "C1"), "Smith");
  EXPECT_EQ(evaluate(*item, "1" + fm + "2" + fm + "C9"), "");
  trans_cache_free();
  conversion_settings().translation = saved;
  DBclose(voc);
}

}  // namespace
}  // namespace kestrune
