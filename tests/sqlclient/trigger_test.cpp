// Triggers of SQL tables, made by CREATE TRIGGER over catalogued programs of 14 arguments and
// run by the changes that SQL statements make through the local connection: what a trigger is
// given and may change, what a failure undoes, the program's stamp, a key that moves, the depth
// limit, and who may change a table's triggers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "command/dispatch.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "device/input.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "integrity/triggers.h"
#include "interp/code/object_codec.h"
#include "os/fault.h"
#include "platform/session/logon.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

using Operand = CodeBuilder::Operand;

class Triggers : public testing::AccountTest {
 protected:
  testing::VocRecords vocabulary() override {
    testing::VocRecords records;
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K") || record.record.starts_with("V"))
        records.emplace_back(std::string(record.id), std::string(record.record));
    return records;
  }

  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directory(home_ + "/catdir");
    ASSERT_EQ(ddl::register_schema(home_, "SALES", account_, DBget_auth_id()), 0);
    ddl("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    ddl("CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(200))");
    connection_ = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
    ASSERT_NE(connection_, nullptr);
  }

  void TearDown() override {
    statements_.clear();
    sql_client_reset();
    AccountTest::TearDown();
  }

  static int ddl(const std::string& text) {
    ddl::Session session = ddl::current_session();
    return ddl::run_statement(text, session);
  }

  // A trigger program: the 14 arguments, then what `body` emits.
  template <class Body>
  void trigger_program(const std::string& name, Body body, std::uint32_t stamp = 7) {
    test::Assembler code;
    std::vector<Operand> args;
    for (int i = 0; i < 14; ++i) args.push_back(code.argument());
    body(code, args);
    Program program = code.finish(name);
    program.stamp = stamp;
    std::ofstream(home_ + "/catdir/" + name, std::ios::binary) << encode_object_file(program);
  }

  // Runs `text` through @HSTMT of the running trigger.
  static void sql_in_trigger(test::Assembler& code, const std::string& text) {
    const Operand held = code.local(), status = code.local();
    code.emit("at_load", {held}).literal(at::hstmt);
    code.emit("sqlexecdirect", {held, code.text(text), status});
  }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    EXPECT_EQ(ZESQLAllocStmt(connection_, made, nullptr), 0);
    statements_.push_back(made);
    return *made;
  }
  int run(const std::string& text) {
    SQLSTMT& s = statement();
    last_ = &s;
    return ZESQLExecDirect(&s, text, sqlc_param_to_sql, sqlc_column_to_var);
  }
  // The native numbers of the last statement's diagnostics.
  std::vector<int> natives() {
    std::vector<int> out;
    for (;;) {
      std::string state, message;
      int native = 0;
      if (ZESQLError(nullptr, nullptr, last_, state, native, message, 2048, 0) != 0) break;
      out.push_back(native);
    }
    return out;
  }
  // The texts of the last statement's diagnostics.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (;;) {
      std::string state, message;
      int native = 0;
      if (ZESQLError(nullptr, nullptr, last_, state, native, message, 2048, 0) != 0) break;
      out.push_back(message);
    }
    return out;
  }
  ::testing::AssertionResult gave(int number) {
    const std::vector<int> all = natives();
    if (std::find(all.begin(), all.end(), number) != all.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "diagnostics " << ::testing::PrintToString(all);
  }
  // The first column of every row of a query.
  std::vector<std::string> rows(const std::string& query) {
    SQLSTMT& s = statement();
    EXPECT_EQ(ZESQLExecDirect(&s, query, sqlc_param_to_sql, sqlc_column_to_var), 0);
    VAR value;
    EXPECT_EQ(ZESQLBindCol(&s, 1, 1, &value), 0);
    std::vector<std::string> out;
    while (ZESQLFetch(&s, sqlc_column_to_var) == 0) out.emplace_back(value.string());
    return out;
  }

  SQLCONN* connection_ = nullptr;
  SQLSTMT* last_ = nullptr;
  std::vector<std::shared_ptr<SQLSTMT>> statements_;
};

TEST_F(Triggers, ABeforeInsertTriggerIsGivenItsArgumentsAndMayChangeTheRow) {
  trigger_program("STAMPROW", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand seen = code.local();
    code.emit("move", {a[0], seen});
    for (int i : {1, 2, 3, 4, 5, 11}) {
      code.emit("concat", {seen, code.text("|"), seen});
      code.emit("concat", {seen, a[i], seen});
    }
    code.emit("at_store", {seen}).literal(at::user_return_code);
    code.emit("at_store", {code.text("inside")}).literal(at::id);
    code.emit("concat", {a[6], code.text(" (checked)"), a[6]});
  });
  ASSERT_EQ(ddl("CREATE TRIGGER CHECKED BEFORE INSERT ON T PROGRAM STAMPROW"), 0);
  str_store(STR("caller's"), ATvar[at::id]);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "CHECKED|SALES|T|INSERT|BEFORE|1|1");
  EXPECT_EQ(str_load(ATvar[at::id]).view(), "caller's");
  EXPECT_EQ(rows("SELECT NAME FROM T"), std::vector<std::string>{"one (checked)"});
  EXPECT_EQ(TX_active, nullptr);

  // Disabled, it does not run; dropped, it is gone.
  ASSERT_EQ(ddl("ALTER TABLE T DISABLE TRIGGER CHECKED"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (2, 'two')"), 0);
  EXPECT_EQ(rows("SELECT NAME FROM T WHERE ID = 2"), std::vector<std::string>{"two"});
  ASSERT_EQ(ddl("DROP TRIGGER CHECKED ON T"), 0);
  EXPECT_NE(ddl("DROP TRIGGER CHECKED ON T"), 0);
}

// The arguments of one call are that call's own: what a program leaves in them is not seen by
// the next call of the trigger, in the same statement or a later one.
TEST_F(Triggers, EachCallOfATriggerIsGivenItsOwnArguments) {
  trigger_program("MARKS", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand seen = code.local();
    code.emit("concat", {code.text("["), a[9], seen});
    code.emit("concat", {seen, a[13], seen});
    code.emit("concat", {seen, code.text("]"), seen});
    code.emit("concat", {a[6], seen, a[6]});
    code.emit("move", {code.text("left over"), a[9]});
    code.emit("move", {code.text("left"), a[13]});
  });
  ASSERT_EQ(ddl("CREATE TRIGGER MARKED BEFORE INSERT ON T PROGRAM MARKS"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0) << ::testing::PrintToString(natives());
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (2, 'two')"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT NAME FROM T ORDER BY ID"), (std::vector<std::string>{"one[]", "two[]"}));
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Triggers, AFailingBeforeUpdateUndoesTheChangeAndTheTriggersOwnWrites) {
  trigger_program("FAILS", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (1, 'written by the trigger')");
    code.emit("abort", {});
  });
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER REFUSES BEFORE UPDATE ON T PROGRAM FAILS"), 0);
  EXPECT_EQ(run("UPDATE T SET NAME = 'changed' WHERE ID = 1"), -1);
  EXPECT_TRUE(gave(msg::trigger_phase_failed.number));
  EXPECT_EQ(rows("SELECT NAME FROM T"), std::vector<std::string>{"one"});
  EXPECT_TRUE(rows("SELECT NOTE FROM L").empty());
  EXPECT_EQ(TX_active, nullptr);
}

// A delete that its AFTER DELETE trigger undoes leaves the row where every later statement
// finds it, by a scan and by its key.
TEST_F(Triggers, ADeleteThatItsAfterTriggerUndoesLeavesTheRowForTheNextStatement) {
  // The trigger reads the table, and writes to another, before it fails.
  trigger_program("FAILS", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "SELECT NAME FROM T");
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (1, 'written by the trigger')");
    code.emit("abort", {});
  });
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (2, 'two')"), 0);
  ASSERT_EQ(rows("SELECT NAME FROM T WHERE ID = 1"), std::vector<std::string>{"one"});
  ASSERT_EQ(ddl("CREATE TRIGGER REFUSES AFTER DELETE ON T PROGRAM FAILS"), 0);
  EXPECT_EQ(run("DELETE FROM T WHERE ID = 1"), -1);
  EXPECT_EQ(TX_active, nullptr);
  EXPECT_EQ(rows("SELECT NAME FROM T WHERE ID = 1"), std::vector<std::string>{"one"});
  std::vector<std::string> all = rows("SELECT NAME FROM T");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(run("DELETE FROM T WHERE ID = 2"), -1);
  EXPECT_EQ(rows("SELECT NAME FROM T WHERE ID = 2"), std::vector<std::string>{"two"});
  // A delete of the shell is undone alike.
  std::string sentence = "DELETE FROM T WHERE ID = 1;";
  (void)run_in_layer(LayerKind::command_language, [&] { clexec(sentence, ClexecMode::sentence); });
  EXPECT_EQ(TX_active, nullptr);
  EXPECT_EQ(rows("SELECT NAME FROM T WHERE ID = 1"), std::vector<std::string>{"one"});
  for (const char* query : {"SELECT NAME FROM T WHERE ID = 1;", "SELECT NAME FROM T;", "LIST T"}) {
    std::string text = query;
    (void)run_in_layer(LayerKind::command_language, [&] { clexec(text, ClexecMode::sentence); });
    EXPECT_EQ(num_load(ATvar[at::selected]), std::string(query).find("ID =") == std::string::npos ? 2 : 1)
        << query;
  }
}

TEST_F(Triggers, ATriggerThatReadsTheTerminalFailsAndReadsNothing) {
  trigger_program("ASKS", [](test::Assembler& code, const std::vector<Operand>&) {
    const Operand answer = code.local();
    code.emit("input", {code.integer(0), code.integer(0), code.integer(0), answer});
    code.emit("at_store", {answer}).literal(at::user_return_code);
  });
  ASSERT_EQ(ddl("CREATE TRIGGER ASKING BEFORE INSERT ON T PROGRAM ASKS"), 0);
  DATAadd("an answer");
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), -1);
  EXPECT_TRUE(rows("SELECT NAME FROM T").empty());
  EXPECT_EQ(get_data_pending(), std::optional<std::string>("an answer\xFE")) << "the queued line stays";
  // Outside a trigger the line is read as before.
  EXPECT_EQ(std::string(input(0, 0, 0)), "an answer");
}

TEST_F(Triggers, AProgramCompiledAgainAfterItsTriggerIsRefused) {
  const auto plain = [](test::Assembler& code, const std::vector<Operand>&) {
    code.emit("at_store", {code.text("ran")}).literal(at::user_return_code);
  };
  trigger_program("PLAIN", plain, 7);
  ASSERT_EQ(ddl("CREATE TRIGGER T1 AFTER INSERT ON T PROGRAM PLAIN"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0) << ::testing::PrintToString(natives());
  trigger_program("PLAIN", plain, 8);
  const std::filesystem::path compiled = home_ + "/catdir/PLAIN";
  std::filesystem::last_write_time(compiled,
                                   std::filesystem::last_write_time(compiled) + std::chrono::seconds(5));
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (2, 'two')"), -1);
  EXPECT_TRUE(gave(msg::trigger_program_changed.number));
  EXPECT_EQ(rows("SELECT ID FROM T"), std::vector<std::string>{"1"});
  // A program that is not catalogued, or takes another number of arguments, makes no trigger.
  EXPECT_NE(ddl("CREATE TRIGGER T2 AFTER INSERT ON T PROGRAM NOT.THERE"), 0);
  test::Assembler three;
  for (int i = 0; i < 3; ++i) (void)three.argument();
  std::ofstream(home_ + "/catdir/THREE", std::ios::binary) << encode_object_file(three.finish("THREE"));
  EXPECT_NE(ddl("CREATE TRIGGER T3 AFTER INSERT ON T PROGRAM THREE"), 0);
}

TEST_F(Triggers, AKeyChangingUpdateWithABeforeUpdateTriggerCommitsWhole) {
  trigger_program("NOTES", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand note = code.local();
    code.emit("concat", {a[7], code.text(" to "), note});
    code.emit("concat", {note, a[5], note});
    code.emit("at_store", {note}).literal(at::user_return_code);
  });
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER MOVES BEFORE UPDATE ON T PROGRAM NOTES"), 0);
  ASSERT_EQ(run("UPDATE T SET ID = 10 WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "1 to 10");
  EXPECT_EQ(rows("SELECT ID FROM T"), std::vector<std::string>{"10"});
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Triggers, ATriggerThatInsertsIntoItsOwnTableStopsAtTheDepthLimit) {
  trigger_program("AGAIN", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand text = code.local(), next = code.local(), held = code.local(), status = code.local();
    code.emit("add", {a[5], code.integer(1), next});
    code.emit("concat", {code.text("INSERT INTO T (ID, NAME) VALUES ("), next, text});
    code.emit("concat", {text, code.text(", 'again')"), text});
    code.emit("at_load", {held}).literal(at::hstmt);
    code.emit("sqlexecdirect", {held, text, status});
  });
  ASSERT_EQ(ddl("CREATE TRIGGER RECURSES AFTER INSERT ON T PROGRAM AGAIN"), 0);
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'first')"), -1);
  EXPECT_TRUE(gave(msg::trigger_depth_limit.number));
  EXPECT_TRUE(rows("SELECT ID FROM T").empty());
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Triggers, ADefinitionStatementInsideATriggerIsRefusedAndTheChangeUndone) {
  trigger_program("DEFINES", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "CREATE TABLE X (ID INTEGER NOT NULL PRIMARY KEY)");
  });
  ASSERT_EQ(ddl("CREATE TRIGGER DEFINES AFTER INSERT ON T PROGRAM DEFINES"), 0);
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), -1);
  EXPECT_TRUE(gave(msg::cursor_definition_in_transaction.number));
  EXPECT_TRUE(rows("SELECT ID FROM T").empty());
}

// A child row that an ON DELETE CASCADE action deletes runs its table's delete trigger, which
// learns that it runs inside the action, and how deep.
TEST_F(Triggers, ATriggerRunByAnOnDeleteActionKnowsTheActionAndItsDepth) {
  ASSERT_EQ(ddl("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY)"), 0);
  ASSERT_EQ(
      ddl("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, PID INTEGER REFERENCES P ON DELETE CASCADE)"), 0);
  trigger_program("SEESACTION", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand seen = code.local();
    code.emit("concat", {a[12], code.text("|"), seen});
    code.emit("concat", {seen, a[13], seen});
    code.emit("concat", {seen, code.text("|"), seen});
    code.emit("concat", {seen, a[7], seen});
    code.emit("at_store", {seen}).literal(at::user_return_code);
  });
  ASSERT_EQ(run("INSERT INTO P (ID) VALUES (1)"), 0);
  ASSERT_EQ(run("INSERT INTO C (ID, PID) VALUES (5, 1)"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER GONE BEFORE DELETE ON C PROGRAM SEESACTION"), 0);
  ASSERT_EQ(run("DELETE FROM P WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "1|DELETE|5");
  EXPECT_TRUE(rows("SELECT ID FROM C").empty());
  // Deleted by itself, the row's trigger runs outside any action.
  ASSERT_EQ(run("INSERT INTO P (ID) VALUES (2)"), 0);
  ASSERT_EQ(run("INSERT INTO C (ID, PID) VALUES (6, 2)"), 0);
  ASSERT_EQ(run("DELETE FROM C WHERE ID = 6"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "0||6");
}

// A row of an association used as a table is a rewrite of its record: the UPDATE triggers of the
// table run, told the association and the kind of the statement (arguments 10 and 11).
TEST_F(Triggers, AChangeOfAnAssociationRowTellsTheTriggerTheAssociationAndTheStatement) {
  ASSERT_EQ(ddl("CREATE TABLE PH (ID VARCHAR(8) NOT NULL PRIMARY KEY, PHONE VARCHAR(10) ASSOC TEL KEY, "
                "KIND VARCHAR(6) ASSOC TEL)"),
            0);
  trigger_program("SEESCAUSE", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand seen = code.local();
    code.emit("concat", {a[3], code.text("|"), seen});
    code.emit("concat", {seen, a[9], seen});
    code.emit("concat", {seen, code.text("|"), seen});
    code.emit("concat", {seen, a[10], seen});
    code.emit("at_store", {seen}).literal(at::user_return_code);
  });
  ASSERT_EQ(run("INSERT INTO PH (ID, PHONE, KIND) VALUES ('a', '1', 'home')"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER CAUSE AFTER INSERT OR UPDATE ON PH PROGRAM SEESCAUSE"), 0);
  const struct {
    std::string statement, seen;
  } cases[] = {
      {"INSERT INTO PH_TEL (ID, PHONE, KIND) VALUES ('a', '2', 'work')", "UPDATE|TEL|INSERT"},
      {"UPDATE PH_TEL SET KIND = 'cell' WHERE ID = 'a' AND PHONE = '2'", "UPDATE|TEL|UPDATE"},
      {"DELETE FROM PH_TEL WHERE ID = 'a' AND PHONE = '1'", "UPDATE|TEL|DELETE"},
      {"UPDATE PH SET KIND = 'fax' WHERE ID = 'a'", "UPDATE||"},
      {"INSERT INTO PH (ID, PHONE, KIND) VALUES ('b', '3', 'home')", "INSERT||"},
  };
  for (const auto& c : cases) {
    str_store(STR(), ATvar[at::user_return_code]);
    ASSERT_EQ(run(c.statement), 0) << c.statement << ::testing::PrintToString(natives());
    EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), c.seen) << c.statement;
  }
  EXPECT_EQ(rows("SELECT PHONE FROM PH_TEL WHERE ID = 'a'"), std::vector<std::string>{"2"});
}

// A DELETE of rows of an association gives up their values: the children that name them follow
// the references' ON DELETE actions, while an UPDATE of such a row follows the ON UPDATE actions.
TEST_F(Triggers, ADeleteOfAssociationRowsRunsTheOnDeleteActions) {
  ASSERT_EQ(ddl("CREATE TABLE PH (ID VARCHAR(8) NOT NULL PRIMARY KEY, PHONE VARCHAR(10) ASSOC TEL KEY, "
                "KIND VARCHAR(6) ASSOC TEL, CONSTRAINT PHONES UNIQUE (PHONE))"),
            0);
  ASSERT_EQ(ddl("CREATE TABLE CALLS (ID INTEGER NOT NULL PRIMARY KEY, "
                "PHONE VARCHAR(10) REFERENCES PH (PHONE) ON DELETE CASCADE ON UPDATE SET NULL)"),
            0);
  ASSERT_EQ(ddl("CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, "
                "PHONE VARCHAR(10) REFERENCES PH (PHONE) ON DELETE SET NULL)"),
            0);
  ASSERT_EQ(run("INSERT INTO PH (ID, PHONE, KIND) VALUES ('a', '1', 'home')"), 0);
  for (const char* phone : {"2", "3"})
    ASSERT_EQ(run(std::string("INSERT INTO PH_TEL (ID, PHONE, KIND) VALUES ('a', '") + phone + "', 'work')"),
              0)
        << ::testing::PrintToString(natives());
  for (const char* row : {"(1, '1')", "(2, '2')", "(3, '3')"}) {
    ASSERT_EQ(run(std::string("INSERT INTO CALLS (ID, PHONE) VALUES ") + row), 0)
        << row << ::testing::PrintToString(natives());
    ASSERT_EQ(run(std::string("INSERT INTO NOTES (ID, PHONE) VALUES ") + row), 0) << row;
  }

  ASSERT_EQ(run("DELETE FROM PH_TEL WHERE ID = 'a' AND PHONE = '1'"), 0)
      << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT ID FROM CALLS ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(rows("SELECT ID FROM NOTES WHERE PHONE IS NULL"), std::vector<std::string>{"1"});

  // An UPDATE of an association row changes a value: CALLS sets it to null, and NOTES, with no
  // ON UPDATE action, still names it and refuses the change.
  EXPECT_EQ(run("UPDATE PH_TEL SET PHONE = '9' WHERE ID = 'a' AND PHONE = '2'"), -1);
  EXPECT_EQ(rows("SELECT PHONE FROM PH_TEL WHERE ID = 'a' ORDER BY PHONE"),
            (std::vector<std::string>{"2", "3"}));
  ASSERT_EQ(run("DELETE FROM NOTES WHERE ID = 2"), 0);
  ASSERT_EQ(run("UPDATE PH_TEL SET PHONE = '9' WHERE ID = 'a' AND PHONE = '2'"), 0)
      << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT ID FROM CALLS WHERE PHONE IS NULL"), std::vector<std::string>{"2"});
}

// A child row that an ON DELETE SET NULL action rewrites is updated, not deleted: a row that
// names the child's changed column and has no ON UPDATE action still names the old value and
// refuses the parent's delete, leaving every table as it was; one with ON UPDATE SET NULL follows
// that rule rather than its ON DELETE CASCADE.
TEST_F(Triggers, AChildSetToNullByItsParentsDeleteIsAnUpdateOfTheChild) {
  ASSERT_EQ(ddl("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY)"), 0);
  ASSERT_EQ(
      ddl("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, PID INTEGER REFERENCES P ON DELETE SET NULL, "
          "CONSTRAINT PIDS UNIQUE (PID))"),
      0);
  ASSERT_EQ(ddl("CREATE TABLE H (ID INTEGER NOT NULL PRIMARY KEY, "
                "CPID INTEGER REFERENCES C (PID) ON DELETE CASCADE)"),
            0);
  for (const char* insert : {"INSERT INTO P (ID) VALUES (1)", "INSERT INTO C (ID, PID) VALUES (10, 1)",
                             "INSERT INTO H (ID, CPID) VALUES (7, 1)"})
    ASSERT_EQ(run(insert), 0) << insert << ::testing::PrintToString(natives());
  EXPECT_EQ(run("DELETE FROM P WHERE ID = 1"), -1);
  EXPECT_TRUE(gave(msg::action_statement_failed.number));
  EXPECT_EQ(rows("SELECT ID FROM P"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows("SELECT PID FROM C"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows("SELECT CPID FROM H"), std::vector<std::string>{"1"});
  EXPECT_EQ(TX_active, nullptr);

  ASSERT_EQ(run("DELETE FROM H WHERE ID = 7"), 0);
  ASSERT_EQ(ddl("CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, "
                "CPID INTEGER REFERENCES C (PID) ON DELETE CASCADE ON UPDATE SET NULL)"),
            0);
  ASSERT_EQ(run("INSERT INTO G (ID, CPID) VALUES (100, 1)"), 0) << ::testing::PrintToString(natives());
  ASSERT_EQ(run("DELETE FROM P WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT ID FROM C WHERE PID IS NULL"), std::vector<std::string>{"10"});
  EXPECT_EQ(rows("SELECT ID FROM G WHERE CPID IS NULL"), std::vector<std::string>{"100"});
}

// A child row that a referential action rewrites and that then names no parent row is refused
// with the child's own table and column, not with the table whose change ran the action.
TEST_F(Triggers, AChildAnActionLeavesNamingNoParentIsRefusedWithTheChildsTableAndColumn) {
  ASSERT_EQ(ddl("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))"), 0);
  ASSERT_EQ(ddl("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(10), "
                "PID INTEGER DEFAULT 9 REFERENCES P ON DELETE SET DEFAULT ON UPDATE SET DEFAULT)"),
            0);
  for (const char* insert :
       {"INSERT INTO P (ID, NAME) VALUES (1, 'one')", "INSERT INTO P (ID, NAME) VALUES (2, 'two')",
        "INSERT INTO C (ID, NOTE, PID) VALUES (10, 'ten', 1)"})
    ASSERT_EQ(run(insert), 0) << insert << ::testing::PrintToString(natives());
  const auto refused_for_the_child = [](const std::vector<std::string>& shown) {
    return std::any_of(shown.begin(), shown.end(), [](const std::string& m) {
      return m.ends_with(
          "]A REFERENCES constraint of SALES.C refuses the change, on column PID; "
          "nothing was changed.");
    });
  };
  for (const char* change : {"DELETE FROM P WHERE ID = 1", "UPDATE P SET ID = 3 WHERE ID = 1"}) {
    EXPECT_EQ(run(change), -1) << change;
    const std::vector<std::string> shown = messages();
    EXPECT_TRUE(refused_for_the_child(shown)) << change << ": " << ::testing::PrintToString(shown);
    EXPECT_EQ(rows("SELECT ID FROM P"), (std::vector<std::string>{"1", "2"})) << change;
    EXPECT_EQ(rows("SELECT PID FROM C"), std::vector<std::string>{"1"}) << change;
    EXPECT_EQ(TX_active, nullptr);
  }
  // The child's own change is refused as it always was.
  EXPECT_EQ(run("UPDATE C SET PID = 7 WHERE ID = 10"), -1);
  const std::vector<std::string> shown = messages();
  EXPECT_TRUE(refused_for_the_child(shown)) << ::testing::PrintToString(shown);
}

// A child whose association rows an ON DELETE CASCADE action takes out gives their values up as
// a delete of those rows does: the rows that name them follow their ON DELETE rules, and the
// child's triggers are told the association and "DELETE".
TEST_F(Triggers, AssociationRowsTakenOutByADeleteActionAreDeletedRows) {
  ASSERT_EQ(ddl("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY)"), 0);
  ASSERT_EQ(ddl("CREATE TABLE C (ID VARCHAR(8) NOT NULL PRIMARY KEY, PHONE VARCHAR(10) ASSOC TEL KEY, "
                "PID INTEGER ASSOC TEL REFERENCES P ON DELETE CASCADE, CONSTRAINT PHONES UNIQUE (PHONE))"),
            0);
  ASSERT_EQ(ddl("CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, "
                "PHONE VARCHAR(10) REFERENCES C (PHONE) ON DELETE CASCADE ON UPDATE SET NULL)"),
            0);
  trigger_program("SEESCAUSE", [](test::Assembler& code, const std::vector<Operand>& a) {
    const Operand seen = code.local();
    code.emit("concat", {a[9], code.text("|"), seen});
    code.emit("concat", {seen, a[10], seen});
    code.emit("at_store", {seen}).literal(at::user_return_code);
  });
  for (const char* insert :
       {"INSERT INTO P (ID) VALUES (1)", "INSERT INTO P (ID) VALUES (2)",
        "INSERT INTO C (ID, PHONE, PID) VALUES ('a', '11', 1)",
        "INSERT INTO C_TEL (ID, PHONE, PID) VALUES ('a', '22', 2)",
        "INSERT INTO G (ID, PHONE) VALUES (1, '11')", "INSERT INTO G (ID, PHONE) VALUES (2, '22')"})
    ASSERT_EQ(run(insert), 0) << insert << ::testing::PrintToString(natives());
  ASSERT_EQ(ddl("CREATE TRIGGER CAUSE AFTER UPDATE ON C PROGRAM SEESCAUSE"), 0);

  ASSERT_EQ(run("DELETE FROM P WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT PHONE FROM C_TEL WHERE ID = 'a'"), std::vector<std::string>{"22"});
  EXPECT_EQ(rows("SELECT ID FROM G ORDER BY ID"), std::vector<std::string>{"2"})
      << "G follows its ON DELETE CASCADE, not its ON UPDATE SET NULL";
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "TEL|DELETE");
}

// The transaction's changes, refusing the delete of one record id.
class RefusingDelete final : public PendingChanges {
 public:
  RefusingDelete(PendingChanges& inner, std::string key) : inner_(inner), key_(std::move(key)) {}
  bool change(FDESC& file, STR key, std::optional<STR> record) override {
    return (key == key_ && !record) ? false : inner_.change(file, key, record);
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
  std::string key_;
};

// A row that the sub-transaction of a change with triggers does not take fails the change with
// the trigger phase's warning, and what the BEFORE trigger wrote goes with it.
TEST_F(Triggers, ADeleteTheTransactionDoesNotTakeFailsWithTheTriggersWarning) {
  trigger_program("WRITESLOG", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (9, 'before')");
  });
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER LOGS BEFORE DELETE ON T PROGRAM WRITESLOG"), 0);
  PendingChanges* const real = pending_changes();
  ASSERT_NE(real, nullptr);
  RefusingDelete refusing(*real, "1");
  set_pending_changes(&refusing);
  const int rc = run("DELETE FROM T WHERE ID = 1");
  set_pending_changes(real);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(gave(msg::trigger_phase_failed.number));
  EXPECT_EQ(rows("SELECT NAME FROM T"), std::vector<std::string>{"one"});
  EXPECT_TRUE(rows("SELECT NOTE FROM L").empty());
  EXPECT_EQ(TX_active, nullptr);
}

// Whichever file call fails, a change with a trigger that writes another table leaves both
// rows or neither.
TEST_F(Triggers, AFailingFileCallLeavesTheRowAndWhatItsTriggerWroteOrNeither) {
  trigger_program("WRITESLOG", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (9, 'before')");
  });
  ASSERT_EQ(ddl("CREATE TRIGGER LOGS BEFORE INSERT ON T PROGRAM WRITESLOG"), 0);
  const auto clear = [&] {
    ASSERT_EQ(run("DELETE FROM T"), 0);
    ASSERT_EQ(run("DELETE FROM L"), 0);
  };
  os::reset_file_calls();
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0);
  const std::int64_t calls = os::file_calls();
  clear();
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = run("INSERT INTO T (ID, NAME) VALUES (1, 'one')");
    os::disarm_fault();
    ASSERT_EQ(TX_active, nullptr) << "fault at call " << nth;
    const std::vector<std::string> names = rows("SELECT NAME FROM T");
    const std::vector<std::string> notes = rows("SELECT NOTE FROM L");
    ASSERT_EQ(names.size(), notes.size()) << "fault at call " << nth;
    ASSERT_EQ(names, rc == 0 ? std::vector<std::string>{"one"} : std::vector<std::string>{})
        << "fault at call " << nth;
    if (rc == 0) clear();
  }
}

// Whichever file call fails, a DELETE that reports success has taken the row out and run its
// AFTER DELETE trigger: a row whose record cannot be read again under its lock is not taken for
// one that another process deleted.
TEST_F(Triggers, ADeleteThatSucceedsUnderAFailingFileCallTookTheRowOut) {
  trigger_program("WRITESLOG", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (9, 'after')");
  });
  ASSERT_EQ(ddl("CREATE TRIGGER LOGS AFTER DELETE ON T PROGRAM WRITESLOG"), 0);
  const auto reset = [&] {
    (void)run("DELETE FROM L");
    (void)run("INSERT INTO T (ID, NAME) VALUES (1, 'one')");
  };
  reset();
  os::reset_file_calls();
  ASSERT_EQ(run("DELETE FROM T WHERE ID = 1"), 0);
  const std::int64_t calls = os::file_calls();
  reset();
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int rc = run("DELETE FROM T WHERE ID = 1");
    os::disarm_fault();
    ASSERT_EQ(TX_active, nullptr) << "fault at call " << nth;
    if (rc != 0) continue;
    ASSERT_TRUE(rows("SELECT NAME FROM T").empty()) << "fault at call " << nth;
    ASSERT_EQ(rows("SELECT NOTE FROM L"), std::vector<std::string>{"after"}) << "fault at call " << nth;
    reset();
  }
}

// A new row that an SQL statement inserts into a table with triggers names the table when it is
// refused, a violation included, and nothing of it stays.
TEST_F(Triggers, ARefusedInsertIntoATableWithTriggersNamesTheTable) {
  trigger_program("WRITESLOG", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) VALUES (9, 'before')");
  });
  ASSERT_EQ(ddl("CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY, TID INTEGER REFERENCES T)"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (5, 'five')"), 0);
  ASSERT_EQ(run("INSERT INTO K (ID, TID) VALUES (1, 5)"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER LOGS BEFORE INSERT ON K PROGRAM WRITESLOG"), 0);
  EXPECT_EQ(run("INSERT INTO K (ID, TID) VALUES (2, 99)"), -1);
  EXPECT_TRUE(gave(msg::trigger_phase_failed.number));
  EXPECT_EQ(rows("SELECT ID FROM K"), std::vector<std::string>{"1"});
  EXPECT_TRUE(rows("SELECT NOTE FROM L").empty());
  EXPECT_EQ(TX_active, nullptr);
}

// Inside a transaction an INSERT finds its new key free or taken as the transaction's own changes
// left it: only a row that is new is written and runs the INSERT trigger.
TEST_F(Triggers, AnInsertInATransactionFindsItsKeyAsTheTransactionLeftIt) {
  trigger_program("COUNTS", [](test::Assembler& code, const std::vector<Operand>&) {
    const Operand count = code.local();
    code.emit("at_load", {count}).literal(at::user_return_code);
    code.emit("add", {count, code.integer(1), count});
    code.emit("at_store", {count}).literal(at::user_return_code);
  });
  ASSERT_EQ(ddl("CREATE TRIGGER COUNTED AFTER INSERT ON T PROGRAM COUNTS"), 0);
  str_store(STR("0"), ATvar[at::user_return_code]);
  TXbegin(1, default_isolation);
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'again')"), -1);
  EXPECT_TRUE(gave(msg::change_key_exists.number));
  EXPECT_EQ(run("DELETE FROM T WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'anew')"), 0) << ::testing::PrintToString(natives());
  ASSERT_NE(TX_active, nullptr);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "2");
  EXPECT_EQ(rows("SELECT NAME FROM T"), std::vector<std::string>{"anew"});
}

// Two descriptors of one file in one transaction run its triggers from one list, which the
// descriptors keep for the next transaction.
TEST_F(Triggers, TwoDescriptorsOfAFileShareOneTriggerList) {
  trigger_program("COUNTS", [](test::Assembler& code, const std::vector<Operand>&) {
    const Operand count = code.local();
    code.emit("at_load", {count}).literal(at::user_return_code);
    code.emit("add", {count, code.integer(1), count});
    code.emit("at_store", {count}).literal(at::user_return_code);
  });
  ASSERT_EQ(ddl("CREATE TRIGGER COUNTED AFTER INSERT ON T PROGRAM COUNTS"), 0);
  FDESC first, second;
  int status = 0;
  ASSERT_TRUE(DBopen(first, account_ + "/T", status, 0)) << status;
  ASSERT_TRUE(DBopen(second, account_ + "/T", status, 0)) << status;
  str_store(STR("0"), ATvar[at::user_return_code]);
  for (int round = 0; round < 2; ++round) {
    TXbegin(1, default_isolation);
    const std::string one = std::to_string(10 * round + 1), two = std::to_string(10 * round + 2);
    EXPECT_EQ(DBwrite(first, one, std::string("by the first"), 0, status), WriteResult::written);
    EXPECT_EQ(DBwrite(second, two, std::string("by the second"), 0, status), WriteResult::written);
    EXPECT_EQ(trigger_lists_in_transaction(), 1u);
    EXPECT_EQ(first.sql_triggers, second.sql_triggers);
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_NE(first.sql_triggers, nullptr) << "kept while the file is open";
  }
  EXPECT_EQ(str_load(ATvar[at::user_return_code]).view(), "4");
  DBclose(first);
  DBclose(second);
  EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), (std::vector<std::string>{"1", "2", "11", "12"}));
}

// In a trigger's queries @OLD and @NEW are its table's rows before and after the change; outside
// a trigger they name nothing.
TEST_F(Triggers, OldAndNewNameTheRunningTriggersRows) {
  trigger_program("COPIES", [](test::Assembler& code, const std::vector<Operand>&) {
    sql_in_trigger(code, "INSERT INTO OLDROWS (ID, NOTE) SELECT ID, NAME FROM @OLD");
    sql_in_trigger(code, "INSERT INTO L (ID, NOTE) SELECT ID, NAME FROM @NEW");
  });
  ASSERT_EQ(ddl("CREATE TABLE OLDROWS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(200))"), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER COPIES AFTER INSERT OR UPDATE ON T PROGRAM COPIES"), 0);
  ASSERT_EQ(run("INSERT INTO T (ID, NAME) VALUES (1, 'one')"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT NOTE FROM L ORDER BY ID"), std::vector<std::string>{"one"})
      << "an insert has no @OLD";
  ASSERT_EQ(run("UPDATE T SET NAME = 'uno', ID = 2 WHERE ID = 1"), 0) << ::testing::PrintToString(natives());
  EXPECT_EQ(rows("SELECT NOTE FROM L ORDER BY ID"), (std::vector<std::string>{"one", "uno"}));
  EXPECT_EQ(rows("SELECT NOTE FROM OLDROWS WHERE ID = 1"), std::vector<std::string>{"one"});

  EXPECT_NE(run("SELECT ID FROM @NEW"), 0);
  EXPECT_TRUE(gave(msg::query_trigger_table_outside.number));
}

TEST_F(Triggers, OnlyTheOwnerOrAnAdministratorChangesATablesTriggers) {
  trigger_program("PLAIN", [](test::Assembler& code, const std::vector<Operand>&) {
    code.emit("at_store", {code.text("ran")}).literal(at::user_return_code);
  });
  ddl::Session other = ddl::current_session();
  other.user.auth_id += 1000;
  other.user.login = "someone.else";
  other.dba = false;
  EXPECT_NE(ddl::run_statement("CREATE TRIGGER T1 AFTER INSERT ON T PROGRAM PLAIN", other), 0);
  ASSERT_EQ(ddl("CREATE TRIGGER T1 AFTER INSERT ON T PROGRAM PLAIN"), 0);
  EXPECT_NE(ddl::run_statement("ALTER TABLE T DISABLE TRIGGER T1", other), 0);
  EXPECT_NE(ddl::run_statement("DROP TRIGGER T1 ON T", other), 0);
  EXPECT_NE(ddl("CREATE TRIGGER T1 AFTER DELETE ON T PROGRAM PLAIN"), 0) << "the name is taken";
  ASSERT_EQ(ddl("DROP TRIGGER T1 ON T"), 0);
}

}  // namespace
}  // namespace kestrune
