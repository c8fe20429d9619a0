// The row checks, the foreign keys and the actions, through the file layer's writes and deletes.

#include <gtest/gtest.h>

#include "base/settings.h"
#include "integrity/row_checks.h"
#include "tables_fixture.h"

namespace kestrune {
namespace {

using testing::voc;

const std::string null_value(1, '\x80');

class Constraints : public testing::ThreeTables {
 protected:
  void SetUp() override {
    ThreeTables::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(write("P", "p0", voc({"zero", "0"})), 0);
    ASSERT_EQ(write("P", "O'x", voc({"quote", "1"})), 0);
    ASSERT_EQ(write("C", "c1", voc({"O'x", "3"})), 0);
    ASSERT_EQ(write("G", "g1", voc({"c1", "O'x"})), 0);
  }
  /// The violation a plain check of the row finds, as its text.
  std::string violation_of(const std::string& name, STR id, STR record) {
    std::string text;
    (void)sql_check_row(table(name), id, record, -1, &text);
    return text;
  }
};

TEST_F(Constraints, EachRowCheckNamesItsCodeAndColumn) {
  const struct {
    const char* table;
    std::string id, record, text;
  } cases[] = {
      {"P", "p9", voc({"n", "7"}), voc({"0", "0"})},
      {"P", "p9", voc({null_value, "7"}), voc({"2", "1"})},        // NOT NULL
      {"P", "p9", voc({"n", "1"}), voc({"5", "2"})},               // UNIQUE: O'x holds 1
      {"P", "O'x", voc({"n", "1"}), voc({"0", "0"})},              // its own value
      {"P", "", voc({"n", "8"}), voc({"3", "0"})},                 // empty key
      {"P", "a\xFB" "b", voc({"n", "8"}), voc({"9", "0"})},        // one key part only
      {"P", "a\xFD" "b", voc({"n", "8"}), voc({"1", "0"})},        // a mark in the key
      {"P", "p9", voc({"n\xFDm", "8"}), voc({"1", "1"})},          // single-valued
      {"C", "c9", voc({"O'x", "-1"}), voc({"8", "2", "QTY_NOT_NEGATIVE"})},
      {"C", "c9", voc({"nobody", "2"}), voc({"10", "1"})},
      {"C", "c9", voc({null_value, "2"}), voc({"0", "0"})},        // a null key names no parent
      {"G", "g9", voc({"c1", "p0"}), voc({"0", "0"})},
      {"G", "g9", voc({"c7", "p0"}), voc({"10", "1"})},
  };
  for (const auto& c : cases) EXPECT_EQ(violation_of(c.table, c.id, c.record), c.text) << c.table << " " << c.id;
}

TEST_F(Constraints, AViolationChangesNothingAndSaysStatusMinusThree) {
  int status = 0;
  EXPECT_EQ(write("C", "c1", voc({"nobody", "3"}), &status), 1);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"}));
  EXPECT_EQ(write("P", "p5", voc({"n", "0"}), &status), 1) << "CODE 0 is p0's";
  EXPECT_FALSE(row("P", "p5"));
  EXPECT_EQ(remove("C", "c1"), 0) << "G's row is set to null";
  EXPECT_EQ(row("G", "g1"), voc({null_value, "O'x"}));
}

TEST_F(Constraints, APlainFileRefusesMarksInRecordIds) {
  NewFile shape;
  ASSERT_EQ(do_mkdb(account_ + "/PLAIN", shape), 0);
  FDESC plain;
  int status = 0;
  ASSERT_EQ(DBopen(plain, account_ + "/PLAIN", status, 0), 1);
  EXPECT_EQ(DBwrite(plain, "a\xFE" "b", "x", 0, status), 1);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(DBwrite(plain, "a\xFB" "b", "x", 0, status), 0) << "the text mark joins key parts";
  DBclose(plain);
}

TEST_F(Constraints, DeletingAParentCascadesAndSetsDefaults) {
  ASSERT_EQ(write("G", "g2", voc({"c1", "O'x"})), 0);
  ASSERT_EQ(remove("P", "O'x"), 0);
  EXPECT_FALSE(row("P", "O'x"));
  EXPECT_FALSE(row("C", "c1")) << "ON DELETE CASCADE";
  EXPECT_EQ(row("G", "g1"), voc({null_value, "p0"})) << "SET NULL from C, SET DEFAULT from P";
  EXPECT_EQ(row("G", "g2"), voc({null_value, "p0"}));
}

TEST_F(Constraints, AFailingActionUndoesTheWholeChange) {
  // G's default parent p0 goes with the delete, so SET DEFAULT cannot name it.
  ASSERT_EQ(write("G", "g2", voc({"c1", "p0"})), 0);
  EXPECT_NE(remove("P", "p0"), 0);
  EXPECT_TRUE(row("P", "p0"));
  EXPECT_EQ(row("G", "g2"), voc({"c1", "p0"}));
  EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"}));
}

TEST_F(Constraints, AKeyChangeCascadesToChildrenUnlessAnotherTableStillNamesIt) {
  int status = 0;
  // G names O'x with no ON UPDATE action: the key cannot move.
  EXPECT_EQ(write_rules()->change_key(table("P"), "O'x", "O''y", voc({"quote", "1"}), 0, status), 1);
  EXPECT_EQ(status, -3);
  ASSERT_EQ(write("G", "g1", voc({"c1", "p0"})), 0);
  EXPECT_EQ(write_rules()->change_key(table("P"), "O'x", "O''y", voc({"quote", "1"}), 0, status), 0);
  EXPECT_FALSE(row("P", "O'x"));
  EXPECT_EQ(row("P", "O''y"), voc({"quote", "1"})) << "the row keeps its UNIQUE value";
  EXPECT_EQ(row("C", "c1"), voc({"O''y", "3"})) << "ON UPDATE CASCADE";
}

}  // namespace
}  // namespace kestrune
