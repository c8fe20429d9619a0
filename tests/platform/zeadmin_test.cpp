#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/config.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string zeadmin() { return (fs::read_symlink("/proc/self/exe").parent_path() / "zeadmin").string(); }

struct Outcome {
  int code;
  std::string output;
};

Outcome run(const std::string& arguments, const std::string& environment = "") {
  const std::string command = environment + " " + zeadmin() + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = ::pclose(pipe);
  return Outcome{WEXITSTATUS(status), output};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Zeadmin, InitMakesACompleteInstallation) {
  testing::TempDir dir;
  const Outcome made = run("init " + dir / "home");
  ASSERT_EQ(made.code, 0) << made.output;
  EXPECT_EQ(names_in(dir / "home"),
            (std::vector<std::string>{
                "&DEVICE&", ".zeconfig", "DICT.DICT", "DICT.PICK",       "D_&DEVICE&",    "D_ERRMSG",
                "D_NEWACC", "ERRMSG",    "NEWACC",    "SYS.MESSAGE.tsv", "SYS.TERMINALS", "ZE.ACCOUNT",
                "ZEtemp",   "accounts",  "bin",       "errlog",          "lib",           "msg.text",
                "nls",      "pelshared", "sql",       "terminfo",        "ze_event.log"}));
  EXPECT_EQ(names_in(dir / "home/NEWACC"),
            (std::vector<std::string>{"IN2", "INFORMATION", "NEWACC", "PICK", "PIOPEN", "REALITY"}));
  EXPECT_TRUE(fs::exists(dir / "home/accounts/DEMO/VOC")) << "the DEMO account is made";
  std::ifstream services(dir / "home/pelshared/pelrpc/pelrpcservices");
  const std::string lines((std::istreambuf_iterator<char>(services)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("\nzeserver zeserver * TCP 7217 0\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\nzenet zenetd * TCP 7218 0\n"), std::string::npos) << lines;
  EXPECT_TRUE(fs::exists(dir / "home/terminfo/c/console")) << "the console entry is installed";
  EXPECT_TRUE(fs::exists(dir / "home/SYS.TERMINALS/FUNDAMENTAL.IKBIND")) << "the key bindings are installed";
  EXPECT_TRUE(fs::exists(dir / "home/nls/maps/install/ISO8859-1")) << "the shipped maps are installed";
  ConfigRecord record;
  EXPECT_EQ(config_file_read(record, dir / "home/.zeconfig"), ConfigRead::ok);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"home"}) << "nothing left beside it";
}

TEST(Zeadmin, InitRefusesADirectoryThatIsNotEmpty) {
  testing::TempDir dir;
  fs::create_directory(dir / "home");
  std::ofstream(dir / "home/keep") << "mine";
  const Outcome refused = run("init " + dir / "home");
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.output.find("not empty"), std::string::npos);
  EXPECT_EQ(names_in(dir / "home"), std::vector<std::string>{"keep"});
  fs::create_directory(dir / "empty");
  EXPECT_EQ(run("init " + dir / "empty").code, 0);
}

TEST(Zeadmin, InitThatFailsPartWayLeavesNothing) {
  for (int nth = 1; nth <= 60; ++nth) {
    testing::TempDir dir;
    const Outcome failed = run("init " + dir / "home", "KESTRUNE_FAULT=" + std::to_string(nth));
    if (failed.code == 0) {
      EXPECT_GT(nth, 10) << "every step makes file calls";
      break;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{})
        << "fault at file call " << nth << ": " << failed.output;
  }
}

TEST(Zeadmin, ConfigListsShowsAndSetsWithinRange) {
  testing::TempDir dir;
  ASSERT_EQ(run("init " + dir / "home").code, 0);
  const std::string env = "ZEHOME=" + dir / "home";
  const Outcome all = run("config", env);
  EXPECT_EQ(all.code, 0);
  EXPECT_NE(all.output.find("FSEMNUM"), std::string::npos);
  EXPECT_NE(all.output.find("File semaphores"), std::string::npos);
  EXPECT_EQ(run("config usemnum 101", env).code, 0);
  EXPECT_NE(run("config USEMNUM", env).output.find("101"), std::string::npos);
  const struct {
    const char* arguments;
    const char* says;
  } refusals[] = {{"config USEMNUM 0", "1 to 4096"},
                  {"config USEMNUM lots", "takes a number"},
                  {"config MAXRLOCK 256", "below RUCHUNK"},
                  {"config NOSUCH", "not an option"}};
  for (const auto& r : refusals) {
    const Outcome refused = run(r.arguments, env);
    EXPECT_NE(refused.code, 0) << r.arguments;
    EXPECT_NE(refused.output.find(r.says), std::string::npos) << refused.output;
  }
  ConfigRecord record;
  ASSERT_EQ(config_file_read(record, dir / "home/.zeconfig"), ConfigRead::ok);
  EXPECT_EQ(record.usemnum, 101);
  EXPECT_EQ(record.maxrlock, 200);
}

TEST(Zeadmin, AccountMakesAndRecordsAnAccountOnce) {
  testing::TempDir dir;
  ASSERT_EQ(run("init " + dir / "home").code, 0);
  const std::string env = "ZEHOME=" + dir / "home";
  const Outcome made = run("account SALES " + dir / "sales" + " --flavour pick", env);
  EXPECT_EQ(made.code, 0) << made.output;
  EXPECT_NE(made.output.find(dir / "sales"), std::string::npos) << made.output;
  EXPECT_TRUE(fs::exists(dir / "sales/VOC"));
  const struct {
    std::string arguments;
    const char* says;
  } refusals[] = {{"account SALES " + dir / "again", "exists already"},
                  {"account DEMO " + dir / "again", "exists already"},
                  {"account NEW " + dir / "home", "not an empty directory"},
                  {"account NEW " + dir / "again --flavour SYSTEM", "not a flavour"}};
  for (const auto& r : refusals) {
    const Outcome refused = run(r.arguments, env);
    EXPECT_NE(refused.code, 0) << r.arguments;
    EXPECT_NE(refused.output.find(r.says), std::string::npos) << refused.output;
  }
  EXPECT_FALSE(fs::exists(dir / "again"));
  EXPECT_NE(run("account NEW " + dir / "new").code, 0) << "no installation without ZEHOME";
}

TEST(Zeadmin, ConfigOfADamagedFileNamesIt) {
  testing::TempDir dir;
  ASSERT_EQ(run("init " + dir / "home").code, 0);
  std::ofstream(dir / "home/.zeconfig", std::ios::binary | std::ios::in | std::ios::out).write("xx", 2);
  const Outcome damaged = run("config", "ZEHOME=" + dir / "home");
  EXPECT_NE(damaged.code, 0);
  EXPECT_NE(damaged.output.find(dir / "home/.zeconfig"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
