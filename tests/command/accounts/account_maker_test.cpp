#include "command/accounts/account_maker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "file/access/accounts.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "os/fault.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "support/file_checker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::TempDir;

std::string field(STR record, int number) { return dyn_extract(record, number, 0, 0); }

const VocabularyRecord* find_record(const VocabularyFlavour& flavour, STR id) {
  for (const VocabularyRecord& record : flavour.records)
    if (record.id == id) return &record;
  return nullptr;
}

std::optional<int> keyword_number(const VocabularyFlavour& flavour, STR word) {
  const VocabularyRecord* record = find_record(flavour, word);
  if (!record || !record->record.starts_with("K")) return std::nullopt;
  return std::stoi(field(record->record, 2));
}

// The flavour an account attaches with is the one its template was made for: RELLEVEL's field 4
// is a keyword of that template whose number names the flavour.
TEST(Vocabulary, EachTemplateNamesItsOwnFlavourInRelLevel) {
  std::set<std::string> names;
  for (const VocabularyFlavour& flavour : vocabulary_flavours()) {
    names.insert(std::string(flavour.name));
    const VocabularyRecord* level = find_record(flavour, "RELLEVEL");
    ASSERT_NE(level, nullptr) << flavour.name;
    EXPECT_EQ(level->record[0], 'X');
    const std::string word = field(level->record, 4);
    const int number = word.empty() ? 0 : keyword_number(flavour, word).value_or(-1);
    EXPECT_EQ(flavour_of_keyword(number), flavour.flavour) << flavour.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"NEWACC", "INFORMATION", "PICK", "REALITY", "IN2", "PIOPEN"}));
  EXPECT_EQ(find_vocabulary_flavour("ideal"), &vocabulary_flavours()[0]);
  EXPECT_EQ(find_vocabulary_flavour("PI/Open")->flavour, flavour::piopen);
  EXPECT_EQ(find_vocabulary_flavour("SYSTEM"), nullptr);
}

TEST(Vocabulary, RecordsAreSortedDescribedAndLeadWhereTheySay) {
  for (const VocabularyFlavour& flavour : vocabulary_flavours()) {
    for (std::size_t i = 0; i < flavour.records.size(); ++i) {
      const VocabularyRecord& record = flavour.records[i];
      if (i > 0) {
        EXPECT_LT(flavour.records[i - 1].id, record.id);
      }
      const std::string first = field(record.record, 1);
      EXPECT_GT(first.size(), 2u) << record.id << ": no description";
      if (first[0] == 'K' && !field(record.record, 3).empty() && field(record.record, 3) != "SELECT") {
        EXPECT_NE(find_record(flavour, field(record.record, 3)), nullptr) << record.id;
      }
    }
  }
}

// The words the command processor and the query parser need, by number.
TEST(Vocabulary, KeywordsCarryTheNumbersTheirReadersUse) {
  const VocabularyFlavour& ideal = vocabulary_flavours()[0];
  const std::map<std::string, int> words = {
      {"HDRSUP", 28}, {"HDR.SUPP", 28},     {"COUNTSUP", 293}, {"BREAKON", 16}, {"BREAK.ON", 16},
      {"BYDSC", 13},  {"BY.DSND", 13},      {"SET", 291},      {"LIKE", 11},    {"AVG", 47},
      {"NULL", 525},  {"FOR", 38},          {"OF", 38},        {"NO", 7},       {"<>", 7},
      {"#", 7},       {"?", 542},           {"|", 557},        {"(", 188},      {")", 189},
      {";", 500},     {",", 501},           {"UNIQUE", 60},    {"TAPE", 244},   {"@ASSOC_ROW", 322},
      {"DIFF", 601},  {"INTER", 602},       {"UNION", 603},    {"PDICT", 204},  {"NO.WARN", 202},
      {"select", 0},  {"from", 66},         {"where", 506},    {"IF", 215},     {"NUMERIC", 73},
      {"TIME", 403},  {"CURRENT_DATE", 320}};
  for (const auto& [word, number] : words) {
    if (number == 0) {
      EXPECT_FALSE(keyword_number(ideal, word)) << word << " is no keyword";
    } else {
      EXPECT_EQ(keyword_number(ideal, word), number) << word;
    }
  }
  for (int number : {keyword::greater,     keyword::equal,      keyword::greater_equal, keyword::less,
                     keyword::not_equal,   keyword::less_equal, keyword::matches,       keyword::no_match,
                     keyword::owrite,      keyword::to,         keyword::data,          keyword::from,
                     keyword::on,          keyword::off,        keyword::no_warn,       keyword::reality,
                     keyword::information, keyword::pick,       keyword::in2,           keyword::pi_open,
                     keyword::display,     keyword::count}) {
    bool found = false;
    for (const VocabularyRecord& record : ideal.records)
      found = found || (record.record.starts_with("K") && field(record.record, 2) == std::to_string(number));
    EXPECT_TRUE(found) << "no word carries keyword " << number;
  }
  const std::string reserved = field(find_record(ideal, "SQL.KEYWORDS")->record, 2);
  EXPECT_NE((" " + reserved + " ").find(" 506 "), std::string::npos) << reserved;
  EXPECT_EQ((" " + reserved + " ").find(" 28 "), std::string::npos) << reserved;
}

// Every verb of the verb table is reached by a V record of every flavour.
TEST(Vocabulary, EveryBuiltVerbHasAVerbRecord) {
  for (const VocabularyFlavour& flavour : vocabulary_flavours()) {
    std::set<std::string> reached;
    for (const VocabularyRecord& record : flavour.records)
      if (field(record.record, 1).starts_with("V") && field(record.record, 3) == "I") {
        reached.insert(field(record.record, 2));
        EXPECT_NE(find_verb(field(record.record, 2)), nullptr)
            << record.id << " names a verb that is not built, in " << flavour.name;
      }
    for (const VerbEntry* entry : verb_table()) {
      if (entry->name.starts_with("TEST.")) continue;  // rows of the verb table's own test
      EXPECT_TRUE(reached.count(std::string(entry->name))) << entry->name << " in " << flavour.name;
    }
    EXPECT_EQ(field(find_record(flavour, "Q")->record, 2), "QUIT");
    EXPECT_EQ(field(find_record(flavour, "LO")->record, 2), "QUIT");
    EXPECT_EQ(field(find_record(flavour, "CREATE.FILE")->record, 3), "E");
  }
}

std::string read_record(const std::string& path, STR key, int& status) {
  FDESC file;
  if (!DBopen(file, path, status, 0)) return {};
  std::string record = DBread(file, key, status);
  DBclose(file);
  return record;
}

std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  (void)os::list_directory(path, names);
  return names;
}

struct AccountFixture : ::testing::Test {
  TempDir dir;
  std::string home = dir / "home";
  void SetUp() override {
    ASSERT_TRUE(os::make_directory(home).ok());
    ASSERT_EQ(make_installation_files(home, home), 0);
  }
};

TEST_F(AccountFixture, AnAccountHoldsItsVocabularyFilesAndIsRecorded) {
  const VocabularyFlavour& pick = *find_vocabulary_flavour("PICK");
  ASSERT_EQ(make_account(home, "SALES", dir / "accounts/SALES", pick), 0);
  const std::string place = dir / "accounts/SALES";
  EXPECT_EQ(registered_account(home, "SALES"), place);
  int status = 0;
  for (const VocabularyRecord& record : pick.records) {
    EXPECT_EQ(read_record(place + "/VOC", record.id, status), vocabulary_text(record, home)) << record.id;
    ASSERT_EQ(status, read_status::found) << record.id;
  }
  EXPECT_EQ(field(read_record(place + "/VOC", "NEWACC", status), 3), home + "/D_NEWACC");
  EXPECT_EQ(field(read_record(place + "/D_VOC", "@ID", status), 1), "D");
  for (const char* name : {"BP", "D_BP", "&SAVEDLISTS&", "D_&SAVEDLISTS&"}) {
    os::FileInfo info;
    EXPECT_TRUE(os::path_info(place + "/" + name, info).ok()) << name;
  }
  // The templates of the installation hold what new accounts get.
  EXPECT_EQ(read_record(home + "/NEWACC/PICK", "RELLEVEL", status),
            vocabulary_text(*find_record(pick, "RELLEVEL"), home));
}

// A program that makes accounts starts no process: the VOC must still split as it is filled, or
// every word of every sentence walks one long group.
TEST_F(AccountFixture, TheVocSplitsAsItIsFilledWithoutAProcessStarted) {
  unplug_file_organisations();
  ASSERT_EQ(make_account(home, "SALES", dir / "accounts/SALES", *find_vocabulary_flavour("IDEAL")), 0);
  const testing::FileCheck voc = testing::check_file(dir / "accounts/SALES/VOC");
  EXPECT_TRUE(voc.ok()) << voc.report();
  EXPECT_GT(voc.modulus, 8);
}

TEST_F(AccountFixture, TheDictionariesOfDictionariesAndOfTheVocHoldTheirFields) {
  const VocabularyFlavour& ideal = *find_vocabulary_flavour("NEWACC");
  ASSERT_EQ(make_account(home, "SALES", dir / "accounts/SALES", ideal), 0);
  const std::string place = dir / "accounts/SALES";
  int status = 0;
  const struct {
    STR name;
    int location;
  } dictionary_fields[] = {{"@ID", 0}, {"TYPE", 1}, {"LOC", 2},   {"CONV", 3},    {"HEAD", 4},
                           {"FMT", 5}, {"SM", 6},   {"ASSOC", 7}, {"SQLTYPE", 8}, {"F10", 10}};
  for (const auto& f : dictionary_fields) {
    const std::string item = read_record(home + "/DICT.DICT", f.name, status);
    ASSERT_EQ(status, read_status::found) << f.name;
    EXPECT_EQ(field(item, 1), "D") << f.name;
    EXPECT_EQ(field(item, 2), std::to_string(f.location)) << f.name;
    EXPECT_EQ(field(item, 3), "") << f.name << " has no conversion, so SQL takes it as text";
    EXPECT_TRUE(field(item, 5).ends_with('L')) << f.name;
  }
  EXPECT_EQ(read_record(home + "/DICT.DICT", "@INSERT", status),
            "PH\xFE@ID TYPE LOC CONV HEAD FMT SM ASSOC SQLTYPE");
  EXPECT_EQ(field(read_record(home + "/DICT.DICT", "@", status), 1), "PH");
  for (int n = 1; n <= 10; ++n) {
    const std::string item = read_record(place + "/D_VOC", "F" + std::to_string(n), status);
    ASSERT_EQ(status, read_status::found) << n;
    EXPECT_EQ(field(item, 2), std::to_string(n));
  }
  EXPECT_EQ(field(read_record(place + "/D_VOC", "@ID", status), 2), "0");
  EXPECT_EQ(field(read_record(place + "/D_BP", "@ID", status), 4), "BP") << "other dictionaries hold @ID";
}

TEST_F(AccountFixture, RefusalsLeaveEverythingAsItWas) {
  const VocabularyFlavour& ideal = vocabulary_flavours()[0];
  ASSERT_EQ(make_account(home, "A", dir / "a", ideal), 0);
  EXPECT_EQ(make_account(home, "A", dir / "other", ideal), -1);
  EXPECT_TRUE(names_in(dir / "other").empty());
  ASSERT_TRUE(os::make_directory(dir / "full").ok());
  ASSERT_TRUE(os::make_directory(dir / "full/x").ok());
  EXPECT_EQ(make_account(home, "B", dir / "full", ideal), -1);
  EXPECT_EQ(names_in(dir / "full"), std::vector<std::string>{"x"});
  for (const char* bad : {"", "TWO WORDS", "a/b", "A\xFE"})
    EXPECT_EQ(make_account(home, bad, dir / "c", ideal), -1);
  EXPECT_FALSE(registered_account(home, "B"));
  // An empty directory may take an account.
  ASSERT_TRUE(os::make_directory(dir / "empty").ok());
  EXPECT_EQ(make_account(home, "E", dir / "empty", ideal), 0);
}

// A file call that fails anywhere in the making leaves no directory, file or registration.
TEST_F(AccountFixture, AFailureAtAnyStepLeavesNothing) {
  const VocabularyFlavour& ideal = vocabulary_flavours()[0];
  os::reset_file_calls();
  ASSERT_EQ(make_account(home, "COUNT", dir / "count", ideal), 0);
  const std::int64_t calls = os::file_calls();
  for (std::int64_t nth = 1; nth < calls; nth += std::max<std::int64_t>(1, calls / 40)) {
    const std::string place = dir / ("n" + std::to_string(nth));
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int made = make_account(home, "N" + std::to_string(nth), place, ideal);
    os::disarm_fault();
    if (made == 0) continue;  // the call that failed was one whose failure is harmless
    os::FileInfo info;
    EXPECT_FALSE(os::path_info(place, info).ok()) << "left after failing call " << nth;
    EXPECT_FALSE(registered_account(home, "N" + std::to_string(nth))) << nth;
  }
}

}  // namespace
}  // namespace kestrune
