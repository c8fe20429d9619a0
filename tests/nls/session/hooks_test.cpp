#include <gtest/gtest.h>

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

TEST(HookModules, ALocaleNamingAModuleWithoutAMapCannotBeSelected) {
  ::kestrune::testing::TempDir home;
  for (const char* d : {"/nls", "/nls/locales", "/nls/locales/install"})
    ASSERT_TRUE(os::make_directory(home.path() + d).ok());
  set_nls_home(home.path());
  for (const auto& [name, module] : {std::pair<STR, STR>{"HOOKED", "CASES"}, {"PLAIN", ""}}) {
    int handle = 0;
    std::string result;
    ASSERT_EQ(NLSLCBuildLocale(handle, 1, "0", result), 0);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(NLSLCBuildLocale(handle, 2, "DEFAULT", result), 0);
    ASSERT_EQ(NLSLCBuildLocale(handle, 2, module, result), 0);
    ASSERT_EQ(NLSLCBuildLocale(handle, 2, "", result), 0);
    ASSERT_EQ(NLSLCBuildLocale(handle, 7, name, result), 0);
  }
  std::unique_ptr<locale_desc> desc;
  (void)NLSLCCreateLocDesc(desc);
  ASSERT_EQ(nls_load_locales(home.path(), *desc, false), 0);
  ::kestrune::testing::AttachedSegment segment({}, desc.get());
  const int was = NLSlcmode;
  NLSlcmode = 1;
  Lookup lookup;
  EXPECT_EQ(NLSLCSetLocale(-1, "HOOKED"), -14);
  EXPECT_EQ(NLShook_present, 0u);
  EXPECT_EQ(NLSLCSetLocale(-1, "PLAIN"), 0);  // an empty module name loads nothing
  reset_locale_state();
  NLSlcmode = was;
}

}  // namespace
}  // namespace kestrune
