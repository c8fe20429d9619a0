// Programs reach the SQL client through its functions as object code: handles, a parameter
// array inserted in one execute, rows fetched in a loop, diagnostics read back, and the
// refusals of operands that hold no handle.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/accounts/vocabulary.h"
#include "ddl/catalog.h"
#include "ddl/statement.h"
#include "interp/machine/program.h"
#include "platform/session/logon.h"
#include "sqlclient/connect.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune {
namespace {

using Operand = CodeBuilder::Operand;

class Programs : public testing::AccountTest {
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
    ASSERT_EQ(ddl::register_schema(home_, "SALES", account_, DBget_auth_id()), 0);
    ddl::Session session = ddl::current_session();
    ASSERT_EQ(
        ddl::run_statement("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", session), 0);
  }

  void TearDown() override {
    sql_client_reset();
    AccountTest::TearDown();
  }

  // Runs the program with `results` arguments; their values after the run.
  std::vector<VAR> run(const test::Assembler& code, int results, std::optional<int>* fatal_status = nullptr) {
    std::deque<VAR> variables(static_cast<std::size_t>(results));
    std::vector<VAR*> arguments;
    for (VAR& v : variables) arguments.push_back(&v);
    try {
      Layer layer(LayerKind::verb);
      const ProgramRef program = code.load("SQL.PROGRAM");
      EXPECT_NE(program, nullptr);
      if (program) (void)execute(program, 0, nullptr, arguments, true);
    } catch (const FatalUnwind& unwind) {
      if (fatal_status) *fatal_status = unwind.status;
    }
    return {variables.begin(), variables.end()};
  }
};

TEST_F(Programs, AProgramInsertsAnArrayOfRowsInOneExecuteAndFetchesThemInALoop) {
  test::Assembler code;
  std::vector<Operand> out;
  for (int i = 0; i < 8; ++i) out.push_back(code.argument());
  const Operand env = code.local(), dbc = code.local(), stmt = code.local(), st = code.local(),
                flag = code.local();
  // The bound variables and the rows after them: ids at 1 to 3, names at 1 to 3.
  const Operand id0 = code.local(), id1 = code.local(), id2 = code.local();
  const Operand name0 = code.local(), name1 = code.local(), name2 = code.local();
  const Operand rows = code.local(), count = code.local(), got_id = code.local(), got_name = code.local(),
                bad = code.local();
  code.emit("sqlallocenv", {env, st});
  code.emit("sqlallocconnect", {env, dbc, st});
  code.emit("sqlconnect", {dbc, code.text("localze"), code.text(""), code.text(""), st});
  code.emit("sqlallocstmt", {dbc, stmt, st});
  code.emit("sqlprepare", {stmt, code.text("INSERT INTO T (ID, NAME) VALUES (?, ?)"), st});
  code.emit("move", {code.integer(11), id0}).emit("move", {code.integer(12), id1});
  code.emit("move", {code.integer(13), id2});
  code.emit("move", {code.text("eleven"), name0}).emit("move", {code.text("twelve"), name1});
  code.emit("move", {code.text("thirteen"), name2});
  code.emit("sqlsetparam", {stmt, code.integer(1), code.integer(100), code.integer(4), code.integer(0),
                            code.integer(0), id0, st});
  code.emit("sqlsetparam",
            {stmt, code.integer(2), code.integer(100), code.integer(12), code.integer(20), code.integer(0),
             name0, code.integer(1), st},
            true);
  code.emit("move", {code.integer(3), rows});
  code.emit("sqlparamoptions", {stmt, code.integer(0), rows, st});
  code.emit("sqlexecute", {stmt, st});
  code.emit("move", {st, out[0]});
  code.emit("sqlrowcount", {stmt, out[1], st});
  code.emit("sqlparamoptions", {stmt, code.integer(1), out[2], st});
  // A fresh statement reads them back in a loop.
  code.emit("sqlallocstmt", {dbc, stmt, st});
  code.emit("sqlexecdirect", {stmt, code.text("SELECT ID, NAME FROM T ORDER BY ID"), st});
  code.emit("sqlbindcol", {stmt, code.integer(1), code.integer(102), got_id, st});
  code.emit("sqlbindcol", {stmt, code.integer(2), code.integer(1), got_name, st});
  code.emit("move", {code.integer(10), count});
  code.emit("move", {code.integer(0), bad});
  const CodeBuilder::Label loop = code.new_label(), done = code.new_label();
  code.place(loop);
  code.emit("sqlfetch", {stmt, st});
  code.emit("eq", {st, code.integer(0), flag});
  code.emit_jump("jump_false", done);
  code.emit("add", {count, code.integer(1), count});
  code.emit("ne", {got_id, count, flag});
  code.emit("add", {bad, flag, bad});
  code.emit_jump("jump", loop);
  code.place(done);
  code.emit("move", {st, out[3]});
  code.emit("move", {count, out[4]});
  code.emit("move", {bad, out[5]});
  code.emit("move", {got_name, out[6]});
  code.emit("sqlnumresultcols", {stmt, out[7], st});
  code.emit("stop", {});
  const std::vector<VAR> results = run(code, 8);
  EXPECT_EQ(results[0].integer(), 0);  // the execute
  EXPECT_EQ(results[1].integer(), 3);  // rows inserted
  EXPECT_EQ(results[2].integer(), 3);  // the parameter row reached
  EXPECT_EQ(results[3].integer(), 100);
  EXPECT_EQ(results[4].integer(), 13);
  EXPECT_EQ(results[5].integer(), 0);
  EXPECT_EQ(results[6].string(), "thirteen");
  EXPECT_EQ(results[7].integer(), 2);
}

TEST_F(Programs, AProgramFetchesFiveThousandRowsInOrderAcrossFetchBuffersThenAHundred) {
  // The account's own lines for the local source: small fetch buffers.
  std::ofstream(account_ + "/zeodbc.config") << "[ODBC DATA SOURCES]\n<localze>\nDBMSTYPE = KESTRUNE\n"
                                                "NETWORK = TCP/IP\nHOST = 127.0.0.1\nMAXFETCHBUFF = 4096\n";
  {
    // A connection the program makes to it takes these lines, still in process.
    std::shared_ptr<SQLENV> environment;
    std::shared_ptr<SQLCONN> probe;
    ASSERT_EQ(ZESQLAllocEnv(environment, nullptr), 0);
    ASSERT_EQ(ZESQLAllocConnect(environment.get(), probe, nullptr), 0);
    ASSERT_EQ(ZESQLConnect(probe.get(), "localze", "", ""), 0);
    EXPECT_EQ(probe->kind, ConnectionKind::in_process);
    EXPECT_EQ(probe->profile.max_fetch_buff, 4096);
    ASSERT_EQ(ZESQLDisconnect(probe.get()), 0);
  }
  {
    auto* dbc = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
    ASSERT_NE(dbc, nullptr);
    std::shared_ptr<SQLSTMT> insert;
    ASSERT_EQ(ZESQLAllocStmt(dbc, insert, nullptr), 0);
    for (int i = 1; i <= 5000; ++i)
      ASSERT_EQ(
          ZESQLExecDirect(insert.get(), "INSERT INTO T (ID, NAME) VALUES (" + std::to_string(i) + ", 'n')",
                          sqlc_param_to_sql, sqlc_column_to_var),
          0);
    ASSERT_EQ(ZESQLFreeStmt(insert.get(), free_option::drop, nullptr), 0);
  }
  test::Assembler code;
  std::vector<Operand> out;
  for (int i = 0; i < 5; ++i) out.push_back(code.argument());
  const Operand env = code.local(), dbc = code.local(), stmt = code.local(), st = code.local(),
                flag = code.local(), id = code.local(), count = code.local(), bad = code.local();
  code.emit("sqlallocenv", {env, st});
  code.emit("sqlallocconnect", {env, dbc, st});
  code.emit("sqlconnect", {dbc, code.text("localze"), code.text(""), code.text(""), st});
  code.emit("sqlallocstmt", {dbc, stmt, st});
  code.emit("sqlprepare", {stmt, code.text("SELECT ID FROM T ORDER BY ID"), st});
  code.emit("sqlbindcol", {stmt, code.integer(1), code.integer(102), id, st});
  // Twice: all rows, then after a close the first hundred.
  for (int pass = 0; pass < 2; ++pass) {
    code.emit("sqlexecute", {stmt, st});
    code.emit("move", {code.integer(0), count});
    code.emit("move", {code.integer(0), bad});
    const CodeBuilder::Label loop = code.new_label(), done = code.new_label();
    code.place(loop);
    if (pass == 1) {
      code.emit("eq", {count, code.integer(100), flag});
      code.emit_jump("jump_true", done);
    }
    code.emit("sqlfetch", {stmt, st});
    code.emit("eq", {st, code.integer(0), flag});
    code.emit_jump("jump_false", done);
    code.emit("add", {count, code.integer(1), count});
    code.emit("ne", {id, count, flag});
    code.emit("add", {bad, flag, bad});
    code.emit_jump("jump", loop);
    code.place(done);
    code.emit("move", {count, out[pass * 2]});
    code.emit("move", {bad, out[pass * 2 + 1]});
    code.emit("sqlfreestmt", {stmt, code.integer(1), st});
  }
  code.emit("move", {st, out[4]});
  code.emit("stop", {});
  const std::vector<VAR> results = run(code, 5);
  EXPECT_EQ(results[0].integer(), 5000);
  EXPECT_EQ(results[1].integer(), 0);
  EXPECT_EQ(results[2].integer(), 100);
  EXPECT_EQ(results[3].integer(), 0);
  EXPECT_EQ(results[4].integer(), 0);
}

TEST_F(Programs, DiagnosticsAndOperandsThatHoldNoHandle) {
  test::Assembler code;
  std::vector<Operand> out;
  for (int i = 0; i < 9; ++i) out.push_back(code.argument());
  const Operand stmt = code.local(), v = code.local();
  code.emit("sqlallocstmt", {code.local(), stmt, out[0]});  // not a handle: -2
  code.emit("move", {code.text("x"), v});
  code.emit("sqlparamoptions", {v, code.integer(0), v, out[1]});                          // -2
  code.emit("sqltransact", {code.integer(5), code.integer(5), code.integer(1), out[2]});  // -2
  code.emit("sqlerror",
            {code.integer(-1), code.integer(-1), code.integer(-1), out[3], out[4], out[5], out[6]});
  code.emit("stop", {});
  const std::vector<VAR> results = run(code, 9);
  EXPECT_EQ(results[0].integer(), -2);
  EXPECT_EQ(results[1].integer(), -2);
  EXPECT_EQ(results[2].integer(), -2);
  EXPECT_EQ(results[6].integer(), 100);  // no handle named: nothing queued

  // On the process's statement in @HSTMT: a refused sqlsetparam, then its diagnostic.
  test::Assembler second;
  std::vector<Operand> got;
  for (int i = 0; i < 5; ++i) got.push_back(second.argument());
  const Operand held = second.local(), value = second.local(), status = second.local();
  second.emit("at_load", {held}).literal(at::hstmt);
  second.emit("sqlsetparam", {held, second.integer(1), second.integer(101), second.integer(10),
                              second.integer(0), second.integer(0), value, got[0]});
  second.emit("sqlerror", {second.integer(-1), second.integer(-1), held, got[1], got[2], got[3], got[4]});
  // The only diagnostic was read: the next call finds none.
  second.emit("sqlerror", {second.integer(-1), second.integer(-1), held, value, value, value, status});
  second.emit("stop", {});
  const std::vector<VAR> diag = run(second, 5);
  EXPECT_EQ(diag[0].integer(), -1);
  EXPECT_EQ(diag[1].string(), "07006");
  EXPECT_EQ(diag[4].integer(), 0);
  EXPECT_NE(diag[3].string().find("[Ostrel][SQL Client]"), std::string::npos);
}

TEST_F(Programs, AVariableBoundByAProgramIsLetGoWhenTheProgramEnds) {
  test::Assembler code;
  const Operand out = code.argument(), status = code.argument();
  const Operand dbc = code.local(), column = code.local(), st = code.local();
  code.emit("at_load", {dbc}).literal(at::hdbc);
  code.emit("sqlallocstmt", {dbc, out, st});
  code.emit("sqlexecdirect", {out, code.text("SELECT ID, NAME FROM T"), st});
  // Bound twice: the second binding takes the first one's place.
  code.emit("sqlbindcol", {out, code.integer(2), code.integer(1), column, st});
  code.emit("sqlbindcol", {out, code.integer(2), code.integer(1), column, status});
  code.emit("stop", {});
  const std::vector<VAR> results = run(code, 2);
  EXPECT_EQ(results[1].integer(), 0);
  auto* statement = static_cast<SQLSTMT*>(handle_of(results[0]));
  ASSERT_NE(statement, nullptr);
  ASSERT_GE(statement->columns.size(), 2U);
  EXPECT_FALSE(statement->columns[1].flags & bind_flag::bound);
  EXPECT_EQ(statement->columns[1].variable, nullptr);
  EXPECT_EQ(statement->bound_columns, 0);
}

TEST_F(Programs, AnArrayWhoseElementIsBoundIsNotDimensionedAgain) {
  VAR array;
  array.store_array(3, 0);
  array.array()->elements.resize(4);
  auto* dbc = static_cast<SQLCONN*>(handle_of(ATvar[at::hdbc]));
  std::shared_ptr<SQLSTMT> statement;
  ASSERT_EQ(ZESQLAllocStmt(dbc, statement, nullptr), 0);
  ASSERT_EQ(ZESQLBindCol(statement.get(), 1, 1, &array.array()->elements[2]), 0);
  test::Assembler code;
  const Operand target = code.argument();
  code.emit("dim", {code.integer(10), code.integer(0), target});
  code.emit("stop", {});
  const auto dimension = [&] {
    std::optional<int> failed;
    try {
      Layer layer(LayerKind::verb);
      const ProgramRef program = code.load("DIM.PROGRAM");
      EXPECT_NE(program, nullptr);
      if (program) (void)execute(program, 0, nullptr, std::vector<VAR*>{&array}, true);
    } catch (const FatalUnwind& unwind) {
      failed = unwind.status;
    }
    return failed;
  };
  EXPECT_EQ(dimension(), std::optional<int>(msg::sql_variable_bound.number));
  EXPECT_EQ(array.array()->elements.size(), 4U);
  ASSERT_EQ(ZESQLFreeStmt(statement.get(), free_option::unbind, nullptr), 0);
  EXPECT_EQ(dimension(), std::nullopt);
  EXPECT_EQ(array.array()->rows, 10);
}

TEST_F(Programs, ADictionaryExpressionCannotRunSql) {
  test::Assembler code;
  const Operand env = code.local(), st = code.local();
  code.emit("sqlallocenv", {env, st});
  code.emit("stop", {});
  ProgramRef program;
  {
    Layer layer(LayerKind::verb);
    program = code.load("ITYPE");
  }
  ASSERT_NE(program, nullptr);
  const_cast<Program&>(*program).is_itype = true;
  std::optional<int> failed;
  try {
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, nullptr, {}, true);
  } catch (const FatalUnwind& unwind) {
    failed = unwind.status;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, msg::itype_ran_sentence.number);
}

}  // namespace
}  // namespace kestrune
