#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "nls/nls_fixture.h"
#include "nls/session/hooks.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

int upper_ascii(HookText text, std::string& result, int mode) {
  result.assign(text.text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return mode;  // the test passes the code it wants back
}

int trim_nothing(HookText text, std::string& result, int) {
  result.assign(text.text);
  return -1;
}

void init_case_and_trim() {
  NLSHKHookTable.case_conversion = upper_ascii;
  NLSHKHookTable.trim = trim_nothing;
}

void* lookup(STR name) {
  if (name == "ih_init_CASES") return reinterpret_cast<void*>(init_case_and_trim);
  return nullptr;
}

struct Lookup {
  Lookup() { set_function_lookup(lookup); }
  ~Lookup() {
    set_function_lookup(nullptr);
    NLShook_present = 0;
  }
};

TEST(HookModules, LoadThroughTheLookupAndMarkTheFilledSlots) {
  Lookup lookup;
  EXPECT_EQ(NLShook_load("CASES", "UTF8"), 0);
  EXPECT_EQ(NLShook_present, 0x101u);
  EXPECT_TRUE(hook_present(HookSlot::trim));
  EXPECT_EQ(NLShook_load("CASES", "NO-SUCH-MAP"), -15);
  EXPECT_EQ(NLShook_present, 0u);
  EXPECT_EQ(NLShook_load("OTHER", "UTF8"), -13);
  set_function_lookup(nullptr);
  EXPECT_EQ(NLShook_load("CASES", "UTF8"), -16);
}

TEST(HookModules, TextWrappersMapBackAnAnswerAndKeepTheTextOtherwise) {
  Lookup lookup;
  ASSERT_EQ(NLShook_load("CASES", "UTF8"), 0);
  int code = 99;
  EXPECT_EQ(NLShook_case("ab\xFE"
                         "c",
                         1, code),
            "AB\xFE"
            "C");  // through the hook's set and back
  EXPECT_EQ(code, 1);
  EXPECT_EQ(NLShook_case("ab", 7, code), "ab");  // an error code: the caller's text stands
  EXPECT_EQ(code, 7);
  EXPECT_EQ(NLShook_trim("  x ", 0, code), "  x ");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(NLSflags & in_hook_bit, 0u);
}

/// Locales whose category 0 names the six sources DEFAULT and then `extra` strings (a hook
/// module and its map), attached in a segment with locales on.
class HookLocales {
 public:
  explicit HookLocales(std::initializer_list<std::pair<STR, std::vector<STR>>> locales) {
    for (const char* d : {"/nls", "/nls/locales", "/nls/locales/install"})
      EXPECT_TRUE(os::make_directory(home_.path() + d).ok());
    set_nls_home(home_.path());
    for (const auto& [name, extra] : locales) {
      int handle = 0;
      std::string result;
      EXPECT_EQ(NLSLCBuildLocale(handle, 1, "0", result), 0);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(NLSLCBuildLocale(handle, 2, "DEFAULT", result), 0);
      for (const STR s : extra) EXPECT_EQ(NLSLCBuildLocale(handle, 2, s, result), 0);
      EXPECT_EQ(NLSLCBuildLocale(handle, 7, name, result), 0);
    }
    (void)NLSLCCreateLocDesc(desc_);
    EXPECT_EQ(nls_load_locales(home_.path(), *desc_, false), 0);
    segment_.emplace(std::vector<MapFileInfo>{}, desc_.get());
    NLSlcmode = 1;
  }
  ~HookLocales() {
    reset_locale_state();
    NLSlcmode = was_;
  }

 private:
  ::kestrune::testing::TempDir home_;
  std::unique_ptr<locale_desc> desc_;
  std::optional<::kestrune::testing::AttachedSegment> segment_;
  int was_ = NLSlcmode;
};

TEST(HookModules, ALocaleNamingAModuleWithoutAMapCannotBeSelected) {
  const HookLocales locales{{"HOOKED", {"CASES", ""}}, {"PLAIN", {"", ""}}};
  Lookup lookup;
  EXPECT_EQ(NLSLCSetLocale(-1, "HOOKED"), -14);
  EXPECT_EQ(NLShook_present, 0u);
  EXPECT_EQ(NLSLCSetLocale(-1, "PLAIN"), 0);  // an empty module name loads nothing
}

// A hook module belongs to the locale that names it: once a locale without one is current, or
// one whose module cannot be loaded, no hook of the locale before answers for it.
TEST(HookModules, ALocaleWithoutAModuleLeavesNoHookOfTheOneBefore) {
  const HookLocales locales{{"CASED", {"CASES", "UTF8"}},
                            {"EMPTY", {"", ""}},
                            {"SOURCES", {}},
                            {"UNMAPPED", {"CASES", ""}},
                            {"NO-MAP", {"CASES", "NO-SUCH-MAP"}}};
  Lookup lookup;
  const struct {
    STR name;
    int status;
  } cases[] = {{"EMPTY", 0}, {"SOURCES", 0}, {"UNMAPPED", -14}, {"NO-MAP", -15}};
  for (const auto& c : cases) {
    ASSERT_EQ(NLSLCSetLocale(-1, "CASED"), 0);
    ASSERT_EQ(NLShook_present, 0x101u);
    EXPECT_EQ(NLSLCSetLocale(-1, c.name), c.status) << c.name;
    EXPECT_EQ(NLShook_present, 0u) << c.name;
    EXPECT_FALSE(hook_present(HookSlot::case_conversion)) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
