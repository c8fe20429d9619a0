#include "nls/maps/os_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "nls/map.h"
#include "nls/segment/install.h"
#include "nls/session/session.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string share_directory() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "generated/share")
      .string();
}

// A session whose operating system speaks ISO 8859-1.
struct LatinSystem {
  testing::TempDir dir;
  LatinSystem() {
    EXPECT_EQ(install_nls(dir.path(), share_directory()), 0);
    NlsConfig config;
    config.home = dir.path();
    config.os_map = "ISO8859-1";
    EXPECT_EQ(nls_session_init(config), NlsSetup::ready);
  }
  ~LatinSystem() {
    nls_session_fin();
    NLSshmkey = -1;
    NLSon = NLSlcmode = 0;
  }
};

TEST(OsText, ArgumentsComeInThroughTheSystemsInputMap) {
  LatinSystem latin;
  std::vector<std::string> args{"Zo\xEB", "plain"};
  NLSargs2utf(args);
  EXPECT_EQ(args, (std::vector<std::string>{"Zo\xC3\xAB", "plain"}));
  NLSon = 0;
  std::vector<std::string> untouched{"Zo\xEB"};
  NLSargs2utf(untouched);
  EXPECT_EQ(untouched[0], "Zo\xEB");
}

TEST(OsText, AChildGetsItsArgumentsInTheSystemsCharacterSet) {
  LatinSystem latin;
  const std::string out = latin.dir / "arg";
  ASSERT_EQ(callunix_nls("/bin/sh", {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", "Zo\xC3\xAB", out}), 0);
  std::ifstream file(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "Zo\xEB");
}

}  // namespace
}  // namespace kestrune
