#include "host/seams/seams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/memory/heap.h"
#include "base/messages/catalogue.h"
#include "base/process/message_source.h"
#include "base/process/process_hooks.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "base/values/decimal.h"
#include "conv/codes/conversion.h"
#include "conv/dates.h"
#include "conv/settings.h"
#include "host/life/init.h"
#include "nls/map.h"
#include "nls/segment/locale_desc.h"
#include "nls/session/collate.h"
#include "nls/session/hooks.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "platform/config.h"
#include "platform/fixture.h"
#include "platform/segments/process_segment.h"
#include "platform/session/children.h"
#include "sqlapi/calls/call_output.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string zeadmin() { return (fs::read_symlink("/proc/self/exe").parent_path() / "zeadmin").string(); }

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An installation as `zeadmin init` makes it, with national language support and locales on.
class Installed : public testing::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    fs::remove_all(home_);
    const std::string command = zeadmin() + " init " + home_ + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ConfigRecord config;
    ASSERT_EQ(config_file_read(config, home_ + "/.zeconfig"), ConfigRead::ok);
    config.nls_on = 1;
    config.nls_locale_mode = 1;
    ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
    testing::use_home(home_);
    ::unsetenv("KESTRUNE_PROCESS_GROUP");
    ::unsetenv("KESTRUNE_PARENT_PROCESS");
    ::unsetenv("KESTRUNE_CONTROLLING_TERM");
    ::unsetenv("ZENLSOFF");
    ::unsetenv("ZENLSLCOFF");
  }

  // Runs `check` in an engine process of the installation; its result is the process's exit code.
  int in_engine(const std::function<int()>& check) {
    return testing::wait_child(testing::run_child([&] {
      init(0);
      fin(-check());
      return 99;
    }));
  }
};

TEST_F(Installed, TextIsUtf8AndComparesByTheLocale) {
  EXPECT_EQ(in_engine([] {
              if (!settings().nls_on || text_locale() == nullptr || current_pattern_locale() == nullptr)
                return 1;
              if (current_collation() != &locale_collation() || !current_collation()->active()) return 2;
              // By bytes "B" (0x42) comes before "a" (0x61); the locale puts a before b.
              if (comp("a", "B", Justify::left) != -1 || STRcmp("a", "B") >= 0) return 3;
              if (character_length("\xC3\xA9x", 0) != 2) return 4;  // é is one character
              std::string word = "abc";
              if (!text_locale()->change_case(word, CaseDirection::upper) || word != "ABC") return 5;
              if (!match_pattern("\xC3\xA9t\xC3\xA9", "3A")) return 6;  // été: three letters
              return 0;
            }),
            0);
}

// A character that the locale's case tables cannot take (four bytes) stays as it is, and the
// characters around it still change case.
TEST_F(Installed, CaseChangesAroundACharacterBeyondTheLocale) {
  EXPECT_EQ(in_engine([] {
              std::string word = "x\xF0\x9F\x98\x80\xC3\xA9";  // x, an emoji, é
              ltu(word);
              if (word != "X\xF0\x9F\x98\x80\xC3\x89") return 1;
              str_fold_case(word);
              if (word != "x\xF0\x9F\x98\x80\xC3\xA9") return 2;
              return 0;
            }),
            0);
}

// The client tables of the installation translate a client's name into a map and a locale, a
// versioned name falling back to its client's ":DEFAULT" record; a name they do not list is a
// map or locale name itself.
TEST_F(Installed, ClientNamesAreLookedUpInTheInstallationsClientTables) {
  for (const char* table : {"/nls/maps/CLIENT.MAPS", "/nls/locales/CLIENT.LCS"})
    ASSERT_TRUE(fs::create_directory(home_ + table));
  std::ofstream(home_ + "/nls/maps/CLIENT.MAPS/WINCLIENT") << "WINCLIENT\xFE"
                                                           << "UNICODE";
  // The records of directory files: "JAVA:DEFAULT" has its colon escaped in the file's name.
  std::ofstream(home_ + "/nls/maps/CLIENT.MAPS/JAVA%CDEFAULT") << "JAVA\xFE"
                                                               << "UTF8";
  std::ofstream(home_ + "/nls/locales/CLIENT.LCS/JAVA%CDEFAULT") << "JAVA\xFE"
                                                                 << "DEFAULT";
  EXPECT_EQ(in_engine([] {
              int defaulted = -1;
              std::string name = "WINCLIENT";
              if (NLSsetsrvmap(name, nullptr, &defaulted) != 0 || name != "UNICODE" || defaulted != 0)
                return 1;
              MapPair unicode;
              if (NLSfindmap("UNICODE", unicode) != 0 || NLSsrv_opmap != unicode.output) return 2;
              name = "JAVA:1.4";
              if (NLSsetsrvmap(name, nullptr, &defaulted) != 0 || name != "UTF8" || defaulted != 1) return 3;
              name = "UTF8";
              if (NLSsetsrvmap(name, nullptr, &defaulted) != 0 || name != "UTF8" || defaulted != 0) return 4;
              name = "NOBODY";
              if (NLSsetsrvmap(name, nullptr, &defaulted) != -2) return 5;
              if (NLSsetsrvlc(-1, "JAVA:1.4", &defaulted) != 0 || defaulted != 1) return 6;
              std::string names;
              if (NLSLCcategory_names(-1, names) != 0 || names !=
                                                             "DEFAULT\xFE"
                                                             "DEFAULT\xFE"
                                                             "DEFAULT\xFE"
                                                             "DEFAULT\xFE"
                                                             "DEFAULT")
                return 7;
              if (NLSsetsrvlc(3, "NOBODY:1", &defaulted) != -2) return 8;
              return 0;
            }),
            0);
}

// Writes one category of strings of a locale into the installation's locale files.
void write_locale_strings(int category, std::initializer_list<STR> strings, STR name) {
  int handle = 0;
  std::string result;
  ASSERT_EQ(NLSLCBuildLocale(handle, 1, std::to_string(category), result), 0);
  for (const STR text : strings) ASSERT_EQ(NLSLCBuildLocale(handle, 2, text, result), 0);
  ASSERT_EQ(NLSLCBuildLocale(handle, 7, name, result), 0);
  end_locale_build(handle);
}

// A NUMERIC category made current while the process runs reaches the conversions, and leaves
// them again when the saved locale comes back.
TEST_F(Installed, ANumericCategoryChosenAtRunTimeReachesTheConversions) {
  set_nls_home(home_);
  write_locale_strings(2, {",", ".", "3"}, "COMMA");
  write_locale_strings(0, {"DEFAULT", "COMMA", "DEFAULT", "DEFAULT", "DEFAULT", "DEFAULT"}, "COMMA");
  nls_segment_remove(home_);
  EXPECT_EQ(in_engine([] {
              if (conversion_point() != ".") return 1;
              if (NLSLCSavedLocale(-3) != 0 || NLSLCSetLocale(2, "COMMA") != 0) return 2;
              if (conversion_point() != ",") return 3;
              if (oconv("123456", "MD2").text != "1234,56") return 4;
              if (NLSLCSavedLocale(-2) != 0 || conversion_point() != ".") return 5;
              return 0;
            }),
            0);
}

TEST_F(Installed, WithNlsSwitchedOffTextStaysBytes) {
  ::setenv("ZENLSOFF", "1", 1);
  EXPECT_EQ(in_engine([] {
              if (settings().nls_on || text_locale() != nullptr || current_pattern_locale() != nullptr)
                return 1;
              if (STRcmp("a", "B") <= 0 || character_length("\xC3\xA9x", 0) != 1) return 2;
              return 0;
            }),
            0);
  ::unsetenv("ZENLSOFF");
}

TEST_F(Installed, TheClockAndDoIconvUseTheConversions) {
  EXPECT_EQ(in_engine([] {
              if (current_date_time_text() == nullptr) return 1;
              // The built-in form has no slash; the conversions follow the default date format.
              if (!date_code_parse("D4/")) return 2;
              if (timedate().find('/') == std::string::npos) return 3;
              const std::optional<std::string> whole = do_iconv("12");
              if (!whole || *whole != "12") return 4;
              return 0;
            }),
            0);
}

// Run by a child that the test below starts: a second engine process of the parent's job.
TEST(EngineChildOfTheJob, TakesThePrecisionAndHeapOfTheJob) {
  const char* offset = ::getenv("KESTRUNE_TEST_HEAP_OFFSET");
  if (!offset) GTEST_SKIP() << "only as a child of the test below";
  init(0);
  const auto* text = static_cast<const char*>(segment_heap_block(std::strtoull(offset, nullptr, 10)));
  const bool ok = settings().precision == 7 && text && std::string_view(text) == "from the parent";
  fin(ok ? 0 : -1);
}

TEST_F(Installed, TheSegmentHeapAndPrecisionComeFromTheProcessSegment) {
  EXPECT_EQ(
      in_engine([] {
        if (!Pshmseg || process_heap() == nullptr) return 1;
        auto* block = static_cast<char*>(Pmalloc(100));
        if (!block) return 2;
        std::strcpy(block, "from the parent");
        Pshmseg->numeric_precision = 7;
        ::setenv("KESTRUNE_TEST_HEAP_OFFSET", std::to_string(segment_heap_offset(block)).c_str(), 1);
        const int child = few("/proc/self/exe", {"test_host", "--gtest_filter=EngineChildOfTheJob.*"}, 0);
        Pfree(block);
        return child == 0 ? 0 : 3;
      }),
      0);
}

// A call of the in-process SQL layer that meets a full segment heap gets no memory and goes on;
// outside such a call the same request is a fatal error.
TEST_F(Installed, AFullSegmentHeapIsQuietOnlyInsideAnSqlCall) {
  EXPECT_EQ(in_engine([] {
              if (!Pshmseg) return 1;
              const CallOutput call;
              return Pmalloc(std::size_t{1} << 40) == nullptr ? 0 : 3;
            }),
            0);
  EXPECT_NE(in_engine([] {
              if (Pshmseg) {
                const CallOutput call;
              }
              if (!Pshmseg || Pshmseg->sql_depth.load() != 0) return 0;
              (void)Pmalloc(std::size_t{1} << 40);
              return 0;  // not reached: the process ends with the fatal error
            }),
            0);
}

TEST_F(Installed, TheProcessHooksSeeTheSegmentTheNlsMarkAndTheStatusArea) {
  EXPECT_EQ(in_engine([] {
              ProcessHooks& hooks = process_hooks();
              if (hooks.status_request_area() == nullptr) return 1;
              if (hooks.transaction_active()) return 2;
              if (&hooks.print_flags() != &Pshmseg->print_flags) return 5;
              NLSflags |= in_hook_bit;
              if (!hooks.in_nls_hook()) return 3;
              hooks.leave_nls_hook();
              if (hooks.in_nls_hook() || (NLSflags & in_hook_bit) != 0) return 4;
              return 0;
            }),
            0);
}

TEST_F(Installed, AMessageDirectivesMaskIsAFormat) {
  EXPECT_EQ(in_engine([] {
              const MessageArg args[] = {MessageArg(42), MessageArg(7), MessageArg("ab"), MessageArg(5)};
              const std::string text = expand_message("[%(R2)I][%(R#5)I][%(L#4)S][%(Q9)I]", args);
              return text == "[42.00][    7][ab  ][5]" ? 0 : 1;
            }),
            0);
}

TEST_F(Installed, MessagesComeFromTheInstallationsCatalogue) {
  std::ofstream(home_ + "/SYS.MESSAGE.tsv", std::ios::app) << "999998\tThe installation's own text\\xFE\n";
  EXPECT_EQ(in_engine([] {
              const std::optional<std::string> text = message_source().read(999998);
              return text && *text == "The installation's own text\xFE" ? 0 : 1;
            }),
            0);
}

TEST_F(Installed, FinTakesTheSeamsBack) {
  EXPECT_EQ(testing::wait_child(testing::run_child([] {
              init(2);
              try {
                fin(0);
              } catch (const FinUnwind&) {
              }
              if (current_collation() || text_locale() || process_heap() || current_date_time_text())
                return 1;
              return settings().nls_on ? 2 : 0;
            })),
            0);
}

TEST_F(Installed, AFaultIsReportedOnceAndEndsTheProcessWithFailure) {
  const std::string report = home_ + "/fault.out";
  const int code = testing::wait_child(testing::run_child([&] {
    init(0);
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::raise(SIGSEGV);
    return 0;
  }));
  EXPECT_NE(code, 0);
  EXPECT_LT(code, 128) << "the engine's handler ended it, not the signal";
  const std::string text = read_all(report);
  EXPECT_NE(text.find("ended abnormally"), std::string::npos) << text;
  EXPECT_EQ(text.find("ended abnormally"), text.rfind("ended abnormally")) << text;
}

}  // namespace
}  // namespace kestrune
