// The help program, run in an account made for the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/account_fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class HelpProgram : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    return {{"LIST", testing::voc({"V lists the records of a file", "LIST", "Q"})},
            {"HI", testing::voc({"PA  greets the user", "DISPLAY HI"})},
            {"BARE", testing::voc({"S", "LIST VOC"})}};
  }
  // Runs help with `words` in the account; its output and exit status.
  std::pair<std::string, int> help(const std::string& words) {
    const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "help").string();
    FILE* pipe = ::popen(("cd '" + account_ + "' && '" + program + "' " + words + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    return {out, WEXITSTATUS(status)};
  }
};

TEST_F(HelpProgram, ShowsTheDescriptionAfterTheTypeOfEachWordsVocRecord) {
  EXPECT_EQ(help("LIST list HI BARE"), std::make_pair(std::string("LIST: lists the records of a file\n"
                                                                  "list: lists the records of a file\n"
                                                                  "HI: greets the user\n"
                                                                  "BARE has no description in the VOC.\n"),
                                                      0));
  const auto [out, status] = help("NOTHING");
  EXPECT_EQ(out, "NOTHING is not in the VOC.\n");
  EXPECT_EQ(status, 1);
  // HELP typed alone says how to ask, not what the command line lacks.
  EXPECT_EQ(help(""),
            std::make_pair(
                std::string("Type HELP and a word, as in HELP LIST, to see what the VOC says of it.\n"), 0));
}

}  // namespace
}  // namespace kestrune
