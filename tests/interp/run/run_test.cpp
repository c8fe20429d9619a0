// Programs run from the command level: RUN, catalogued programs, EXECUTE and CHAIN.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/values/at_variables.h"
#include "command/command.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "interp/code/gci.h"
#include "interp/code/object_codec.h"
#include "interp/machine/common.h"
#include "interp/machine/registers.h"
#include "interp/run/debugger.h"
#include "record/select/select.h"
#include "support/account_fixture.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

using kestrune::testing::voc;

class RunPrograms : public kestrune::testing::AccountTest {
 protected:
  kestrune::testing::VocRecords vocabulary() override {
    return {{"RUN", voc({"V", "RUN", "I"})},
            {"RAID", voc({"V", "RAID", "I"})},
            {"CLEARCOMMON", voc({"V", "CLEARCOMMON", "I"})},
            {"BP.O", voc({"F", dir_ / "ACCOUNT/BP.O"})},
            {"SETVERB", voc({"V", "BP.O/SET", "B"})},
            {"ALLOWED", voc({"R", "BP.O", "TARGET", "ALLOW"})},
            {"DENIED", voc({"R", "BP.O", "TARGET", "DENY"})},
            {"REDIRECTED", voc({"R", "BP.O", "TARGET", "REDIRECT"})},
            {"UNCHECKED", voc({"R", "BP.O", "TARGET", "NO.SUCH.SUBROUTINE"})}};
  }

  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directory(account_ + "/BP.O");
    std::filesystem::create_directory(home_ + "/catdir");
  }

  static void write_object(const std::string& path, const Assembler& code, const std::string& name) {
    std::ofstream(path, std::ios::binary) << encode_object_file(code.finish(name));
  }

  // A program that stores `value` into @USER.RETURN.CODE.
  void put_setter(const std::string& path, const std::string& name, const std::string& value) {
    Assembler code;
    code.emit("at_store", {code.text(value)}).literal(at::user_return_code);
    write_object(path, code, name);
  }

  static void run(std::string sentence) { clexec(sentence, ClexecMode::sentence); }
};

TEST_F(RunPrograms, RunLoadsTheProgramFromTheObjectFile) {
  put_setter(account_ + "/BP.O/SET", "SET", "ran");
  run("RUN BP SET");
  EXPECT_EQ(at_text(at::user_return_code), "ran");
  put_setter(account_ + "/BP.O/SET", "SET", "ran again");
  run("RUN SET");
  EXPECT_EQ(at_text(at::user_return_code), "ran again") << "a program compiled again is loaded again";
}

// A verb of dispatch B names its object file relative to the account.
TEST_F(RunPrograms, AVerbRunsTheObjectFileItNames) {
  put_setter(account_ + "/BP.O/SET", "SET", "by verb");
  run("SETVERB");
  EXPECT_EQ(at_text(at::user_return_code), "by verb");
}

TEST_F(RunPrograms, AProgramThatIsMissingOrDamagedIsReported) {
  int_store(0, ATvar[at::user_return_code]);
  run("RUN BP NONE");
  std::ofstream(account_ + "/BP.O/BAD", std::ios::binary) << std::string("KOBJ") + std::string(60, '\xFF');
  run("RUN BP BAD");
  EXPECT_EQ(at_text(at::user_return_code), "0") << "nothing ran";
}

TEST_F(RunPrograms, ExecuteRunsASentenceAtANestedLevel) {
  put_setter(account_ + "/BP.O/INNER", "INNER", "inner");
  Assembler outer;
  outer.emit("execute", {outer.text("RUN BP INNER")});
  write_object(account_ + "/BP.O/OUTER", outer, "OUTER");
  run("RUN BP OUTER");
  EXPECT_EQ(at_text(at::user_return_code), "inner");
  EXPECT_EQ(EXElevel, 0);
  EXPECT_EQ(ALLlevel, 0);
}

TEST_F(RunPrograms, ChainRunsItsSentenceAfterTheProgramEnds) {
  put_setter(account_ + "/BP.O/NEXT", "NEXT", "chained");
  Assembler code;
  code.emit("chain", {code.text("RUN BP NEXT")});
  code.emit("at_store", {code.text("not reached")}).literal(at::user_return_code);
  write_object(account_ + "/BP.O/FIRST", code, "FIRST");
  run("RUN BP FIRST");
  EXPECT_EQ(at_text(at::user_return_code), "chained");
}

TEST_F(RunPrograms, CataloguedProgramsRunByName) {
  put_setter(home_ + "/catdir/GLOBAL", "GLOBAL", "catalogued");
  run("*GLOBAL");
  EXPECT_EQ(at_text(at::user_return_code), "catalogued");
}

// A program named directly at the command level takes select list 0 and unread DATA with it,
// whether it ends at its end or by STOP.
TEST_F(RunPrograms, ADirectProgramEndsTheListAndTheDataOfTheCommandLevel) {
  put_setter(home_ + "/catdir/GLOBAL", "GLOBAL", "catalogued");
  Assembler stop;
  stop.emit("stop", {});
  write_object(home_ + "/catdir/STOPS", stop, "STOPS");
  for (const char* program : {"*GLOBAL", "*STOPS"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(SELmake(Select[0], 0), 0);
    (void)SELappend(Select[0], "id");
    ASSERT_EQ(SELactivate(Select[0]), 0);
    DATAadd("unread");
    run(program);
    EXPECT_EQ(Select[0].state, ListState::idle);
    EXPECT_FALSE(get_data_pending());
  }
}

// CALL by name finds a catalogued subroutine, and a user-library function before it.
TEST_F(RunPrograms, CallByNameReachesCataloguedProgramsAndUserLibraries) {
  put_setter(home_ + "/catdir/SETSUB", "SETSUB", "called");
  std::filesystem::create_directory(home_ + "/gci");
  std::filesystem::copy_file(GCI_SAMPLE_LIBRARY, home_ + "/gci/sample.so");
  ASSERT_GE(load_gci_libraries(home_ + "/gci"), 1);
  ASSERT_NE(findgci("GREET"), 0);

  Assembler code;
  const CodeBuilder::Operand greeting = code.local();
  code.op("call").operand(code.text("SETSUB")).count(0);
  code.op("call").operand(code.text("GREET")).count(2).operand(code.text("world")).operand(greeting);
  code.emit("at_store", {greeting}).literal(at::filename);
  write_object(account_ + "/BP.O/CALLER", code, "CALLER");
  run("RUN BP CALLER");
  EXPECT_EQ(at_text(at::user_return_code), "called");
  EXPECT_EQ(at_text(at::filename), "hello, world");
}

// A remote command's security subroutine gets the record and the sentence, and decides by its
// seventh argument; a sentence it hands back runs instead.
TEST_F(RunPrograms, ARemoteCommandRunsOnlyWhenItsSecuritySubroutineAllows) {
  put_setter(account_ + "/BP.O/SET", "SET", "target ran");
  put_setter(account_ + "/BP.O/OTHER", "OTHER", "handed back");
  std::ofstream(account_ + "/BP.O/TARGET") << "PA\nRUN BP SET\n";
  for (const auto& [name, verdict] : {std::pair{"ALLOW", 1}, {"DENY", 0}, {"REDIRECT", 0}}) {
    Assembler code;
    std::vector<CodeBuilder::Operand> args;
    for (int i = 0; i < 7; ++i) args.push_back(code.argument());
    code.emit("at_store", {args[1]}).literal(at::record);  // the sentence
    code.emit("move", {code.integer(verdict), args[6]});
    if (std::string(name) == "REDIRECT") code.emit("chain", {code.text("RUN BP OTHER")});
    write_object(home_ + "/catdir/" + name, code, name);
  }
  const struct {
    const char* sentence;
    const char* result;
    int message;
  } cases[] = {
      {"ALLOWED now", "target ran", 0},
      {"DENIED", "", 0},
      {"REDIRECTED", "handed back", 0},
      {"UNCHECKED", "", 40009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    ATvar[at::user_return_code].store_string("");
    last_message = 0;
    run(c.sentence);
    EXPECT_EQ(at_text(at::user_return_code), c.result);
    EXPECT_EQ(last_message, c.message);
    if (std::string(c.result).empty()) {
      EXPECT_EQ(at_text(at::system_return_code), "-1") << "refused";
    }
  }
  run("DENIED with words");
  EXPECT_EQ(at_text(at::record), "DENIED with words") << "the subroutine saw the sentence";
}

// RAID runs the program stopped before its first instruction; DATA answers the debugger. The
// loop's first instruction is at offset 10; Q ends the program before the value is stored.
TEST_F(RunPrograms, RaidStopsAtAStopPointAndShowsAVariableAndTheStack) {
  Assembler code;
  const CodeBuilder::Operand x = code.local("X");
  code.emit("move", {code.integer(0), x});
  code.emit("move", {code.integer(0), code.local()});
  code.emit("move", {code.integer(0), code.local()});
  code.emit("nop", {});
  ASSERT_EQ(code.position(), 10u);
  const CodeBuilder::Label loop = code.new_label();
  code.place(loop);
  code.emit("add", {x, code.integer(1), x});
  code.emit("lt", {x, code.integer(1000), code.local()});
  code.emit_jump("jump_true", loop);
  code.emit("at_store", {code.text("ended")}).literal(at::user_return_code);
  write_object(account_ + "/BP.O/T", code, "T");
  int_store(0, ATvar[at::user_return_code]);
  DATAadd("B 10\xFEG\xFEV X\xFEW\xFEQ");
  ::testing::internal::CaptureStdout();
  run("RAID BP T");
  flush_all_output();
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("T at offset 0: move"), std::string::npos) << shown;
  EXPECT_NE(shown.find("T at offset 10: add"), std::string::npos) << shown;
  EXPECT_NE(shown.find("X (1): integer 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 T 0xa"), std::string::npos) << shown;
  EXPECT_EQ(at_text(at::user_return_code), "0") << "Q ended the program";
  EXPECT_EQ(RAID_FLG, 0);
  // Without a debugger the same program runs to its end.
  run("RUN BP T");
  EXPECT_EQ(at_text(at::user_return_code), "ended");
}

TEST_F(RunPrograms, ClearCommonReleasesTheUnnamedCommon) {
  Unnamed.variables.resize(3);
  run("CLEARCOMMON");
  EXPECT_TRUE(Unnamed.variables.empty());
}

}  // namespace
}  // namespace kestrune::test
