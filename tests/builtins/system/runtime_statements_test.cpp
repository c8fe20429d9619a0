// The statements that act on the running program and the process, over assembled code.

#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/settings.h"
#include "base/values/at_variables.h"
#include "builtins/outcome_checks.h"
#include "builtins/runtime_host.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/registers.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/task_lock.h"
#include "support/account_fixture.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

const std::string fm = "\xFE";

OpcodeOutcome run_list(const std::string& opcode, std::vector<VAR> inputs, int outputs = 0) {
  return run_opcode(OpcodeCase{opcode, std::move(inputs), false, outputs, true});
}

TEST(RuntimeStatements, BreakCountsOffAndOnAndNeverGoesBelowZero) {
  output_switches.break_inhibit = 0;
  (void)run("break", {integer(0)}, false, 0);
  (void)run("break", {text("")}, false, 0);
  (void)run("break", {integer(1)}, false, 0);
  EXPECT_EQ(output_switches.break_inhibit, 1);
  (void)run("break", {text("on")}, false, 0);  // a word that is no number is true, silently
  (void)run("break", {integer(1)}, false, 0);
  EXPECT_EQ(output_switches.break_inhibit, 0);
  (void)run("break", {null_value()}, false, 0);  // the null value is false
  EXPECT_EQ(output_switches.break_inhibit, 1);
  output_switches.break_inhibit = 0;
}

TEST(RuntimeStatements, HushReportsTheEarlierSetting) {
  output_switches.hush = false;
  EXPECT_EQ(run("hush", {integer(1)}, false, 0).status_value, 0);
  EXPECT_TRUE(output_switches.hush);
  EXPECT_EQ(run("hush", {integer(0)}, false, 0).status_value, 1);
  EXPECT_FALSE(output_switches.hush);
  const OpcodeOutcome r = run("hush", {text("x")}, false, 0);
  EXPECT_TRUE(printed(r, msg::non_numeric_operand)) << r.printed;
  EXPECT_FALSE(output_switches.hush);
}

TEST(RuntimeStatements, PrecisionOutOfRangeWarnsAndSetsFour) {
  EXPECT_EQ(run("precision", {integer(6)}, false, 0).printed, "");
  EXPECT_EQ(settings().precision, 6);
  const OpcodeOutcome r = run("precision", {integer(15)}, false, 0);
  EXPECT_TRUE(printed(r, msg::precision_out_of_range)) << r.printed;
  EXPECT_EQ(settings().precision, 4);
  (void)run("precision", {integer(-1)}, false, 0);
  EXPECT_EQ(settings().precision, 4);
}

TEST(RuntimeStatements, PromptTakesTheFirstCharacterOrNone) {
  (void)run("prompt", {text("abc")}, false, 0);
  EXPECT_EQ(Prompt, static_cast<std::uint32_t>('a'));
  (void)run("prompt", {text("")}, false, 0);
  EXPECT_EQ(Prompt, 0u);
  (void)run("prompt", {text(">")}, false, 0);
  (void)run("prompt", {null_value()}, false, 0);
  EXPECT_EQ(Prompt, 0u);
  Prompt = '?';
}

TEST(RuntimeStatements, ClearselectTakesMinusOneOrAListNumber) {
  EXPECT_FALSE(run("clearselect", {integer(-1)}, false, 0).fatal);
  EXPECT_FALSE(run("clearselect", {integer(10)}, false, 0).fatal);
  EXPECT_EQ(run("clearselect", {integer(11)}, false, 0).fatal, msg::clearselect_list_bad.number);
  EXPECT_EQ(run("clearselect", {integer(-2)}, false, 0).fatal, msg::clearselect_list_bad.number);
  const OpcodeOutcome r = run("clearselect", {text("x")}, false, 0);
  EXPECT_FALSE(r.fatal);
  EXPECT_TRUE(printed(r, msg::non_numeric_operand)) << r.printed;
}

TEST(RuntimeStatements, DataStacksEachOperandAndRefusesTheNullValue) {
  (void)DATAclear();
  EXPECT_FALSE(run_list("data", {text("one"), integer(2), real(2.5)}).fatal);
  EXPECT_EQ(get_data_pending().value_or("?"), "one" + fm + "2" + fm + "2.5" + fm);
  EXPECT_EQ(run_list("data", {null_value()}).fatal, msg::value_has_no_text.number);
  (void)run("cleardata", {}, false, 0);
  EXPECT_EQ(get_data_pending().value_or(""), "");
}

TEST(RuntimeStatements, AbortSetsTheAbortCodeAndEndsTheProgram) {
  ATvar[at::abort_code].store_integer(0);
  const OpcodeOutcome plain = run("abort", {}, false, 0);
  EXPECT_EQ(plain.fatal, msg::program_aborted.number);
  EXPECT_TRUE(printed(plain, msg::program_aborted)) << plain.printed;
  EXPECT_EQ(ATvar[at::abort_code].number(), 1.0);
  const OpcodeOutcome silent = run("abort", {}, true, 0);
  EXPECT_EQ(silent.fatal, msg::program_aborted.number);
  EXPECT_FALSE(printed(silent, msg::program_aborted)) << silent.printed;
}

// CLEAR zeroes the program's locals and its arguments, which are the caller's own variables.
TEST(RuntimeStatements, ClearZeroesTheLocalsAndTheCallersArguments) {
  install_opcode_handlers();
  Assembler code;
  const CodeBuilder::Operand first = code.argument();
  const CodeBuilder::Operand second = code.argument();
  const CodeBuilder::Operand local = code.local();
  code.emit("move", {code.text("x"), local});
  code.emit("clear", {});
  code.emit("move", {local, first});
  code.emit("return", {});
  (void)second;
  const ProgramRef program = code.load();
  ASSERT_TRUE(program);
  VAR a = text("a"), b = real(2.5);
  std::vector<VAR*> arguments{&a, &b};
  try {
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, nullptr, arguments, true);
  } catch (const FatalUnwind&) {
    ADD_FAILURE();
  }
  EXPECT_EQ(shown(a), "int 0");  // the local, cleared, copied out
  EXPECT_EQ(shown(b), "int 0");
}

TEST(RuntimeStatements, EmessagePrintsALineAndInmatGivesTheRegister) {
  const auto printed_line = [](VAR value) {
    ::testing::internal::CaptureStdout();
    (void)run("emessage", {std::move(value)}, false, 0);
    flush_all_output();
    return ::testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(printed_line(text("careful")), "careful\n");
  EXPECT_EQ(printed_line(null_value()), "\n");
  inmat_count = 7;
  EXPECT_EQ(shown(run("inmat", {}).outputs[0]), "int 7");
}

// A PROC's primary buffer, as the command level would hand it over.
class FakeProc final : public RuntimeHost {
 public:
  void ilprompt_expand(std::string& text) override { text += "!"; }
  void clear_prompts() override {}
  ProcInput proc_input() override {
    if (!running) return {};
    return {&buffer, &selector, pqn};
  }
  std::string history() override { return {}; }
  std::string user_processes() override { return {}; }
  bool login_suppressed() override { return false; }
  void set_login_suppressed(bool) override {}
  bool sentences_upper_cased() override { return false; }
  std::optional<std::vector<std::string>> sentence_words(STR) override { return std::nullopt; }
  std::string default_prompt_text() override { return {}; }
  bool running = true;
  bool pqn = false;
  std::string buffer;
  int selector = 1;
};

class ProcBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = runtime_host();
    set_runtime_host(&proc_);
  }
  void TearDown() override { set_runtime_host(saved_); }
  FakeProc proc_;
  RuntimeHost* saved_ = nullptr;
};

TEST_F(ProcBuffers, ProcreadShowsEmptyParametersAsBackslashes) {
  const struct {
    std::string buffer;
    const char* sentence;
  } cases[] = {{"A" + fm + fm + "B", "A \\ B"},
               {fm + "A", "\\ A"},
               {"A" + fm + fm + fm + "B" + fm, "A \\ \\ B"},
               {"", ""}};
  for (const auto& c : cases) {
    proc_.buffer = c.buffer;
    proc_.selector = 1;
    const OpcodeOutcome r = run("procread", {});
    EXPECT_EQ(r.cond_flag, 1);
    EXPECT_EQ(proc_.selector, 0);
    EXPECT_EQ(shown(r.outputs[0]), std::string("str ") + c.sentence) << c.sentence;
  }
  proc_.pqn = true;
  proc_.buffer = "A" + fm + fm + "B";
  EXPECT_EQ(run("procread", {}).outputs[0].string(), proc_.buffer);
}

TEST_F(ProcBuffers, ProcwriteGivesBackTheFieldsThatProcreadShowed) {
  const struct {
    const char* sentence;
    std::string buffer;
  } cases[] = {{"A \\ B", "A" + fm + fm + "B"},
               {"\\ A", fm + "A"},
               {"A \\", "A" + fm},
               {"A \\ \\ B", "A" + fm + fm + fm + "B"},
               {"LIST  \"X Y\" Z", "LIST" + fm + "\"X Y\"" + fm + "Z"}};
  for (const auto& c : cases) {
    proc_.selector = 1;
    EXPECT_FALSE(run("procwrite", {text(c.sentence)}, false, 0).fatal);
    EXPECT_EQ(proc_.buffer, c.buffer) << c.sentence;
    EXPECT_EQ(proc_.selector, 0);
  }
  proc_.pqn = true;
  (void)run("procwrite", {text("A B")}, false, 0);
  EXPECT_EQ(proc_.buffer, "A B");
  EXPECT_EQ(run("procwrite", {null_value()}, false, 0).fatal, msg::value_has_no_text.number);
}

TEST_F(ProcBuffers, WithoutAProcReadTakesElseAndWriteWarns) {
  proc_.running = false;
  const OpcodeOutcome read = run("procread", {});
  EXPECT_EQ(read.cond_flag, 0);
  EXPECT_EQ(shown(read.outputs[0]), "str ");
  EXPECT_TRUE(printed(run("procwrite", {text("A")}, false, 0), msg::procwrite_without_proc));
}

TEST_F(ProcBuffers, IlpromptExpandsThroughTheCommandLevel) {
  EXPECT_EQ(run("ilprompt", {text("ask")}).outputs[0].string(), "ask!");
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

class TaskLocks : public testing::AccountTest {};

// LOCK waits, LOCK ... ELSE takes the ELSE path when the lock cannot be had, UNLOCK releases
// one lock and the release of all of them leaves none.
TEST_F(TaskLocks, LockStatementsTakeAndReleaseTheUsersLocks) {
  EXPECT_EQ(run("lockelse", {integer(3)}, false, 0).cond_flag, 1);
  EXPECT_EQ(task_lock_owner(3), NET_signature);
  EXPECT_EQ(run("lockelse", {integer(3)}, false, 0).cond_flag, 1) << "our own lock, taken again";
  EXPECT_FALSE(run("unlock", {integer(3)}, false, 0).fatal);
  EXPECT_EQ(task_lock_owner(3), 0);

  EXPECT_FALSE(run("lock", {text("5")}, false, 0).fatal);
  EXPECT_FALSE(run("lock", {integer(6)}, false, 0).fatal);
  EXPECT_NE(task_lock_owner(5), 0);
  EXPECT_FALSE(run("unlock_all", {}, false, 0).fatal);
  EXPECT_EQ(task_lock_owner(5), 0);
  EXPECT_EQ(task_lock_owner(6), 0);

  ::testing::internal::CaptureStderr();
  const OpcodeOutcome outside = run("lockelse", {integer(100000)}, false, 0);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outside.cond_flag, 0);
}

}  // namespace
}  // namespace kestrune::test
