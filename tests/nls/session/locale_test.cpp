#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "nls/files.h"
#include "nls/nls_fixture.h"
#include "nls/segment/locale_desc.h"
#include "nls/session/collate.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "os/file.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using ::kestrune::testing::AttachedSegment;
using ::kestrune::testing::TempDir;

constexpr char FM = '\xFE', VM = '\xFD', SVM = '\xFC';

/// A home whose locales directory the build call writes.
struct LocaleHome {
  TempDir home;
  LocaleHome() {
    for (const char* d : {"/nls", "/nls/locales", "/nls/locales/install"})
      EXPECT_TRUE(os::make_directory(home.path() + d).ok());
    set_nls_home(home.path());
  }
  std::string directory() const { return home.path() + "/nls/locales/install"; }
};

int step(int& handle, int number, STR text, std::string* result = nullptr) {
  std::string ignored;
  return NLSLCBuildLocale(handle, number, text, result ? *result : ignored);
}

void write_strings(int category, std::initializer_list<STR> strings, STR name) {
  int handle = 0;
  ASSERT_EQ(step(handle, 1, std::to_string(category)), 0);
  for (const STR s : strings) ASSERT_EQ(step(handle, 2, s), 0);
  ASSERT_EQ(step(handle, 7, name), 0);
  if (category != 0) {  // an empty category 0 ends the build and writes nothing
    ASSERT_EQ(step(handle, 1, "0"), 0);
    std::string file;
    ASSERT_EQ(step(handle, 7, "__none__", &file), 0);
    EXPECT_EQ(handle, 0);
  }
}

/// Category 4 or 6 for codes 0..255 from one field per code.
void write_rows(int category, const std::function<std::string(int)>& field, STR name) {
  int handle = 0;
  ASSERT_EQ(step(handle, 1, std::to_string(category)), 0);
  ASSERT_EQ(step(handle, 3, "256"), 0);
  ASSERT_EQ(step(handle, 4, "1"), 0);
  std::string block;
  for (int code = 0; code < 256; ++code) block += (code ? std::string(1, FM) : "") + field(code);
  ASSERT_EQ(step(handle, 5, block), 0);
  ASSERT_EQ(step(handle, 7, name), 0);
  ASSERT_EQ(step(handle, 1, "0"), 0);
  ASSERT_EQ(step(handle, 7, "__none__"), 0);
}

bool upper(int c) { return c >= 'A' && c <= 'Z'; }
bool lower(int c) { return c >= 'a' && c <= 'z'; }

std::string ctype_field(int c) {
  if (upper(c)) return fmt::format("32{}{}{}{}", VM, c, VM, c + 32);
  if (lower(c)) return fmt::format("32{}{}{}{}", VM, c - 32, VM, c);
  if (c >= '0' && c <= '9') return std::to_string(0x10 | (c - '0'));
  if (c == ' ') return "128";
  if (c < 32) return "64";
  if (c == 0xE9) return fmt::format("32{}{}{}{}", VM, 0xC9, VM, 0xE9);
  return "0";
}

// Letters by their lower case; capitals carry case weight 1; e acute is e with accent 1.
std::string weight_field(int c) {
  const int base = upper(c) ? c + 32 : c == 0xE9 || c == 0xC9 ? 'e' : c;
  const int accent = c == 0xE9 || c == 0xC9 ? 1 : 0;
  return std::to_string(base << 9 | accent << 3 | (upper(c) || c == 0xC9 ? 1 : 0));
}

/// Locales TEST (accents by their last difference, case significant, ß expands to ss, "ch"
/// contracts to one letter after c) and PLAIN (accents and case ignored), both on one CTYPE and
/// one weights table; attached in a segment with NLS and locales on.
struct Locales {
  LocaleHome home;
  std::unique_ptr<locale_desc> desc;
  std::optional<AttachedSegment> segment;
  int was_on = NLSon, was_lc = NLSlcmode;

  Locales() {
    write_rows(4, ctype_field, "TEST");
    write_rows(6, weight_field, "TEST");
    const std::string ss = fmt::format("0073{}0073", SVM), ch = fmt::format("0063{}0068", SVM);
    write_strings(5, {"1", "1", "1", "1", "00DF", ss, "", ch, "0064"}, "TEST");
    write_strings(5, {"0", "0", "0", "0"}, "PLAIN");
    write_strings(2, {".", ",", "3"}, "TEST");
    write_strings(1, {fmt::format("D4/{}MTH", VM), "D2"}, "TEST");
    write_strings(0, {"TEST", "TEST", "TEST", "TEST", "TEST", "TEST"}, "TEST");
    write_strings(0, {"TEST", "TEST", "EURO", "TEST", "PLAIN", "TEST"}, "PLAIN");
    (void)NLSLCCreateLocDesc(desc);
    EXPECT_EQ(nls_load_locales(home.home.path(), *desc, false), 0);
    segment.emplace(std::vector<MapFileInfo>{}, desc.get());
    NLSon = NLSlcmode = 1;
  }
  ~Locales() {
    reset_locale_state();
    NLSon = was_on;
    NLSlcmode = was_lc;
  }
  void use(STR name) {
    int entry;
    ASSERT_EQ(NLSLCFindLocale(name, entry), 0) << name;
    ASSERT_EQ(NLSLCSetCurrentLocale(entry, -1), 0);
  }
};

TEST(LocaleBuild, BuildsRowsByCodeAndWeightsWithTheirFlag) {
  LocaleHome home;
  int handle = 0;
  ASSERT_EQ(step(handle, 1, "4"), 0);
  ASSERT_EQ(step(handle, 3, "256"), 0);
  ASSERT_EQ(step(handle, 4, "2"), 0);
  ASSERT_EQ(step(handle, 5, fmt::format("5{}{}{}{}", VM, 300, VM, 256)), 0);  // code 256 only
  ASSERT_EQ(step(handle, 7, "ROWS"), 0);
  std::string bytes;
  ASSERT_TRUE(nls_files::read_all(home.directory() + "/4.ROWS", bytes).ok());
  ASSERT_EQ(bytes.size(), 8u + 8u * 257);
  TypeRecord record;
  std::memcpy(&record, bytes.data() + 8 + 8 * 256, 8);
  EXPECT_EQ(record.klass, 5);
  EXPECT_EQ(record.upper, 300);
  std::memcpy(&record, bytes.data() + 8 + 8 * 65, 8);
  EXPECT_EQ(record.upper, 65);  // a code no row gave keeps itself as its case

  ASSERT_EQ(step(handle, 1, "6"), 0);
  ASSERT_EQ(step(handle, 3, "2"), 0);
  ASSERT_EQ(step(handle, 4, "1"), 0);
  ASSERT_EQ(step(handle, 5, fmt::format("7{}1{}9", VM, FM)), 0);
  EXPECT_EQ(step(handle, 5, fmt::format("7{}1{}1", VM, VM)), -1);
  EXPECT_EQ(step(handle, 5, fmt::format("-7{}1", VM)), -5);
  ASSERT_EQ(step(handle, 7, "W"), 0);
  ASSERT_TRUE(nls_files::read_all(home.directory() + "/6.W", bytes).ok());
  std::uint32_t first, second;
  std::memcpy(&first, bytes.data() + 8, 4);
  std::memcpy(&second, bytes.data() + 12, 4);
  EXPECT_EQ(first, 0x80000007u);
  EXPECT_EQ(second, 9u);
  std::string result;
  ASSERT_EQ(step(handle, 6, "", &result), 0);
  EXPECT_EQ(result, std::to_string(7 + static_cast<signed char>(0x80) + 9));
  ASSERT_EQ(step(handle, 1, "0"), 0);
  ASSERT_EQ(step(handle, 7, "__none__"), 0);
  EXPECT_EQ(handle, 0);
}

TEST(LocaleBuild, RefusesBadStepsAndHandles) {
  LocaleHome home;
  int handle = 0;
  EXPECT_EQ(step(handle, 1, "7"), -3);
  ASSERT_EQ(step(handle, 1, "2"), 0);
  EXPECT_EQ(step(handle, 5, "1"), -3);
  EXPECT_EQ(step(handle, 9, ""), -1);
  int unknown = 30;
  EXPECT_EQ(step(unknown, 2, "x"), -8);
  // An empty category leaves no file and names the one it removed.
  ASSERT_TRUE(nls_files::write_all(home.directory() + "/2.GONE", "old").ok());
  std::string file;
  ASSERT_EQ(step(handle, 7, "GONE", &file), 0);
  EXPECT_EQ(file, "2.GONE");
  EXPECT_FALSE(nls_files::exists(home.directory() + "/2.GONE"));
  ASSERT_EQ(step(handle, 1, "0"), 0);
  ASSERT_EQ(step(handle, 7, "X"), 0);
  EXPECT_EQ(handle, 0);
  // All build slots taken: the next build has no room.
  std::vector<int> handles(31, 0);
  for (int& h : handles) ASSERT_EQ(step(h, 1, "1"), 0);
  int extra = 0;
  EXPECT_EQ(step(extra, 1, "1"), -5);
  for (int& h : handles) {
    ASSERT_EQ(step(h, 1, "0"), 0);
    ASSERT_EQ(step(h, 7, "__none__"), 0);
  }
}

TEST(LocaleFiles, BinInfoGivesTheSourcesOfAMainFileOnly) {
  Locales l;
  std::string info;
  write_strings(0, {"A", "B", "C", "D", "E", "F", "G"}, "SEVEN");
  ASSERT_EQ(NLSLCBinInfo(l.home.directory(), "SEVEN", info), 0);
  EXPECT_EQ(info, fmt::format("A{0}B{0}C{0}D{0}E{0}F", FM));
  EXPECT_EQ(NLSLCBinInfo(l.home.directory(), "4.TEST", info), -10);
  EXPECT_EQ(NLSLCBinInfo(l.home.directory(), "TEST", info), -10);  // only six strings
}

TEST(LocaleFiles, LoadSharedAndDefaultedCategories) {
  Locales l;
  const locale_desc& d = *l.desc;
  ASSERT_EQ(d.locales.size(), 4u);
  EXPECT_EQ(d.text(d.locales[0].name), "OFF");
  EXPECT_EQ(d.text(d.locales[1].name), "DEFAULT");
  const LocaleEntry &plain = d.locales[2], &test = d.locales[3];
  EXPECT_EQ(d.text(plain.name), "PLAIN");
  // PLAIN was loaded first and read 4.TEST; TEST shares it.
  EXPECT_EQ(test.slot[4].offset, plain.slot[4].offset);
  EXPECT_EQ(plain.slot[4].count, 256);
  // 3.EURO does not exist: DEFAULT's (empty) category, marked as defaulted.
  EXPECT_EQ(plain.slot[3].defaulted, 1);
  EXPECT_EQ(test.slot[2].type, CategoryType::strings);
  EXPECT_EQ(test.slot[2].count, 3);
}

TEST(LocaleFiles, ADamagedCategoryFileIsNamedAndDefaulted) {
  LocaleHome home;
  write_strings(0, {"BAD", "BAD", "BAD", "BAD", "BAD", "BAD"}, "BAD");
  std::string bogus(8, '\0');
  const std::int32_t header[2] = {257, 1000};
  std::memcpy(bogus.data(), header, 8);
  ASSERT_TRUE(nls_files::write_all(home.directory() + "/2.BAD", bogus).ok());
  ASSERT_TRUE(nls_files::write_all(home.directory() + "/WORSE", "\x01\x01\x00").ok());
  std::unique_ptr<locale_desc> desc;
  (void)NLSLCCreateLocDesc(desc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_load_locales(home.home.path(), *desc, false), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(home.directory() + "/2.BAD"), std::string::npos);
  EXPECT_NE(said.find(home.directory() + "/WORSE"), std::string::npos);
  ASSERT_EQ(desc->locales.size(), 3u);
  EXPECT_EQ(desc->locales[2].slot[2].defaulted, 1);
}

// A directory among the locale files holds no locale: it is passed over, and the locales beside
// it load, so that it does not keep every process of the installation from starting.
TEST(LocaleFiles, ADirectoryAmongTheLocaleFilesIsPassedOver) {
  LocaleHome home;
  write_strings(0, {"GOOD", "GOOD", "GOOD", "GOOD", "GOOD", "GOOD"}, "GOOD");
  ASSERT_TRUE(os::make_directory(home.directory() + "/SAVED").ok());
  std::unique_ptr<locale_desc> desc;
  (void)NLSLCCreateLocDesc(desc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nls_load_locales(home.home.path(), *desc, false), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(desc->locales.size(), 3u);
  EXPECT_EQ(desc->text(desc->locales[2].name), "GOOD");
}

// Whichever file call of the write fails, the locale file it replaces stays whole and nothing
// else is left in the directory.
TEST(LocaleFiles, AFailedWriteKeepsTheFileItWouldReplace) {
  LocaleHome home;
  write_strings(0, {"OLD", "OLD", "OLD", "OLD", "OLD", "OLD"}, "KEEP");
  std::string old;
  ASSERT_TRUE(nls_files::read_all(home.directory() + "/KEEP", old).ok());
  for (int nth = 1; nth <= 6; ++nth) {
    int handle = 0;
    ASSERT_EQ(step(handle, 1, "0"), 0);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(step(handle, 2, "NEWER"), 0);
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    std::string file;
    const int status = step(handle, 7, "KEEP", &file);
    os::disarm_fault();
    std::string now;
    ASSERT_TRUE(nls_files::read_all(home.directory() + "/KEEP", now).ok()) << nth;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.directory()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"KEEP"}) << nth;
    if (status == 0) {
      EXPECT_NE(now, old) << nth;
      ASSERT_NO_FATAL_FAILURE(write_strings(0, {"OLD", "OLD", "OLD", "OLD", "OLD", "OLD"}, "KEEP"));
    } else {
      EXPECT_EQ(status, ENOSPC) << nth;
      EXPECT_EQ(now, old) << nth;
      end_locale_build(handle);
    }
  }
}

TEST(LocaleSelection, SetsSavesAndRestoresByName) {
  Locales l;
  EXPECT_EQ(NLSLCSetLocale(-1, fmt::format("TEST{0}TEST{0}TEST{0}TEST", FM)), -7);
  EXPECT_EQ(NLSLCSetLocale(-1, fmt::format("A{0}B{0}C{0}D{0}E{0}F", FM)), -5);
  EXPECT_EQ(NLSLCSetLocale(-1, "NOPE"), -2);
  ASSERT_EQ(NLSLCSetLocale(-1, "TEST"), 0);
  ASSERT_EQ(NLSLCSavedLocale(-3), 0);
  ASSERT_EQ(NLSLCSetLocale(5, "PLAIN"), 0);
  std::string names, saved;
  ASSERT_EQ(NLSLCcategory_names(-1, names), 0);
  EXPECT_EQ(names, fmt::format("TEST{0}TEST{0}TEST{0}TEST{0}PLAIN", FM));
  ASSERT_EQ(NLSLCcategory_names(-2, saved), 0);
  EXPECT_EQ(saved, fmt::format("TEST{0}TEST{0}TEST{0}TEST{0}TEST", FM));
  // Collating with PLAIN's settings takes PLAIN's weights too.
  EXPECT_EQ(NLSLCGlobal.current[6].offset, l.desc->locales[2].slot[6].offset);
  ASSERT_EQ(NLSLCSavedLocale(-2), 0);
  ASSERT_EQ(NLSLCcategory_names(-1, names), 0);
  EXPECT_EQ(names, saved);
  EXPECT_EQ(NLSLCSetLocale(9, "TEST"), -4);
  STR decimal;
  ASSERT_EQ(NLSLCCategoryString(2, 2, decimal), 0);
  EXPECT_EQ(decimal, ".");
  EXPECT_EQ(NLSLCCategoryString(2, 5, decimal), -4);
  EXPECT_EQ(NLSLCCategoryString(4, 2, decimal), -3);
  EXPECT_EQ(NLSLCGlobal.conventions.numeric.number, 3);
  NLSlcmode = 0;
  EXPECT_EQ(NLSLCSetLocale(-1, "TEST"), -1);
}

TEST(LocaleSelection, ListsAndDescribesLocales) {
  Locales l;
  std::string list;
  ASSERT_EQ(NLSLCListLocales(list), 0);
  EXPECT_EQ(list.substr(0, 6), "PLAIN\xFD");
  EXPECT_NE(list.find(fmt::format("{}TEST{}", FM, VM)), std::string::npos);
  l.use("TEST");
  std::string info;
  ASSERT_EQ(NLSLCLocaleInfo(2, info), 0);
  EXPECT_EQ(info, fmt::format("PLAIN{0}.{0},{0}3", FM));  // TEST shares the file PLAIN loaded
  ASSERT_EQ(NLSLCLocaleInfo(4, info), 0);
  EXPECT_NE(info.find(fmt::format("{}65{}32{}65{}97{}", FM, VM, VM, VM, VM)), std::string::npos);
  EXPECT_NE(info.find(fmt::format("{}48{}16{}", FM, VM, VM)), std::string::npos);
  EXPECT_EQ(NLSLCLocaleInfo(7, info), -3);
}

TEST(LocaleSelection, WithOnlyOffAndDefaultTheListIsEmpty) {
  LocaleHome home;
  std::unique_ptr<locale_desc> desc;
  (void)NLSLCCreateLocDesc(desc);
  ASSERT_EQ(nls_load_locales(home.home.path(), *desc, false), 0);
  AttachedSegment segment({}, desc.get());
  const int was = NLSlcmode;
  NLSlcmode = 1;
  std::string list = "x";
  EXPECT_EQ(NLSLCListLocales(list), 0);
  EXPECT_EQ(list, "");
  NLSlcmode = was;
}

TEST(Collation, WeighsByLevelsExpansionsAndContractions) {
  Locales l;
  l.use("TEST");
  ASSERT_TRUE(locale_collation_active());
  EXPECT_LT(NLSSTRcmp("abc", "abd", 0), 0);
  EXPECT_LT(NLSSTRcmp("abc", "Abc", 0), 0);      // same letters: lower case first
  EXPECT_GT(NLSSTRcmp("B", "a", 0), 0);          // letters before case
  EXPECT_EQ(NLSSTRcmp("\xC3\x9F", "ss", 0), 0);  // ß weighs as s s
  EXPECT_GT(NLSSTRcmp("cha", "cz", 0), 0);       // "ch" is one letter, weighed as d
  EXPECT_LT(NLSSTRcmp("cz", "da", 0), 0);
  // Accents: the last difference decides.
  EXPECT_EQ(NLSSTRcmp("\xC3\xA9"
                      "e",
                      "e\xC3\xA9", 0),
            -1);
  EXPECT_EQ(NLSSTRcmp("e\xC3\xA9",
                      "\xC3\xA9"
                      "e",
                      0),
            1);
  EXPECT_EQ(NLSSTRcmp("abc", "abcd", 0), -1);
  EXPECT_EQ(NLSSTRcmp("abcx", "abcy", 3), 0);
  l.use("PLAIN");
  EXPECT_EQ(NLSSTRcmp("Hello", "hELLO", 0), 0);  // case and accents ignored
  EXPECT_EQ(NLScollate("AB\xFE"
                       "C",
                       "ab\xFE"
                       "D",
                       0, false, true),
            0);  // stops at the field mark
  EXPECT_EQ(NLScollate("ab", "ab\xFE", 0, false, true), -1);
  EXPECT_EQ(NLScollate("ab", "Ac", 0, false, false), 1);
}

TEST(Collation, CollatesNumbersByValueInNumericMode) {
  Locales l;
  l.use("TEST");
  const struct {
    STR left, right;
    int result;
  } cases[] = {{"A10", "A9", 1}, {"-5", "3", -1}, {"-10", "-9", -1},
               {"007", "7", 0},  {"+3", "3", 0},  {"a1", "ab", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(NLScollate(c.left, c.right, 0, true, true), c.result) << c.left << " " << c.right;
}

TEST(Collation, WithoutLocalesComparesEveryByte) {
  const int was = NLSlcmode;
  NLSlcmode = 0;
  EXPECT_LT(NLSSTRcmp(STR("a\0b", 3), STR("a\0c", 3), 0), 0);
  EXPECT_GT(NLSSTRcmp(STR("a\0", 2), STR("a", 1), 0), 0);
  EXPECT_EQ(NLSSTRcmp(STR("a\0b", 3), STR("a\0b", 3), 0), 0);
  EXPECT_GT(NLSSTRcmp("\xC3\xA9", "z", 0), 0);  // bytes compare unsigned
  EXPECT_EQ(NLSSTRcmp("", "ab", 0), -2);
  NLSlcmode = was;
}

TEST(CaseAndClasses, FollowTheCharacterTypes) {
  Locales l;
  l.use("TEST");
  std::string out = "unchanged";
  ASSERT_EQ(NLSLCStrToUpper("abc \xC3\xA9!", out), 0);
  EXPECT_EQ(out, "ABC \xC3\x89!");
  ASSERT_EQ(NLSLCStrToLower("ABC", out), 0);
  EXPECT_EQ(out, "abc");
  out = "unchanged";
  EXPECT_EQ(NLSLCStrToUpper("a\xF0\x9F\x98\x80", out), -8);
  EXPECT_EQ(out, "unchanged");
  std::string one;
  ASSERT_EQ(NLSLCMapCharUTF("a", &one), 0);
  ASSERT_EQ(NLSLCMapCharUTF("B", &one), 0);
  EXPECT_EQ(one, "Ab");
  EXPECT_EQ(NLSLCMapCharIn("\xA9", nullptr), -8);
  EXPECT_EQ(NLSLCIsAlphabetic("q"), 1);
  EXPECT_EQ(NLSLCIsAlphabetic("1"), 0);
  EXPECT_EQ(NLSLCIsNumeric("7"), 1);
  EXPECT_EQ(NLSLCIsSpace(" "), 1);
  EXPECT_EQ(NLSLCIsClassBit6("\x01"), 0);
  EXPECT_EQ(NLSLCIsClassBit6("x"), 1);
  int value;
  ASSERT_EQ(NLSLCDigitValue("7", value), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(NLSLCDigitValue("x", value), -9);
  const struct {
    STR character;
    int status;
    std::int32_t weight, klass;
  } words[] = {
      {"A", 0, 'a' << 9 | 1, 32},          {"\xC3\xA9", 0, 'e' << 9 | 1 << 3, 32}, {"7", 0, '7' << 9, 0x17},
      {"\xE4\xB8\xAD", 0, 0x4E2D << 9, 0},  // beyond the tables: its code point, no class
      {"\xF0\x9F\x98\x80", -8, -1, -1},
  };
  for (const auto& w : words) {
    std::int32_t weight = -1, klass = -1;
    EXPECT_EQ(NLSLCCharWeight(w.character, weight), w.status) << w.character;
    EXPECT_EQ(NLSLCCharClass(w.character, klass), w.status) << w.character;
    EXPECT_EQ(weight, w.weight) << w.character;
    EXPECT_EQ(klass, w.klass) << w.character;
  }
}

TEST(CategoryStrings, GiveAStringOrOneOfItsValues) {
  Locales l;
  l.use("TEST");
  STR out;
  ASSERT_EQ(NLSLCCategoryString(1, 2, out), 0);
  EXPECT_EQ(out, fmt::format("D4/{}MTH", VM));
  const struct {
    int category, n, v, status;
    STR value;
  } cases[] = {{1, 2, 1, 0, "D4/"}, {1, 2, 2, 0, "MTH"}, {1, 3, 1, 0, "D2"},
               {1, 2, 3, -4, ""},   {1, 2, 0, -4, ""},   {1, 4, 1, -4, ""},
               {1, 1, 1, -4, ""},   {4, 2, 1, -3, ""},   {8, 2, 1, -3, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(NLSLCCategoryValue(c.category, c.n, c.v, out), c.status)
        << c.category << " " << c.n << " " << c.v;
    EXPECT_EQ(out, c.value) << c.category << " " << c.n << " " << c.v;
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

class ClientLocales final : public ClientTables {
 public:
  bool exists(STR table) const override { return table == "nls/locales/CLIENT.LCS"; }
  bool read(STR, STR key, std::string& record) const override {
    if (key == "WINCLIENT")
      record = "WINCLIENT\xFEPLAIN";
    else if (key == "JAVA:DEFAULT")
      record = "JAVA:DEFAULT\xFETEST";
    else
      return false;
    return true;
  }
};

TEST(ClientLocaleNames, TranslateThroughTheClientTable) {
  Locales l;
  const ClientLocales tables;
  set_client_tables(&tables);
  int defaulted = 7;
  ASSERT_EQ(NLSsetsrvlc(-1, "WINCLIENT", &defaulted), 0);
  EXPECT_EQ(defaulted, 0);
  std::string names;
  ASSERT_EQ(NLSgetsrvlc(-1, names), 0);
  EXPECT_EQ(names, fmt::format("PLAIN{0}PLAIN{0}PLAIN{0}PLAIN{0}PLAIN", FM));
  ASSERT_EQ(NLSsetsrvlc(2, "JAVA:1.8", &defaulted), 0);
  EXPECT_EQ(defaulted, 1);
  ASSERT_EQ(NLSgetsrvlc(2, names), 0);
  EXPECT_EQ(names, "TEST");
  EXPECT_EQ(NLSsetsrvlc(-1, "NOBODY", &defaulted), -2);
  EXPECT_EQ(NLSsetsrvlc(-1, fmt::format("TEST{0}TEST", FM), &defaulted), -7);
  EXPECT_EQ(NLSsetsrvlc(8, "TEST", &defaulted), -3);
  set_client_tables(nullptr);
}

}  // namespace
}  // namespace kestrune
