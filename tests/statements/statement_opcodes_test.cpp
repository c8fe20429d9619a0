// The I/O statements as programs run them: assembled code through the checking loader and the
// object-code loop, in a real account, with a second process of the installation where locks
// are concerned.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "command/session/session.h"
#include "device/input.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "lock/records/release.h"
#include "platform/fixture.h"
#include "record/select/select.h"
#include "sqlcat/state.h"
#include "statements/file_values.h"
#include "statements/outcome.h"
#include "statements/output_statements.h"
#include "support/account_fixture.h"
#include "support/assembler.h"

namespace kestrune::testing {
namespace {

using test::Assembler;
using Operand = CodeBuilder::Operand;

const std::string fm = "\xFE";

/// A variable's value as text, whatever its type.
std::string shown(const VAR& v) { return str_load(v).take(); }

/// A program whose arguments are variables the test keeps, so that file values and results
/// outlive the run.
class Program {
 public:
  explicit Program(std::size_t variables) : variables_(variables) {
    for (std::size_t i = 0; i < variables; ++i) args_.push_back(code.argument());
  }
  Operand arg(std::size_t i) const { return args_.at(i); }
  VAR& var(std::size_t i) { return variables_.at(i); }

  /// Runs the code: the fatal error that ended it, if one did.
  std::optional<int> run() {
    std::vector<VAR*> arguments;
    for (VAR& v : variables_) arguments.push_back(&v);
    try {
      Layer layer(LayerKind::verb);
      const ProgramRef program = code.load("STATEMENTS");
      if (!program) return -1;
      (void)execute(program, 0, nullptr, arguments, true);
    } catch (const FatalUnwind& unwind) {
      return unwind.status;
    }
    return std::nullopt;
  }

  Assembler code;

 private:
  std::deque<VAR> variables_;
  std::vector<Operand> args_;
};

class StatementOpcodes : public AccountTest {
 protected:
  VocRecords vocabulary() override {
    return {{"ORDERS", voc({"F", "ORDERS.DATA", "D_ORDERS"})}, {"TEXTS", voc({"F", "TEXTS.DIR", "D_TEXTS"})}};
  }
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(make_records_file(account_ + "/ORDERS.DATA", {{"1", "apple" + fm + "3"}, {"2", "pear"}}));
    NewFile directory;
    directory.type = 1;
    ASSERT_EQ(do_mkdb(account_ + "/TEXTS.DIR", directory), 0);
  }
  void TearDown() override {
    (void)DBclrlock(std::nullopt, std::nullopt);
    for (SELLIST& list : Select) SELclose(list);
    AccountTest::TearDown();
  }

  /// OPEN ORDERS into argument `file` of `p`.
  static void open_orders(Program& p, std::size_t file) {
    p.code.emit("open", {p.code.text(""), p.code.text("ORDERS"), p.code.integer(0), p.arg(file)});
  }
};

TEST_F(StatementOpcodes, OpenReadWriteAndDeleteThroughTheLoop) {
  Program p(5);  // file, record, found?, missing record, missing?
  open_orders(p, 0);
  p.code.emit("read", {p.arg(0), p.code.text("1"), p.code.integer(0), p.arg(1)});
  p.code.emit("move", {p.code.integer(0), p.arg(2)});
  const auto found = p.code.new_label();
  p.code.emit_jump("jump_false", found);
  p.code.emit("move", {p.code.integer(1), p.arg(2)});
  p.code.place(found);
  p.code.emit("write", {p.code.text("plum" + fm + "9"), p.arg(0), p.code.text("3"), p.code.integer(0)});
  p.code.emit("delete", {p.arg(0), p.code.text("2"), p.code.integer(0)});
  p.code.emit("read", {p.arg(0), p.code.text("2"), p.code.integer(0), p.arg(3)});
  p.code.emit("move", {p.code.integer(1), p.arg(4)});
  const auto gone = p.code.new_label();
  p.code.emit_jump("jump_true", gone);
  p.code.emit("move", {p.code.integer(0), p.arg(4)});
  p.code.place(gone);
  ASSERT_FALSE(p.run());
  EXPECT_EQ(p.var(0).type(), VarType::file);
  EXPECT_EQ(p.var(1).string(), "apple" + fm + "3");
  EXPECT_EQ(shown(p.var(2)), "1");
  EXPECT_EQ(p.var(3).string(), "");
  EXPECT_EQ(shown(p.var(4)), "0");
  EXPECT_EQ(status_value, read_status::not_found);

  int status = 0;
  FDESC orders;
  ASSERT_EQ(DBopen(orders, account_ + "/ORDERS.DATA", status, 0), 1);
  EXPECT_EQ(DBread(orders, "3", status), "plum" + fm + "9");
  (void)DBread(orders, "2", status);
  EXPECT_EQ(status, read_status::not_found);
  DBclose(orders);
}

TEST_F(StatementOpcodes, OpenOfAnUnknownNameTakesElseAndStoresNoFile) {
  Program p(1);
  p.code.emit("open", {p.code.text(""), p.code.text("NO.SUCH"), p.code.integer(0), p.arg(0)});
  ASSERT_FALSE(p.run());
  EXPECT_EQ(cond_flag, 0);
  EXPECT_EQ(io_outcome, IoOutcome::else_clause);
  EXPECT_NE(p.var(0).type(), VarType::file);
  // A READ from what is not a file is a fatal error, not a crash; ON ERROR takes it instead.
  Program q(2);
  q.code.emit("read", {q.arg(0), q.code.text("1"), q.code.integer(0), q.arg(1)});
  EXPECT_TRUE(q.run());
  Program r(2);
  r.code.emit("read", {r.arg(0), r.code.text("1"), r.code.integer(clause_bit::on_error), r.arg(1)});
  ASSERT_FALSE(r.run());
  EXPECT_EQ(io_outcome, IoOutcome::on_error);
  EXPECT_NE(status_value, 0);
}

/// What another process may do to a record while this one holds locks.
enum class Elsewhere { readu, write, remove };

/// In a child that joins the installation as a process of its own: READU, WRITE or DELETE of
/// `key` with a LOCKED clause; the exit code is the outcome (2 locked, 1 then, 0 else).
int elsewhere(Elsewhere what, const std::string& key) {
  const pid_t pid = run_child([what, key] {
    leave_installation();
    if (!start_process()) return 90;
    // The VOC held over from the parent shares its control block with the segment just left.
    DBclose(VOC);
    if (!voc_ready()) return 93;
    int outcome = 0;
    {
      Program p(2);
      Assembler& c = p.code;
      c.emit("open", {c.text(""), c.text("ORDERS"), c.integer(0), p.arg(0)});
      const Operand locked = c.integer(clause_bit::locked);
      switch (what) {
        case Elsewhere::readu: c.emit("readu", {p.arg(0), c.text(key), locked, p.arg(1)}); break;
        case Elsewhere::write:
          c.emit("write", {c.text("from elsewhere"), p.arg(0), c.text(key), locked});
          break;
        case Elsewhere::remove: c.emit("delete", {p.arg(0), c.text(key), locked}); break;
      }
      if (p.run()) return 91;
      outcome = static_cast<int>(io_outcome);
      if (io_outcome == IoOutcome::locked && status_value == 0) return 92;  // STATUS() names the holder
    }
    (void)DBclrlock(std::nullopt, std::nullopt);
    leave_installation();
    return outcome;
  });
  return wait_child(pid);
}

int readu_elsewhere(const std::string& key) { return elsewhere(Elsewhere::readu, key); }

constexpr int locked = static_cast<int>(IoOutcome::locked);
constexpr int taken = static_cast<int>(IoOutcome::then_clause);

TEST_F(StatementOpcodes, ReaduLocksAgainstAnotherProcessUntilReleased) {
  Program p(2);
  open_orders(p, 0);
  p.code.emit("readu", {p.arg(0), p.code.text("1"), p.code.integer(clause_bit::locked), p.arg(1)});
  ASSERT_FALSE(p.run());
  ASSERT_EQ(io_outcome, IoOutcome::then_clause);
  EXPECT_EQ(p.var(1).string(), "apple" + fm + "3");

  EXPECT_EQ(readu_elsewhere("1"), locked);
  EXPECT_EQ(readu_elsewhere("2"), taken);

  // RELEASE of the file and the key lets the other process in.
  Program release(1);
  release.var(0) = p.var(0);
  release.code.emit_list("release", {release.arg(0), release.code.text("1")}, {});
  ASSERT_FALSE(release.run());
  EXPECT_EQ(readu_elsewhere("1"), taken);

  // RELEASE with no operands lets every lock go.
  Program again(2);
  again.var(0) = p.var(0);
  again.code.emit("readu", {again.arg(0), again.code.text("2"), again.code.integer(0), again.arg(1)});
  again.code.emit_list("release", {}, {});
  ASSERT_FALSE(again.run());
  EXPECT_EQ(readu_elsewhere("2"), taken);
}

TEST_F(StatementOpcodes, WriteuKeepsTheLockAndWriteOrDeleteLetsItGo) {
  Program p(2);
  open_orders(p, 0);
  p.code.emit("readu", {p.arg(0), p.code.text("1"), p.code.integer(0), p.arg(1)});
  p.code.emit("readu", {p.arg(0), p.code.text("2"), p.code.integer(0), p.arg(1)});
  p.code.emit("writeu", {p.code.text("kept"), p.arg(0), p.code.text("1"), p.code.integer(0)});
  ASSERT_FALSE(p.run());
  // Another process meets the lock whatever it tries, and its LOCKED clause runs.
  EXPECT_EQ(elsewhere(Elsewhere::readu, "1"), locked);
  EXPECT_EQ(elsewhere(Elsewhere::write, "1"), locked);
  EXPECT_EQ(elsewhere(Elsewhere::remove, "2"), locked);

  Program q(1);
  q.var(0) = p.var(0);
  q.code.emit("write", {q.code.text("done"), q.arg(0), q.code.text("1"), q.code.integer(0)});
  q.code.emit("delete", {q.arg(0), q.code.text("2"), q.code.integer(0)});
  ASSERT_FALSE(q.run());
  EXPECT_EQ(elsewhere(Elsewhere::readu, "1"), taken);
  EXPECT_EQ(elsewhere(Elsewhere::write, "2"), taken);
  int status = 0;
  FDESC orders;
  ASSERT_EQ(DBopen(orders, account_ + "/ORDERS.DATA", status, 0), 1);
  EXPECT_EQ(DBread(orders, "1", status), "done");
  EXPECT_EQ(DBread(orders, "2", status), "from elsewhere");
  DBclose(orders);
}

TEST_F(StatementOpcodes, SelectHandsOutEveryIdToReadnext) {
  Program p(3);  // file, ids joined, id
  open_orders(p, 0);
  p.code.emit("iselect", {p.arg(0), p.code.integer(2), p.code.integer(1)});
  p.code.emit("move", {p.code.text(""), p.arg(1)});
  const auto loop = p.code.new_label();
  const auto done = p.code.new_label();
  p.code.place(loop);
  p.code.emit("readnext", {p.code.integer(2), p.code.integer(0), p.arg(2)});
  p.code.emit_jump("jump_false", done);
  p.code.emit("concat", {p.arg(1), p.arg(2), p.arg(1)});
  p.code.emit_jump("jump", loop);
  p.code.place(done);
  ASSERT_FALSE(p.run());
  EXPECT_EQ(p.var(1).string(), "12");  // the sorted select, in key order
  EXPECT_EQ(io_outcome, IoOutcome::else_clause);
  EXPECT_EQ(readnext_position, -1) << "SYSTEM(50) after the last id: none was read";

  // A list number outside the lists is a fatal error.
  Program bad(1);
  bad.code.emit("readnext", {bad.code.integer(99), bad.code.integer(0), bad.arg(0)});
  EXPECT_TRUE(bad.run());
}

TEST_F(StatementOpcodes, SequentialFilesAreMadeWrittenAndReadLineByLine) {
  Program p(4);  // seqfile, first line, second line, third read's outcome
  p.code.emit("openseq", {p.code.text("TEXTS"), p.code.text("NOTES"), p.code.integer(0), p.arg(0)});
  p.code.emit("writeseq", {p.code.text("first"), p.arg(0), p.code.integer(0)});
  p.code.emit("writeseq", {p.code.text("second"), p.arg(0), p.code.integer(0)});
  p.code.emit("closeseq", {p.arg(0)});
  ASSERT_FALSE(p.run());

  Program r(4);
  r.code.emit("openseq", {r.code.text("TEXTS"), r.code.text("NOTES"), r.code.integer(0), r.arg(0)});
  r.code.emit("readseq", {r.arg(0), r.code.integer(0), r.arg(1)});
  r.code.emit("readseq", {r.arg(0), r.code.integer(0), r.arg(2)});
  r.code.emit("readseq", {r.arg(0), r.code.integer(0), r.arg(3)});
  r.code.emit("move", {r.code.integer(0), r.arg(3)});
  const auto ended = r.code.new_label();
  r.code.emit_jump("jump_false", ended);
  r.code.emit("move", {r.code.integer(1), r.arg(3)});
  r.code.place(ended);
  ASSERT_FALSE(r.run());
  EXPECT_EQ(r.var(1).string(), "first");
  EXPECT_EQ(r.var(2).string(), "second");
  EXPECT_EQ(shown(r.var(3)), "0");  // the third read finds the end: ELSE
}

TEST_F(StatementOpcodes, PrinterAndOnClausesChooseTheChannel) {
  Printer = 0;
  Program on(0);
  on.code.emit("printer", {on.code.integer(1)});
  ASSERT_FALSE(on.run());
  EXPECT_EQ(Printer, 1);
  EXPECT_EQ(print_channel, 1);
  Program off(0);
  off.code.emit("printer", {off.code.integer(0)});
  ASSERT_FALSE(off.run());
  EXPECT_EQ(Printer, 0);
  EXPECT_EQ(print_channel, 0);

  // PRINT ON sets the channel of the next output statement only; a bad channel warns and
  // falls back to the printer channel.
  Program print_on(0);
  print_on.code.emit("printon", {print_on.code.integer(4)});
  ASSERT_FALSE(print_on.run());
  EXPECT_EQ(print_channel, 5);
  Program print(0);
  print.code.emit("printon", {print.code.integer(-1)});
  print.code.emit("print", {print.code.text("to the terminal"), print.code.integer(1)});
  ASSERT_FALSE(print.run());
  EXPECT_EQ(print_channel, Printer);
  Program bad(0);
  bad.code.emit("printon", {bad.code.integer(300)});
  ASSERT_FALSE(bad.run());
  EXPECT_EQ(print_channel, Printer);
}

TEST_F(StatementOpcodes, InputTakesTheDataStackFirst) {
  DATAadd("first line");
  DATAadd("second");
  Program p(2);
  p.code.emit("input",
              {p.code.integer(0), p.code.integer(0), p.code.integer(input_flag::line_mode), p.arg(0)});
  p.code.emit("input",
              {p.code.integer(0), p.code.integer(0), p.code.integer(input_flag::line_mode), p.arg(1)});
  ASSERT_FALSE(p.run());
  EXPECT_EQ(p.var(0).string(), "first line");
  EXPECT_EQ(p.var(1).string(), "second");
}

// The function keys a program packs: a key table for the field editor, or, while INPUT reads
// through the line editor, the set of functions that end its edits.
TEST_F(StatementOpcodes, PackedFunctionKeysTakeTheFormOfTheEditorInUse) {
  const std::string codes = "6" + fm + "7" + fm + "128";
  const auto pack = [&](const std::string& list) {
    Program p(1);
    p.code.emit("packfnkeys", {p.code.text(list), p.arg(0)});
    EXPECT_FALSE(p.run());
    return shown(p.var(0));
  };
  const InputStatementSettings saved = input_statement_settings;
  input_statement_settings.second = 3;
  std::string exits(16, '\0');
  exits[0] = '\x60';   // codes 6 and 7
  exits[15] = '\x80';  // code 128
  EXPECT_EQ(pack(codes), exits);
  EXPECT_EQ(pack("0"), "");
  input_statement_settings.second = 0;
  EXPECT_EQ(pack("4" + fm + "6"), packfnkeys("4" + fm + "6"));
  EXPECT_TRUE(unpack_key_table(pack("4" + fm + "6")).has_value());
  EXPECT_EQ(pack(codes), "") << "128 is no code of the field editor";
  input_statement_settings = saved;
}

TEST_F(StatementOpcodes, SleepWaitsTheSecondsOrRefusesABadTime) {
  Program p(0);
  p.code.emit_list("sleep", {p.code.integer(1)}, {});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(p.run());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(status_value, 0);

  Program bad(0);
  bad.code.emit_list("sleep", {bad.code.text("25:99:99")}, {});
  ASSERT_FALSE(bad.run());
  EXPECT_EQ(status_value, -1);
}

TEST_F(StatementOpcodes, SelectOfAnSqlTableNeedsTheSelectRight) {
  Program p(1);
  open_orders(p, 0);
  ASSERT_FALSE(p.run());
  // The user may insert into the table, and no more: its ids are not the user's to see.
  auto state = std::make_shared<sql_state>();
  state->rights = sql_right::insert;
  file_of(p.var(0)).sql = state;

  Program q(1);
  q.var(0) = p.var(0);
  q.code.emit("iselect", {q.arg(0), q.code.integer(3), q.code.integer(0)});
  ASSERT_FALSE(q.run());
  EXPECT_EQ(status_value, -1);
  Program next(1);
  next.code.emit("readnext", {next.code.integer(3), next.code.integer(0), next.arg(0)});
  ASSERT_FALSE(next.run());
  EXPECT_EQ(io_outcome, IoOutcome::else_clause) << "the refused SELECT made no list";

  state->rights = sql_right::select;
  Program r(2);
  r.var(0) = p.var(0);
  r.code.emit("iselect", {r.arg(0), r.code.integer(3), r.code.integer(1)});
  r.code.emit("readnext", {r.code.integer(3), r.code.integer(0), r.arg(1)});
  ASSERT_FALSE(r.run());
  EXPECT_EQ(r.var(1).string(), "1") << "with the right, the first id in key order";
}

}  // namespace
}  // namespace kestrune::testing
