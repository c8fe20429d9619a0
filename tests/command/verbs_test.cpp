#include "command/verbs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

// The groups of verbs enter their rows in whatever order the library was linked; the table still
// comes back in row order, and a name matches only byte for byte.
TEST(VerbTable, RowsComeInTableOrderAndMatchByteForByte) {
  const std::vector<const VerbEntry*> table = verb_table();
  ASSERT_GE(table.size(), 2u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1]->row, table[i]->row);
  const VerbEntry* who = find_verb("WHO");
  ASSERT_NE(who, nullptr);
  EXPECT_EQ(who->row, 83);
  EXPECT_EQ(verb_mode(who->handler), '0');
  const VerbEntry* cases = find_verb("CASE");
  ASSERT_NE(cases, nullptr);
  EXPECT_EQ(verb_mode(cases->handler), 'A');
  EXPECT_EQ(find_verb("who"), nullptr);
  EXPECT_EQ(find_verb("WH"), nullptr);
  EXPECT_EQ(find_verb("WHO "), nullptr);
}

// Every verb of the system has its row, in the table's own order (not alphabetical), with the
// mode its handler is called in.
TEST(VerbTable, HoldsEveryVerbInItsPlaceAndMode) {
  const struct {
    STR name;
    char mode;
  } rows[] = {{"ABORT", '0'},
              {"ABORT.LOGIN", '0'},
              {"AUTOLOGOUT", '0'},
              {"ASSIGN", '0'},
              {"BELL", '0'},
              {"BREAK", '0'},
              {"CASE", 'A'},
              {"CATALOG", 'A'},
              {"CENTURY.PIVOT", '0'},
              {"CHAP", '0'},
              {"CHDIR", '0'},
              {"CLEAR.LOCKS", '0'},
              {"CLEARCOMMON", '0'},
              {"CLEARDATA", '0'},
              {"CLEARPROMPTS", '0'},
              {"CLEARSELECT", '0'},
              {"CORE", '0'},
              {"CS", '0'},
              {"DATE", '0'},
              {"DATE.FORMAT", '0'},
              {"DELETE.LIST", '0'},
              {"DISPLAY", '0'},
              {"DIVERT.OUT", '0'},
              {"ENVIRONMENT", '0'},
              {"FORM.LIST", '0'},
              {"GET.CONVERT.TERM.EURO", '0'},
              {"GET.SQLNULL", '0'},
              {"GET.TERM.EURO", 'A'},
              {"GET.LIST", '0'},
              {"GET.STACK", '0'},
              {"GET.SYSTEM.EURO", 'A'},
              {"HUSH", '0'},
              {"IAM", '0'},
              {"JOBS", '0'},
              {"LIMIT", '0'},
              {"LIST.DIFF", '0'},
              {"LIST.INTER", '0'},
              {"LIST.LOCKS", '0'},
              {"LIST.UNION", '0'},
              {"LOCK", '0'},
              {"LOGON", '0'},
              {"LOGOUT", '0'},
              {"LOGTO", '0'},
              {"MERGE.LIST", '0'},
              {"LOGTO.ABORT", '0'},
              {"NOTIFY", '0'},
              {"NSELECT", '0'},
              {"PAGE.MESSAGE", '0'},
              {"PHANTOM", '0'},
              {"PREPARE.XML", 'A'},
              {"PTIME", '0'},
              {"QSELECT", '0'},
              {"QUIT", '0'},
              {"RAID", 'R'},
              {"RELEASE.XML", 'A'},
              {"RELEASE", '0'},
              {"RUN", 'R'},
              {"SAVE.LIST", '0'},
              {"SAVE.STACK", '0'},
              {"SET.CONVERT.TERM.EURO", 'A'},
              {"SET.TERM.EURO", 'A'},
              {"SET.TELNET", '0'},
              {"SETPTR", '0'},
              {"SETPTR.DEFAULT", '0'},
              {"SET.REMOTE.ID", '0'},
              {"SET.SYSTEM.EURO", 'A'},
              {"SLEEP", '0'},
              {"SP.TAPE", '0'},
              {"T.BCK", '0'},
              {"T.EOD", '0'},
              {"T.FWD", '0'},
              {"T.RDLBL", '0'},
              {"T.READ", '0'},
              {"T.REW", '0'},
              {"T.UNLOAD", '0'},
              {"T.WEOF", '0'},
              {"T.WTLBL", '0'},
              {"TERM", '0'},
              {"TIME", '0'},
              {"UMASK", '0'},
              {"UNASSIGN", '0'},
              {"ZEPROMPT", '0'},
              {"WARNINGS", 'A'},
              {"WHO", '0'},
              {"LISTU", '0'},
              {"PASSWD", '0'}};
  const std::vector<const VerbEntry*> table = verb_table();
  const std::size_t own =
      std::count_if(table.begin(), table.end(), [](const VerbEntry* e) { return e->row < verb_table_rows; });
  EXPECT_EQ(own, std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const VerbEntry* entry = find_verb(rows[i].name);
    ASSERT_NE(entry, nullptr) << rows[i].name;
    EXPECT_EQ(entry->row, static_cast<int>(i)) << rows[i].name;
    EXPECT_EQ(verb_mode(entry->handler), rows[i].mode) << rows[i].name;
  }
}

}  // namespace
}  // namespace kestrune
