// The row checks, the foreign keys and the actions, through the file layer's writes and deletes.

#include <gtest/gtest.h>

#include <cerrno>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/settings.h"
#include "integrity/actions.h"
#include "integrity/references.h"
#include "integrity/row_checks.h"
#include "os/fault.h"
#include "platform/segments/process_segment.h"
#include "sqlcat/state.h"
#include "tables_fixture.h"
#include "txn/transaction.h"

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
      {"P", "p9", voc({null_value, "7"}), voc({"2", "1"})},  // NOT NULL
      {"P", "p9", voc({"n", "1"}), voc({"5", "2"})},         // UNIQUE: O'x holds 1
      {"P", "O'x", voc({"n", "1"}), voc({"0", "0"})},        // its own value
      {"P", "p9",
       voc({"n",
            "7\xFD"
            "07"}),
       voc({"5", "2"})},                            // UNIQUE INTEGER: 7 and 07 are one number
      {"P", "", voc({"n", "8"}), voc({"3", "0"})},  // empty key
      {"P",
       "a\xFB"
       "b",
       voc({"n", "8"}), voc({"9", "0"})},  // one key part only
      {"P",
       "a\xFD"
       "b",
       voc({"n", "8"}), voc({"1", "0"})},                  // a mark in the key
      {"P", "p9", voc({"n\xFDm", "8"}), voc({"1", "1"})},  // single-valued
      {"C", "c9", voc({"O'x", "-1"}), voc({"8", "2", "QTY_NOT_NEGATIVE"})},
      {"C", "c9", voc({"nobody", "2"}), voc({"10", "1"})},
      {"C", "c9", voc({null_value, "2"}), voc({"0", "0"})},  // a null key names no parent
      {"G", "g9", voc({"c1", "p0"}), voc({"0", "0"})},
      {"G", "g9", voc({"c7", "p0"}), voc({"10", "1"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(violation_of(c.table, c.id, c.record), c.text) << c.table << " " << c.id;
}

TEST_F(Constraints, ACheckOfOneColumnRunsOnlyTheConstraintsThatListIt) {
  const std::string bad = voc({"nobody", "-1"});
  const struct {
    int column;
    std::string text;
  } cases[] = {{-1, voc({"8", "2", "QTY_NOT_NEGATIVE"})},
               {1, voc({"10", "1"})},
               {2, voc({"8", "2", "QTY_NOT_NEGATIVE"})},
               {0, voc({"0", "0"})}};
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(sql_check_row(table("C"), "c9", bad, c.column, &text), c.text == voc({"0", "0"}) ? 0 : 1);
    EXPECT_EQ(text, c.text) << c.column;
  }
}

// A check of the key alone (column 0) runs the constraints whose list names a key part, and only
// those.
TEST_F(Constraints, ACheckOfTheKeyRunsTheConstraintsOnItsParts) {
  class KeyDictionary final : public expr::Dictionary {
   public:
    std::optional<std::string> item(STR name) override {
      if (name == "KID") return voc({"D", "0", "", "KID", "10L", "S"});
      if (name == "QTY") return voc({"D", "1", "", "QTY", "10R", "S"});
      return std::nullopt;
    }
  } names;
  SICA k = DBcreate_sica(DBget_auth_id(), "DEMO", "K");
  sica_append_entry(k, SicaSection::columns, sica_encode_column(testing::key("KID")));
  sica_append_entry(k, SicaSection::columns, sica_encode_column(testing::column("QTY", 1, testing::integer)));
  const struct {
    const char *name, *columns, *condition;
  } checks[] = {{"KID_NOT_BAD", "0 1", "KID # 'bad'"}, {"QTY_NOT_NEGATIVE", "1", "QTY >= 0"}};
  for (const auto& c : checks) {
    sica_constraint check;
    check.name = c.name;
    check.columns = c.columns;
    check.condition = c.condition;
    check.compiled = expr::compile_expression_item(check.condition, names, expr::Mode::condition);
    sica_append_entry(k, SicaSection::checks, sica_encode_check(check));
  }
  k.set_word(sica_word::last_column, 1);
  make_table("K", std::move(k));
  auto file = std::make_unique<FDESC>();
  int status = 0;
  ASSERT_EQ(DBopen(*file, account_ + "/K", status, 0), 1);
  tables_["K"] = std::move(file);
  const struct {
    int column;
    const char* id;
    std::string text;
  } cases[] = {{0, "bad", voc({"8", "0", "KID_NOT_BAD"})},
               {0, "good", voc({"0", "0"})},
               {1, "bad", voc({"8", "1", "QTY_NOT_NEGATIVE"})},
               {-1, "bad", voc({"8", "0", "KID_NOT_BAD"})}};
  for (const auto& c : cases) {
    std::string text;
    (void)sql_check_row(table("K"), c.id, "-1", c.column, &text);
    EXPECT_EQ(text, c.text) << c.column << " " << c.id;
  }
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

// The warnings raised inside a layer that records them: number, then the arguments.
std::vector<std::string> shown;
int record_warning(int, int number, std::span<const MessageArg> args) {
  std::string line = std::to_string(number);
  for (const MessageArg& a : args) line += "|" + std::string(a.text());
  shown.push_back(line);
  return 0;
}

TEST_F(Constraints, ARefusalIsShownWithTheTableTheConstraintAndTheColumn) {
  const struct {
    const char* table;
    std::string id, record, shown;
  } cases[] = {
      {"P", "p9", voc({null_value, "7"}), "950136|NOT NULL|DEMO.P|NAME"},
      {"C", "c9", voc({"O'x", "-1"}), "950136|CHECK|DEMO.C (QTY_NOT_NEGATIVE)|QTY"},
      {"G", "g9", voc({"c7", "p0"}), "950136|REFERENCES|DEMO.G|CID"},
      {"P",
       "a\xFB"
       "b",
       voc({"n", "8"}), "950136|TOO MANY KEY PARTS|DEMO.P|Primary Key"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(write(c.table, c.id, c.record), 1);
    shown.clear();
    {
      Layer layer(LayerKind::verb, nullptr, record_warning);
      EXPECT_TRUE(write_rules()->report_violation(table(c.table)));
      EXPECT_FALSE(write_rules()->report_violation(table(c.table))) << "shown once";
    }
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
  }
}

TEST_F(Constraints, APlainFileRefusesMarksInRecordIds) {
  NewFile shape;
  ASSERT_EQ(do_mkdb(account_ + "/PLAIN", shape), 0);
  FDESC plain;
  int status = 0;
  ASSERT_EQ(DBopen(plain, account_ + "/PLAIN", status, 0), 1);
  EXPECT_EQ(DBwrite(plain,
                    "a\xFE"
                    "b",
                    "x", 0, status),
            WriteResult::failed);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(DBwrite(plain,
                    "a\xFB"
                    "b",
                    "x", 0, status),
            WriteResult::written)
      << "the text mark joins key parts";
  DBclose(plain);
}

TEST_F(Constraints, DeletingAParentCascadesAndSetsDefaults) {
  ASSERT_EQ(write("G", "g2", voc({"c1", "O'x"})), 0);
  ASSERT_EQ(remove("P", "O'x"), 0);
  EXPECT_FALSE(row("P", "O'x"));
  EXPECT_FALSE(row("C", "c1")) << "ON DELETE CASCADE";
  EXPECT_EQ(row("G", "g1"), voc({null_value, "p0"})) << "SET NULL from C, SET DEFAULT from P";
  EXPECT_EQ(row("G", "g2"), voc({null_value, "p0"}));
  EXPECT_EQ(ATvar[at::sql_date].type(), VarType::unassigned) << "the frame has closed";
  EXPECT_EQ(ATvar[at::cascade].string(), " ");
  EXPECT_EQ(Pshmseg->layer_flags.load() & 0x40, 0);
}

// Switching a descriptor's checks off (as a program's OPEN does) lets its rows past the
// constraints, but its changes still run the referential actions on the other tables.
TEST_F(Constraints, ChecksSwitchedOffStillRunTheReferentialActions) {
  sql_state_flag_set(table("P").sql.get());
  EXPECT_EQ(write("P", "p9", voc({null_value, "1"})), 0) << "NOT NULL and UNIQUE are not checked";
  EXPECT_NE(write("P", "a\xFF", voc({"n", "8"})), 0) << "a record mark in the key is";
  EXPECT_FALSE(row("P", "a\xFF"));
  ASSERT_EQ(write("G", "g1", voc({"c1", "p0"})), 0);
  int status = 0;
  ASSERT_EQ(write_rules()->change_key(table("P"), "O'x", "x2", voc({"quote", "1"}), 0, status),
            WriteResult::written);
  EXPECT_EQ(row("C", "c1"), voc({"x2", "3"})) << "ON UPDATE CASCADE";
  ASSERT_EQ(remove("P", "x2"), 0);
  EXPECT_FALSE(row("C", "c1")) << "ON DELETE CASCADE";
  EXPECT_EQ(row("G", "g1"), voc({null_value, "p0"})) << "SET NULL from C";
}

TEST_F(Constraints, AFailingActionUndoesTheWholeChange) {
  // G's default parent p0 goes with the delete, so SET DEFAULT cannot name it.
  ASSERT_EQ(write("G", "g2", voc({"c1", "p0"})), 0);
  EXPECT_NE(remove("P", "p0"), 0);
  EXPECT_TRUE(row("P", "p0"));
  EXPECT_EQ(row("G", "g2"), voc({"c1", "p0"}));
  EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"}));
}

TEST_F(Constraints, TheStatementAnActionStandsForQuotesNamesAndValues) {
  ASSERT_EQ(ref_tables_open(table("P")), 0);
  const sql_state& p = *table("P").sql;
  const std::string old = voc({"quote", "1"});
  const ParentChange gone{"O'x", old, std::nullopt, std::nullopt, true};
  EXPECT_EQ(action_statement(table("P"), gone, old, p.refers[0], ActionMode::remove),
            "DELETE FROM \"DEMO\".\"C\"  WHERE \"PID\" = 'O''x';");
  const ParentChange moved{"O'x", old, STR("a\"b"), old, false};
  EXPECT_EQ(action_statement(table("P"), moved, old, p.refers[0], ActionMode::on_update),
            "UPDATE \"DEMO\".\"C\" SET \"PID\" = 'a\"b' WHERE \"PID\" = 'O''x';");
  EXPECT_EQ(action_statement(table("P"), gone, old, p.refers[1], ActionMode::delete_sets),
            "UPDATE \"DEMO\".\"G\" SET \"PID\" = DEFAULT WHERE \"PID\" = 'O''x';");
}

// The statement an action stands for writes a date or a time of the child by its conversion,
// and a bit string in its binary or hexadecimal form.
TEST_F(Constraints, TheStatementAnActionStandsForWritesValuesByTheChildsConversion) {
  SICA d = DBcreate_sica(DBget_auth_id(), "DEMO", "D");
  sica_append_entry(d, SicaSection::columns, sica_encode_column(testing::key("DID")));
  const struct { const char *name, *conversion; } columns[] = {{"ON", "D4-"}, {"AT", "MT"}, {"BITS", "B"}};
  for (int n = 1; n <= 3; ++n) {
    sica_column c = testing::column(columns[n - 1].name, n, testing::integer);
    c.conversion = columns[n - 1].conversion;
    sica_append_entry(d, SicaSection::columns, sica_encode_column(c));
  }
  sica_append_entry(d, SicaSection::refers,
                    sica_encode_refer(testing::refer(testing::actions(3, 3), "P", "2", "1")));
  d.set_word(sica_word::last_column, 3);
  make_table("D", std::move(d));
  SICA p = checked_state(table("P"))->area;
  for (const char* column : {"1", "2", "3"})
    sica_append_entry(
        p, SicaSection::refers,
        sica_encode_refer(testing::refer(testing::referenced_by | testing::actions(3, 3), "D", column, "2")));
  sica_seal(p);
  ASSERT_EQ(DBupdateSICA(table("P"), DBencodeSICA(p).value(), true), 0);
  DBclose(table("P"));
  ASSERT_EQ(
      [&] {
        int status = 0;
        return DBopen(table("P"), account_ + "/P", status, 0);
      }(),
      1);
  ASSERT_EQ(ref_tables_open(table("P")), 0);
  const std::vector<sica_refer>& refers = table("P").sql->refers;
  const auto text = [&](const sica_refer& entry, const std::string& old_code, const std::string& new_code) {
    const std::string old = voc({"n", old_code}), now = voc({"n", new_code});
    const ParentChange change{"p5", old, std::nullopt, STR(now), false};
    return action_statement(table("P"), change, old, entry, ActionMode::on_update);
  };
  EXPECT_EQ(text(refers[refers.size() - 3], "0", "1"),
            "UPDATE \"DEMO\".\"D\" SET \"ON\" = '01-01-1968' WHERE \"ON\" = '12-31-1967';");
  EXPECT_EQ(text(refers[refers.size() - 2], "3600", "0"),
            "UPDATE \"DEMO\".\"D\" SET \"AT\" = '00:00' WHERE \"AT\" = '01:00';");
  EXPECT_EQ(text(refers[refers.size() - 1], "A0,", "A3"),
            "UPDATE \"DEMO\".\"D\" SET \"BITS\" = B'101' WHERE \"BITS\" = X'A0';");
}

TEST_F(Constraints, AKeyChangeCascadesToChildrenUnlessAnotherTableStillNamesIt) {
  int status = 0;
  // G names O'x with no ON UPDATE action: the key cannot move.
  EXPECT_EQ(write_rules()->change_key(table("P"), "O'x", "O''y", voc({"quote", "1"}), 0, status),
            WriteResult::failed);
  EXPECT_EQ(status, -3);
  ASSERT_EQ(write("G", "g1", voc({"c1", "p0"})), 0);
  EXPECT_EQ(write_rules()->change_key(table("P"), "O'x", "O''y", voc({"quote", "1"}), 0, status),
            WriteResult::written);
  EXPECT_FALSE(row("P", "O'x"));
  EXPECT_EQ(row("P", "O''y"), voc({"quote", "1"})) << "the row keeps its UNIQUE value";
  EXPECT_EQ(row("C", "c1"), voc({"O''y", "3"})) << "ON UPDATE CASCADE";
}

TEST_F(Constraints, AFailingFileCallLeavesAllOrNothingAndAnUnreadableParentStays) {
  ASSERT_EQ(write("G", "g2", voc({"c1", "O'x"})), 0);
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = remove("P", "O'x");
    os::disarm_fault();
    if (rc == 0) {
      EXPECT_FALSE(row("P", "O'x")) << nth;
      EXPECT_FALSE(row("C", "c1")) << nth;
      EXPECT_EQ(row("G", "g2"), voc({null_value, "p0"})) << nth;
      return;
    }
    ASSERT_EQ(row("P", "O'x"), voc({"quote", "1"})) << "fault at call " << nth;
    ASSERT_EQ(row("C", "c1"), voc({"O'x", "3"})) << "fault at call " << nth;
    ASSERT_EQ(row("G", "g2"), voc({"c1", "O'x"})) << "fault at call " << nth;
  }
  FAIL() << "the delete never went through";
}

// A child row that an action must rewrite but cannot read would be left naming a row that is
// gone: the change fails instead, whatever file call fails.
TEST_F(Constraints, AFailingFileCallNeverLeavesAChildNamingADeletedRow) {
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = remove("C", "c1");
    os::disarm_fault();
    if (rc == 0) {
      EXPECT_FALSE(row("C", "c1")) << nth;
      EXPECT_EQ(row("G", "g1"), voc({null_value, "O'x"})) << "SET NULL, fault at call " << nth;
      return;
    }
    ASSERT_EQ(row("C", "c1"), voc({"O'x", "3"})) << "fault at call " << nth;
    ASSERT_EQ(row("G", "g1"), voc({"c1", "O'x"})) << "fault at call " << nth;
  }
  FAIL() << "the delete never went through";
}

TEST_F(Constraints, AFailingFileCallInAKeyChangeLeavesAllOrNothing) {
  ASSERT_EQ(write("G", "g1", voc({"c1", "p0"})), 0);
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    int status = 0;
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<WriteResult> rc =
        write_rules()->change_key(table("P"), "O'x", "x2", voc({"quote", "1"}), 0, status);
    os::disarm_fault();
    if (rc == WriteResult::written) {
      EXPECT_FALSE(row("P", "O'x")) << nth;
      EXPECT_EQ(row("C", "c1"), voc({"x2", "3"})) << "ON UPDATE CASCADE, fault at call " << nth;
      return;
    }
    ASSERT_EQ(row("P", "O'x"), voc({"quote", "1"})) << "fault at call " << nth;
    ASSERT_FALSE(row("P", "x2")) << "fault at call " << nth;
    ASSERT_EQ(row("C", "c1"), voc({"O'x", "3"})) << "fault at call " << nth;
  }
  FAIL() << "the key change never went through";
}

TEST_F(Constraints, AMultivaluedForeignKeyNeedsEveryParentItNames) {
  SICA m = DBcreate_sica(DBget_auth_id(), "DEMO", "M");
  sica_append_entry(m, SicaSection::columns, sica_encode_column(testing::key("MID")));
  sica_append_entry(
      m, SicaSection::columns,
      sica_encode_column(testing::column("PIDS", 1, testing::varchar, sica_column_flag::multivalued)));
  sica_append_entry(m, SicaSection::refers, sica_encode_refer(testing::refer(0x80, "P", "0 1", "1")));
  m.set_word(sica_word::last_column, 1);
  make_table("M", std::move(m));
  auto file = std::make_unique<FDESC>();
  int status = 0;
  ASSERT_EQ(DBopen(*file, account_ + "/M", status, 0), 1);
  tables_["M"] = std::move(file);
  EXPECT_EQ(write("M", "m1", "p0\xFDO'x"), 0);
  EXPECT_EQ(violation_of("M", "m2", "p0\xFDnobody"), voc({"10", "1"}));
  EXPECT_EQ(violation_of("M", "m2", "p0\xFD" + null_value), voc({"0", "0"}))
      << "a null value names no parent";
}

// M's association ROWS (PIDS, QTYS) names parents of P value by value: deleting a parent takes
// out only the association rows that name it. The entries are marked multivalued, and M's
// empty PIDS passes, as the definition statements make them for a nullable multivalued column.
TEST_F(Constraints, ActionsOnAMultivaluedChildColumnTouchOnlyTheMatchingAssociationRows) {
  SICA m = DBcreate_sica(DBget_auth_id(), "DEMO", "M");
  sica_append_entry(m, SicaSection::columns, sica_encode_column(testing::key("MID")));
  sica_column pids = testing::column("PIDS", 1, testing::varchar, sica_column_flag::multivalued);
  pids.association = "ROWS";
  sica_column qtys = testing::column("QTYS", 2, testing::integer, sica_column_flag::multivalued);
  qtys.association = "ROWS";
  sica_append_entry(m, SicaSection::columns, sica_encode_column(pids));
  sica_append_entry(m, SicaSection::columns, sica_encode_column(qtys));
  sica_append_entry(m, SicaSection::assocs, sica_encode_assoc({"ROWS", "1 2", "10", 0, 0}));
  sica_append_entry(
      m, SicaSection::refers,
      sica_encode_refer(testing::refer(0x80 | 0x100 | testing::actions(3, 3), "P", "0 1", "1")));
  m.set_word(sica_word::last_column, 2);
  make_table("M", std::move(m));
  // P learns of M: a referenced-by entry with ON DELETE CASCADE and ON UPDATE CASCADE.
  SICA p = checked_state(table("P"))->area;
  sica_append_entry(p, SicaSection::refers,
                    sica_encode_refer(testing::refer(testing::referenced_by | 0x80 | testing::actions(3, 3),
                                                     "M", "1", "0 1")));
  sica_seal(p);
  ASSERT_EQ(DBupdateSICA(table("P"), DBencodeSICA(p).value(), true), 0);
  for (const char* name : {"P", "M"}) {
    if (tables_.count(name)) DBclose(table(name));
    auto file = std::make_unique<FDESC>();
    int status = 0;
    ASSERT_EQ(DBopen(*file, account_ + "/" + name, status, 0), 1) << name;
    tables_[name] = std::move(file);
  }
  ASSERT_EQ(write("M", "m1",
                  voc({"p0\xFDO'x\xFDp0",
                       "1\xFD"
                       "2\xFD"
                       "3"})),
            0);
  ASSERT_EQ(write("M", "m2", voc({"O'x", "4"})), 0);
  ASSERT_EQ(write("M", "m3",
                  voc({"p0\xFDp0",
                       "7\xFD"
                       "8"})),
            0);
  ASSERT_EQ(remove("P", "p0"), 0);
  EXPECT_EQ(row("M", "m1"), voc({"O'x", "2"})) << "both rows naming p0 go, with their QTYS";
  EXPECT_EQ(row("M", "m2"), voc({"O'x", "4"}));
  EXPECT_EQ(row("M", "m3"), voc({"", ""})) << "the row stays, without association rows";
  ASSERT_EQ(ref_tables_open(table("P")), 0);
  const std::string old = voc({"quote", "1"});
  const ParentChange gone{"O'x", old, std::nullopt, std::nullopt, true};
  EXPECT_EQ(action_statement(table("P"), gone, old, table("P").sql->refers.back(), ActionMode::remove),
            "DELETE FROM \"DEMO\".\"M\"_\"ROWS\"  WHERE \"PIDS\" IN ('O''x');");
}

TEST_F(Constraints, AForeignKeyToAUniqueConstraintIsLookedUpInItsIndex) {
  SICA u = DBcreate_sica(DBget_auth_id(), "DEMO", "U");
  sica_append_entry(u, SicaSection::columns, sica_encode_column(testing::key("UID")));
  sica_append_entry(u, SicaSection::columns,
                    sica_encode_column(testing::column("CODE", 1, testing::integer)));
  sica_refer to_code = testing::refer(0x2, "P", "2", "1");
  to_code.unique_name = "CODE";
  sica_append_entry(u, SicaSection::refers, sica_encode_refer(to_code));
  u.set_word(sica_word::last_column, 1);
  make_table("U", std::move(u));
  auto file = std::make_unique<FDESC>();
  int status = 0;
  ASSERT_EQ(DBopen(*file, account_ + "/U", status, 0), 1);
  tables_["U"] = std::move(file);
  EXPECT_EQ(write("U", "u1", "1"), 0) << "O'x holds CODE 1";
  EXPECT_EQ(violation_of("U", "u2", "42"), voc({"10", "1"}));
}

TEST_F(Constraints, AUniqueValueTakenEarlierInTheSameTransactionIsRefused) {
  TXbegin(1, 1);
  EXPECT_EQ(write("P", "p7", voc({"n", "9"})), 0);
  int status = 0;
  EXPECT_EQ(write("P", "p8", voc({"n", "9"}), &status), 1);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(write("P", "O'x", voc({"quote", "8"})), 0) << "frees 1";
  EXPECT_EQ(write("P", "p8", voc({"n", "1"})), 0);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(row("P", "p8"), voc({"n", "1"}));
}

// A unique index on a multivalued I-descriptor compares the values of a row as text unless its
// index file says its keys are numbers: 1 and 1.0 are two texts but one number.
TEST_F(Constraints, AUniqueMultivaluedComputedIndexComparesAsItsIndexFileSays) {
  for (const bool numeric : {false, true}) {
    const std::string name = numeric ? "QTYN" : "QTYT";
    testing::ChildDictionary names;
    IndexDefinition index;
    index.name = name;
    index.type = 'I';
    index.definition = expr::compile_item(voc({"I", "QTY", "", name, "10R", "M"}), names, expr::Mode::value);
    index.multi = index.unique = true;
    index.numeric = numeric;
    ASSERT_EQ(create_index(table("C"), index), index_result::done) << name;
    const std::string record = voc({"O'x",
                                    "1\xFD"
                                    "1.0"});
    const RowFields row(record);
    EXPECT_EQ(sql_check_unique(table("C"), "c2", row, -1, true, name), numeric ? 1 : 0) << name;
    EXPECT_EQ(sql_check_unique(table("C"), "c2",
                               RowFields(voc({"O'x",
                                              "1\xFD"
                                              "1"})),
                               -1, true, name),
              1)
        << name << ": the same text twice";
  }
}

// The transaction's changes, failing where the delete of one key is taken into them: with an
// unwind of a chosen status, or (status 0) by refusing the change.
class UnwindAtChildDelete final : public PendingChanges {
 public:
  UnwindAtChildDelete(PendingChanges& inner, int status, std::string key = "c1")
      : inner_(inner), status_(status), key_(std::move(key)) {}
  bool change(FDESC& file, STR key, std::optional<STR> record) override {
    if (key == key_ && !record) {
      if (status_ == 0) return false;
      fatal_error(status_);
    }
    return inner_.change(file, key, record);
  }
  std::optional<bool> read(FDESC& file, STR key, std::string& record) override {
    return inner_.read(file, key, record);
  }
  void read_for_update(FDESC& file, STR key, STR record, bool exists) override {
    inner_.read_for_update(file, key, record, exists);
  }
  bool adopt(FDESC& file) override { return inner_.adopt(file); }
  bool adopt_owned(std::unique_ptr<FDESC>& file) override { return inner_.adopt_owned(file); }
  std::unique_ptr<FDESC> reclaim(const std::string& path, int flags) override {
    return inner_.reclaim(path, flags);
  }
  std::vector<std::string> changed_keys(FDESC& file) override { return inner_.changed_keys(file); }

 private:
  PendingChanges& inner_;
  int status_;
  std::string key_;
};

// An interrupt (status 50003) inside a cascade rolls the change back and goes on to the
// caller's layer; another unwind ends the delete as a failure, without unwinding further.
TEST_F(Constraints, AnInterruptInsideACascadeIsRaisedAgainAfterTheRollback) {
  PendingChanges* const real = pending_changes();
  ASSERT_NE(real, nullptr);
  for (const int status : {50003, 1234}) {
    UnwindAtChildDelete unwinding(*real, status);
    set_pending_changes(&unwinding);
    int rc = -1;
    const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] { rc = remove("P", "O'x"); });
    set_pending_changes(real);
    if (status == 50003) {
      EXPECT_EQ(unwound, 50003);
    } else {
      EXPECT_FALSE(unwound);
      EXPECT_EQ(rc, 1);
    }
    EXPECT_EQ(row("P", "O'x"), voc({"quote", "1"})) << status;
    EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"})) << status;
    EXPECT_EQ(row("G", "g1"), voc({"c1", "O'x"})) << status;
  }
}

// A change that the transaction does not take is a failure of the frame, and it says so.
TEST_F(Constraints, AKeyChangeWhoseOldRowTheTransactionRefusesFailsWithAWarning) {
  ASSERT_EQ(write("G", "g1", voc({"c1", "p0"})), 0);
  PendingChanges* const real = pending_changes();
  ASSERT_NE(real, nullptr);
  UnwindAtChildDelete refusing(*real, 0, "O'x");
  set_pending_changes(&refusing);
  shown.clear();
  int status = 0;
  std::optional<WriteResult> rc;
  {
    Layer layer(LayerKind::verb, nullptr, record_warning);
    rc = write_rules()->change_key(table("P"), "O'x", "x2", voc({"quote", "1"}), 0, status);
  }
  set_pending_changes(real);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, WriteResult::failed);
  EXPECT_EQ(status, -4);
  EXPECT_EQ(shown, std::vector<std::string>{"950685|" + account_ + "/P"});
  EXPECT_EQ(row("P", "O'x"), voc({"quote", "1"}));
  EXPECT_FALSE(row("P", "x2"));
  EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"}));
}

// The transaction's changes, noting the keys whose absence a reader hands over to them.
class NotingAbsentReads final : public PendingChanges {
 public:
  explicit NotingAbsentReads(PendingChanges& inner) : inner_(inner) {}
  bool change(FDESC& file, STR key, std::optional<STR> record) override {
    return inner_.change(file, key, record);
  }
  std::optional<bool> read(FDESC& file, STR key, std::string& record) override {
    return inner_.read(file, key, record);
  }
  void read_for_update(FDESC& file, STR key, STR record, bool exists) override {
    if (!exists) absent.emplace_back(key);
    inner_.read_for_update(file, key, record, exists);
  }
  bool adopt(FDESC& file) override { return inner_.adopt(file); }
  bool adopt_owned(std::unique_ptr<FDESC>& file) override { return inner_.adopt_owned(file); }
  std::unique_ptr<FDESC> reclaim(const std::string& path, int flags) override {
    return inner_.reclaim(path, flags);
  }
  std::vector<std::string> changed_keys(FDESC& file) override { return inner_.changed_keys(file); }

  std::vector<std::string> absent;

 private:
  PendingChanges& inner_;
};

// A new row written inside a transaction under the transaction's own lock on its key: the write's
// read of the old row found none, and that absence is what the transaction restores should its
// commit fail, so it is handed over rather than read again. Without the lock, or for a row that
// is there, nothing is handed over; a rollback leaves no new row.
TEST_F(Constraints, ANewRowWrittenUnderTheTransactionsLockHandsItsAbsenceOver) {
  PendingChanges* const real = pending_changes();
  ASSERT_NE(real, nullptr);
  for (const bool commit : {true, false}) {
    NotingAbsentReads noting(*real);
    set_pending_changes(&noting);
    TXbegin(1, 1);
    ASSERT_EQ(TXCheckIsolation(table("P"), "p7", tx_access::write, 1, 1), TxStatus::done);
    EXPECT_EQ(write("P", "p7", voc({"n", "7"})), 0);
    ASSERT_EQ(TXCheckIsolation(table("P"), "O'x", tx_access::write, 1, 1), TxStatus::done);
    EXPECT_EQ(write("P", "O'x", voc({"quote", "1"})), 0) << "a row that is there";
    EXPECT_EQ(noting.absent, std::vector<std::string>{"p7"}) << commit;
    noting.absent.clear();
    EXPECT_EQ(write("P", "p8", voc({"n", "8"})), 0);
    const std::vector<std::string> unlocked = noting.absent;
    ASSERT_EQ(commit ? TXcommit(TX_active) : TXrollback(TX_active), TxEnd::ended);
    set_pending_changes(real);
    EXPECT_EQ(row("P", "p7"), commit ? std::optional<std::string>(voc({"n", "7"})) : std::nullopt) << commit;
    EXPECT_EQ(row("P", "p8"), commit ? std::optional<std::string>(voc({"n", "8"})) : std::nullopt) << commit;
    EXPECT_EQ(row("P", "O'x"), voc({"quote", "1"}));
    if (!commit) continue;
    EXPECT_TRUE(unlocked.empty()) << "no lock was held on p8 when its write read it";
    ASSERT_EQ(remove("P", "p7"), 0);
    ASSERT_EQ(remove("P", "p8"), 0);
  }
}

TEST_F(Constraints, ACascadeInsideATransactionGoesWithItsRollback) {
  TXbegin(1, 1);
  ASSERT_EQ(remove("P", "O'x"), 0);
  EXPECT_FALSE(row("C", "c1"));
  EXPECT_EQ(row("G", "g1"), voc({null_value, "p0"}));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(row("P", "O'x"), voc({"quote", "1"}));
  EXPECT_EQ(row("C", "c1"), voc({"O'x", "3"}));
  EXPECT_EQ(row("G", "g1"), voc({"c1", "O'x"}));
}

TEST(ReferencedColumns, EveryListedColumnIsExaminedPastAKeyPart) {
  const sql_state state;
  const sica_refer entry = testing::refer(testing::referenced_by, "C", "1 2", "0 1 2");
  const std::string old = voc({"a", "b"});
  EXPECT_TRUE(referenced_columns_change(entry, state, "k", old, std::nullopt, STR(voc({"a", "c"})), false))
      << "field 2 changed after the key part";
  EXPECT_FALSE(referenced_columns_change(entry, state, "k", old, std::nullopt, STR(voc({"z", "b"})), false));
  EXPECT_FALSE(referenced_columns_change(entry, state, "k", old, STR("j"), STR(old), false))
      << "a key part counts only when asked";
  EXPECT_TRUE(referenced_columns_change(entry, state, "k", old, STR("j"), STR(old), true));
}

TEST(RowUnique, EqualElementsOfOneFieldAreRefused) {
  const struct {
    std::string field;
    bool numeric;
    int refused;
  } cases[] = {
      {"1\xFD"
       "1.0",
       true, 1},
      {"1\xFD"
       "1.0",
       false, 0},
      {"\xFD", false, 1},
      {"a\xFC"
       "b\xFD"
       "a",
       false, 1},
      {"a\xFD"
       "b",
       false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rowunique_check(c.field, 1, c.numeric), c.refused) << c.field;
}

TEST(RowUnique, AnAssociationKeyTakesEachTupleOnce) {
  const std::vector<std::uint32_t> flags = {0, sql_column_flag::number};
  const std::vector<std::int16_t> key = {1, 2};
  EXPECT_EQ(joint_rowunique_check(RowFields(voc({"a\xFD"
                                                 "a",
                                                 "1\xFD"
                                                 "2"})),
                                  key, flags),
            0);
  EXPECT_EQ(joint_rowunique_check(RowFields(voc({"a\xFD"
                                                 "a",
                                                 "1\xFD"
                                                 "01"})),
                                  key, flags),
            1)
      << "01 is 1";
  EXPECT_EQ(joint_rowunique_check(RowFields(voc({"a", "1"})), key, flags), 0);
}

}  // namespace
}  // namespace kestrune
