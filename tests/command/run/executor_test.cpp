#include "base/msg.h"
#include "command/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "command/session_fixture.h"
#include "command/verbs.h"
#include "conv/text/translation.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "interp/code/gci.h"
#include "interp/code/object_codec.h"
#include "interp/machine/common.h"
#include "interp/run/debugger.h"
#include "platform/fixture.h"
#include "record/files/read_lock.h"
#include "statements/file_values.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

using testing::voc;
using testing::VocRecords;

// What the test verbs saw: the sentence after the verb word, one entry a run.
std::vector<std::string> seen;
int runs = 0;

int verb_note() {
  seen.emplace_back(verb_rest().value_or(""));
  return ++runs;
}

int verb_words(std::span<const std::string> words) {
  std::string joined;
  for (const std::string& word : words) joined += "[" + word + "]";
  seen.push_back(joined);
  return static_cast<int>(words.size());
}

int verb_next(std::optional<std::string>& next) {
  next = "NOTE handed back";
  return 0;
}

int verb_begin() {
  TXbegin(1, 1);
  return 0;
}

int verb_read() {
  seen.emplace_back(input(0, 0, 0));
  seen.emplace_back(input(0, 0, 0));
  return 0;
}

// Rows past the system's own.
const VerbRows test_verbs{{{verb_table_rows, "TEST.NOTE", verb_note},
                           {verb_table_rows + 1, "TEST.WORDS", verb_words},
                           {verb_table_rows + 2, "TEST.NEXT", verb_next},
                           {verb_table_rows + 3, "TEST.READ", verb_read},
                           {verb_table_rows + 4, "TEST.BEGIN", verb_begin}}};

class Executor : public testing::AccountTest {
 protected:
  VocRecords vocabulary() override {
    return {{"NOTE", voc({"V", "TEST.NOTE", "I", "K"})},
            {"OSNOTE", voc({"V", "TEST.NOTE", "I", "M"})},
            {"INTX", voc({"V", "TEST.NOTE", "I", "HK"})},
            {"BEGIN", voc({"V", "TEST.BEGIN", "I", "H"})},
            {"WORDS", voc({"V", "TEST.WORDS", "I"})},
            {"NEXT", voc({"V", "TEST.NEXT", "I"})},
            {"READ", voc({"V", "TEST.READ", "I"})},
            {"LIST.ITEMS", voc({"V", "TEST.NOTE", "I"})},
            {"NOTEX", voc({"K", "99", "NOTE"})},
            {"AGAIN", voc({"K", "98", "AGAIN"})},
            {"STORED", voc({"S", "NOTE one_", "two"})},
            {"NODISPATCH", voc({"V", "TEST.NOTE"})},
            {"BADLETTER", voc({"V", "TEST.NOTE", "W"})},
            {"NOSUCHVERB", voc({"V", "NO.SUCH.TABLE.NAME", "I"})},
            {"DELETE", voc({"V", "DELETE", "B"})},
            {"XREC", voc({"X", "something"})},
            {"PROGRAM", voc({"V", "BP/O/PROGRAM", "B"})},
            {"DATA", voc({"K", "63"})},
            {"LOOP", voc({"K", "212"})},
            {"REPEAT", voc({"K", "213"})},
            {"GO", voc({"K", "214"})},
            {"IF", voc({"K", "215"})},
            {"THEN", voc({"K", "192"})},
            {"GE", voc({"K", "5"})},
            {"=", voc({"K", "4"})},
            {"GT", voc({"K", "3"})}};
  }

  void SetUp() override {
    AccountTest::SetUp();
    seen.clear();
    runs = 0;
  }

  // Runs a sentence as the shell does: a fatal error ends it at the shell's layer.
  std::string run(std::string sentence) {
    last_message = 0;
    (void)run_in_layer(LayerKind::command_language, [&] { clexec(sentence, ClexecMode::sentence); });
    return sentence;
  }
  static int return_code() { return static_cast<int>(num_load(ATvar[at::system_return_code])); }
};

TEST_F(Executor, AVerbSeesItsWordsAndSetsTheReturnCode) {
  run("NOTE  A B");
  ASSERT_EQ(seen, (std::vector<std::string>{"A B"}));
  EXPECT_EQ(return_code(), 1);
  run("WORDS a \"b c\" d");
  EXPECT_EQ(seen.back(), "[WORDS][a][b c][d]");
  EXPECT_EQ(return_code(), 4);
  run("WORDS 'open");
  EXPECT_EQ(last_message, msg::unclosed_quote.number);
  EXPECT_EQ(return_code(), -1);
}

TEST_F(Executor, AKeywordReplacesTheWordAndTheSentenceComesBack) {
  EXPECT_EQ(run("NOTEX  X Y"), "NOTEX  X Y");
  EXPECT_EQ(seen, (std::vector<std::string>{"X Y"}));
}

TEST_F(Executor, AStoredSentenceJoinsItsLinesAndKeepsTheRest) {
  run("STORED three");
  EXPECT_EQ(seen, (std::vector<std::string>{"one two three"}));
}

TEST_F(Executor, ARecordThatLeadsBackToItselfEnds) {
  run("AGAIN");
  EXPECT_EQ(last_message, msg::not_executable.number);
  EXPECT_EQ(return_code(), -1);
  run("NOTE after");
  EXPECT_EQ(seen, (std::vector<std::string>{"after"})) << "the next sentence works";
}

TEST_F(Executor, AMissingWordIsTriedInUpperCaseThenWithDots) {
  run("note lower");
  run("list-items x");
  EXPECT_EQ(seen, (std::vector<std::string>{"lower", "x"}));
  run("NOWHERE at all");
  EXPECT_EQ(last_message, msg::word_not_in_voc.number);
  EXPECT_EQ(return_code(), -1);
  runs = 0;
  run("* a comment");
  run("*");
  EXPECT_EQ(last_message, 0);
  EXPECT_EQ(runs, 0);
}

// The record of a sentence's first word is read as the VOC now stands: changed by another
// process between two sentences, the second runs what it now names.
TEST_F(Executor, ASentencesWordIsReadAsTheVocNowStands) {
  run("NOTE a b");
  run("NOTE a b");
  const auto elsewhere = [&](const std::string& record) {
    const pid_t pid = testing::run_child([&] {
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, account_ + "/VOC", status, 0) != 1) return 91;
      const int rc = write_result_number(DBwrite(other, "NOTE", record, 0, status));
      DBclose(other);
      testing::leave_installation();
      return rc;
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  };
  elsewhere(voc({"V", "TEST.WORDS", "I"}));
  run("NOTE a b");
  elsewhere(voc({"V", "TEST.NOTE", "I", "K"}));
  run("NOTE a b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a b", "a b", "[NOTE][a][b]", "a b"}));
}

TEST_F(Executor, MalformedRecordsNameTheWordAndFail) {
  const struct {
    const char* sentence;
    int message;
  } cases[] = {{"NODISPATCH", 20045}, {"BADLETTER", 20045},     {"NOSUCHVERB", 20046},
               {"XREC", 20049},       {"DELETE FROM T", 20047}, {"PROGRAM", 40056}};
  for (const auto& c : cases) {
    int_store(0, ATvar[at::system_return_code]);
    run(c.sentence);
    EXPECT_EQ(last_message, c.message) << c.sentence;
    EXPECT_LT(return_code(), 0) << c.sentence;
  }
}

TEST_F(Executor, ABlankSentenceLeavesTheReturnCodeAlone) {
  int_store(7, ATvar[at::system_return_code]);
  run("   ");
  EXPECT_EQ(return_code(), 7);
}

TEST_F(Executor, AVerbCanHandBackTheNextSentence) {
  run("NEXT");
  EXPECT_EQ(seen, (std::vector<std::string>{"handed back"}));
}

TEST_F(Executor, InsideATransactionOnlyVerbsThatMayRunThere) {
  TXbegin(1, 1);
  run("NOTE refused");
  EXPECT_EQ(last_message, msg::verb_refused_in_transaction.number);
  EXPECT_TRUE(seen.empty());
  ASSERT_NE(TX_active, nullptr) << "the refusal leaves the transaction as it was";
  run("INTX allowed");
  EXPECT_EQ(seen, (std::vector<std::string>{"allowed"}));
  EXPECT_EQ(TX_active->level, 1);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

TEST_F(Executor, ATransactionLeftOpenByTheCommandIsRolledBack) {
  run("BEGIN");
  EXPECT_EQ(last_message, msg::command_left_transaction.number);
  EXPECT_EQ(TX_active, nullptr);
  TXbegin(1, 1);
  run("BEGIN");
  ASSERT_NE(TX_active, nullptr) << "the level it was begun at stays";
  EXPECT_EQ(TX_active->level, 1);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
}

// Option M: the output is operating-system text, which the terminal maps as it maps any other.
TEST_F(Executor, OptionMMapsTheTerminalOutputAndMarksItAsTheSystems) {
  ASSERT_NE(Pctrl[0].unit, nullptr);
  Pctrl[0].unit->flags |= pu::no_map;
  os_output_flag = false;
  run("NOTE");
  EXPECT_NE(Pctrl[0].unit->flags & pu::no_map, 0u);
  run("OSNOTE");
  EXPECT_EQ(seen.size(), 2u) << last_message;
  EXPECT_EQ(Pctrl[0].unit->flags & pu::no_map, 0u);
  EXPECT_TRUE(os_output_flag);
  os_output_flag = false;
}

// Named COMMON outlives the command; the update locks taken through its file variables, in an
// array or not, end with it.
TEST_F(Executor, TheCommandsEndReleasesTheLocksOfNamedCommonFiles) {
  NewFile wanted;
  wanted.type = 18;
  ASSERT_EQ(do_mkdb(account_ + "/LOCKED", wanted), 0);
  auto block = std::make_unique<CommonBlock>();
  block->name = "FILES";
  std::vector<std::shared_ptr<FDESC>> files;
  for (int i = 0; i < 2; ++i) {
    auto file = std::make_shared<FDESC>();
    int status = 0;
    ASSERT_EQ(DBopen(*file, account_ + "/LOCKED", status, 0), 1);
    (void)DBReadLock(*file, "K" + std::to_string(i), status, lock_request::read_update, false);
    files.push_back(file);
  }
  store_file_value(block->variables.emplace_back(), files[0]);
  VAR& array = block->variables.emplace_back();
  array.store_array(1, 1);
  store_file_value(array.array()->elements.at(1), files[1]);
  named_common_chain.push_back(std::move(block));
  ASSERT_TRUE(lockchain_has(files[0].get(), "K0"));
  run("NOTE");
  EXPECT_FALSE(lockchain_has(files[0].get(), "K0"));
  EXPECT_FALSE(lockchain_has(files[1].get(), "K1"));
  EXPECT_TRUE(files[0]->in_use) << "the file stays open";
  named_common_chain.clear();
}

// The files that translations keep open are closed when a command at the command level ends.
TEST_F(Executor, TheCommandsEndClosesTheTranslationFiles) {
  NewFile wanted;
  wanted.type = 18;
  ASSERT_EQ(do_mkdb(account_ + "/NAMES", wanted), 0);
  put_voc("NAMES", "F\xFE" + account_ + "/NAMES");
  const auto names_open = [] {
    return std::ranges::any_of(open_descriptors(),
                               [](const FDESC* f) { return f->path().find("/NAMES") != std::string::npos; });
  };
  int status = 0;
  (void)trans(VOC, "NAMES", "1", "1", "C", status);
  ASSERT_TRUE(names_open()) << "a translation keeps its file open";
  run("NOTE");
  EXPECT_FALSE(names_open());
}

// Under an SQL CALL nobody is at the terminal and only some words may run.
class ProcedureCall : public Executor {
 protected:
  void SetUp() override {
    Executor::SetUp();
    output_switches.exec_mode_flags |= exec_mode::procedure_call;
  }
  void TearDown() override {
    output_switches.exec_mode_flags &= ~(exec_mode::procedure_call | exec_mode::procedure_acted);
    Executor::TearDown();
  }
};

TEST_F(ProcedureCall, TheLinesOfAnExecuteMayNotBeginWithAParagraphsControlWord) {
  std::string lines = "LOOP\xFENOTE";
  const std::optional<int> status =
      run_in_layer(LayerKind::command_language, [&] { clexec(lines, ClexecMode::lines); });
  EXPECT_EQ(status, msg::procedure_word_refused.number);
  EXPECT_TRUE(seen.empty());
}

class Paragraphs : public Executor {
 protected:
  // Runs a paragraph of `lines` under the name PARA.
  void paragraph(std::initializer_list<std::string> lines, const std::string& sentence = "PARA") {
    std::string record = "PA";
    for (const std::string& line : lines) record += mark::field + line;
    put_voc("PARA", record);
    run(sentence);
  }
};

TEST_F(Paragraphs, LinesRunInTurnAndGoJumpsForwardToALabel) {
  paragraph({"NOTE one", "GO END", "NOTE skipped", "END: NOTE last"});
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "last"}));
}

TEST_F(Paragraphs, AGoToALabelOnlyBehindEndsTheParagraph) {
  paragraph({"BACK: NOTE one", "GO BACK", "NOTE never"});
  EXPECT_EQ(seen, (std::vector<std::string>{"one"}));
}

TEST_F(Paragraphs, ALoopRunsUntilAnIfLeavesIt) {
  paragraph({"NOTE start", "LOOP", "NOTE round", "IF @SYSTEM.RETURN.CODE GE 4 THEN GO OUT", "REPEAT",
             "OUT: NOTE done"});
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "round", "round", "round", "done"}));
}

TEST_F(Paragraphs, IfComparesNumbersAsNumbersAndQuotedTextAsItIs) {
  paragraph({"IF 10 GT 9 THEN NOTE numbers", "IF ABC GT ABD THEN NOTE never",
             "IF '@WHO' = @WHO THEN NOTE never", "IF \"@WHO\" = '@WHO' THEN NOTE quoted",
             "IF @WHO = ACCOUNT THEN NOTE who"});
  EXPECT_EQ(seen, (std::vector<std::string>{"numbers", "quoted", "who"}));
}

TEST_F(Paragraphs, AMalformedIfRunsAsACommand) {
  paragraph({"IF A = THEN"});
  EXPECT_EQ(last_message, msg::not_executable.number)
      << "the IF line ran as a command, and IF is a keyword, not a verb";
}

TEST_F(Paragraphs, DataLinesFeedTheCommandBeforeThem) {
  paragraph({"READ", "DATA Y", "* a remark", "DATA N", "NOTE after"});
  EXPECT_EQ(seen, (std::vector<std::string>{"Y", "N", "after"}));
}

TEST_F(Paragraphs, RepeatWithoutLoopWarnsAndGoesOn) {
  paragraph({"REPEAT", "NOTE on"});
  EXPECT_EQ(seen, (std::vector<std::string>{"on"}));
  std::string lines = "REPEAT";
  last_message = 0;
  (void)run_in_layer(LayerKind::command_language, [&] { clexec(lines, ClexecMode::lines); });
  EXPECT_EQ(last_message, msg::repeat_without_loop.number);
}

TEST_F(Paragraphs, ContinuedLinesAreOneCommand) {
  paragraph({"NOTE one _", "two"});
  EXPECT_EQ(seen, (std::vector<std::string>{"one  two"}));
}

TEST_F(Paragraphs, TheParasentenceIsTheSentenceThatRanIt) {
  paragraph({"IF @PARASENTENCE = 'PARA X' THEN NOTE yes"}, "PARA X");
  EXPECT_EQ(seen, (std::vector<std::string>{"yes"}));
  EXPECT_EQ(at_text(at::parasentence), "");
}

// What a program run by a verb of dispatch B finds when it starts: a user-library function of
// the verb's name stands in for it.
struct ProgramStart {
  int printer = 0;
  bool pausing = false;
  bool warnings_off = false;
  bool debugging = false;
};
std::vector<ProgramStart> starts;

int probe_call(int, int, VAR**) {
  starts.push_back({Printer, (Pctrl[0].unit->flags & pu::pause) != 0, Warnmode != 0, debug_on_fatal});
  return 0;
}

class ProgramVerbs : public Executor {
 protected:
  VocRecords vocabulary() override {
    VocRecords records = Executor::vocabulary();
    for (const auto& [word, number] : {std::pair{"LPTR", "33"},
                                       {"NO.PAGE", "30"},
                                       {"NO.WARN", "202"},
                                       {"DEBUG.ON.FATAL", "226"},
                                       {"PICK", "211"}})
      records.push_back({word, voc({"K", number})});
    records.push_back({"PROBE", voc({"V", "unused", "B"})});
    records.push_back({"PICKPROBE", voc({"V", "unused", "B", "", "", "PICK"})});
    records.push_back({"FAILS", voc({"V", dir_ / "FAILS.O", "B"})});
    return records;
  }
  void SetUp() override {
    Executor::SetUp();
    static const char* const names[] = {"PROBE", "PICKPROBE"};
    set_builtin_gci_library(names, probe_call);
    starts.clear();
    terminal_channel_init();
    ASSERT_NE(Pctrl[0].unit, nullptr);
    output_switches.terminal_pause = true;
  }
  void TearDown() override {
    set_builtin_gci_library({}, nullptr);
    Executor::TearDown();
  }
};

TEST_F(ProgramVerbs, TheKeywordsAfterTheVerbSetHowTheProgramRuns) {
  const int printer_before = Printer;
  run("PROBE LPTR NO.PAGE NO.WARN DEBUG.ON.FATAL");
  run("PROBE");
  // IDEAL reads the keywords up to the first other word; PICK reads them all.
  run("PROBE X LPTR NO.WARN");
  run("PICKPROBE X LPTR NO.WARN");
  ASSERT_EQ(starts.size(), 4U);
  EXPECT_EQ(starts[0].printer, 1);
  EXPECT_FALSE(starts[0].pausing);
  EXPECT_TRUE(starts[0].warnings_off);
  EXPECT_TRUE(starts[0].debugging);
  EXPECT_EQ(starts[1].printer, printer_before);
  EXPECT_TRUE(starts[1].pausing) << "a command at the command level pauses as the terminal says";
  EXPECT_FALSE(starts[1].warnings_off) << "NO.WARN lasts only for its command";
  EXPECT_FALSE(starts[1].debugging);
  EXPECT_EQ(starts[2].printer, printer_before);
  EXPECT_FALSE(starts[2].warnings_off);
  EXPECT_EQ(starts[3].printer, 1);
  EXPECT_TRUE(starts[3].warnings_off);
  EXPECT_EQ(Printer, printer_before) << "the printer is the program's only";
  EXPECT_FALSE(debug_on_fatal);
}

TEST_F(ProgramVerbs, DebugOnFatalOpensTheDebuggerWhereTheErrorIsRaised) {
  test::Assembler code;
  const CodeBuilder::Operand array = code.local();
  const CodeBuilder::Operand element = code.local();
  code.emit("dim", {code.integer(3), code.integer(0), array});
  code.emit("element_load", {array, code.integer(4), code.integer(0), element});
  code.emit("stop", {});
  std::ofstream(dir_ / "FAILS.O", std::ios::binary) << encode_object_file(code.finish("FAILS"));
  testing::CaughtOutput out;
  set_output(&out);
  run("FAILS");
  EXPECT_EQ(last_message, msg::subscript_out_of_range.number);
  EXPECT_EQ(out.take().find("FAILS"), std::string::npos) << "no debugger without the keyword";
  DATAadd("W\nG");
  run("FAILS DEBUG.ON.FATAL");
  set_output(nullptr);
  EXPECT_EQ(last_message, msg::subscript_out_of_range.number)
      << "going on from the debugger ends the program with its error";
  EXPECT_NE(out.take().find("FAILS"), std::string::npos) << "the debugger showed where it stopped";
  EXPECT_FALSE(Data_stack.pending) << "the debugger read both answers";
  EXPECT_FALSE(debug_on_fatal);
}

class OutsidePrograms : public Executor {
 protected:
  VocRecords vocabulary() override {
    VocRecords records = Executor::vocabulary();
    records.push_back({"SHELL", voc({"V", "", "D"})});
    records.push_back({"RUNP", voc({"V", "/bin/sh -c", "P"})});
    records.push_back({"ARGS", voc({"V", dir_ / "args.sh", "U", "S", "", "", "extra"})});
    records.push_back({"ENGINE", voc({"V", "fails.sh", "E"})});
    records.push_back({"SQLARGS", voc({"V", dir_ / "args.sh", "U", "QG"})});
    return records;
  }
  void SetUp() override {
    Executor::SetUp();
    write_script(dir_ / "args.sh", "for a in \"$@\"; do echo \"$a\"; done > " + dir_ / "args.out");
    write_script(home_ + "/bin/fails.sh", "exit 2");
  }
  static void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(OutsidePrograms, TheExitStatusIsTheResult) {
  run("SHELL exit 3");
  EXPECT_EQ(return_code(), 3);
  run("SHELL test \"a b\" = 'a b'");
  EXPECT_EQ(return_code(), 0) << "a word with a blank stays one word for the shell";
  run("RUNP 'exit 5'");
  EXPECT_EQ(return_code(), 5);
  run("ENGINE");
  EXPECT_EQ(return_code(), -2) << "an engine program's status is negated";
}

TEST_F(OutsidePrograms, AProgramGetsItsWordsTheExtraAndNoList) {
  run("ARGS one \"two three\"");
  EXPECT_EQ(return_code(), 0);
  EXPECT_EQ(read(dir_ / "args.out"), "extra\n-N\none\ntwo three\n");
}

// Under an SQL CALL the sentence is complete as it stands: nobody can type the rest.
TEST_F(OutsidePrograms, AContinuedSentenceEndsAtOnceUnderAnSqlCall) {
  output_switches.exec_mode_flags |= exec_mode::procedure_call;
  DATAadd("MORE;");
  run("SQLARGS SELECT X");
  output_switches.exec_mode_flags &= ~(exec_mode::procedure_call | exec_mode::procedure_acted);
  EXPECT_TRUE(Data_stack.pending) << "no line was read";
  (void)DATAclear();
  EXPECT_EQ(read(dir_ / "args.out"), "SELECT\nX\n;\n");
}

TEST_F(OutsidePrograms, AnUnclosedQuoteStartsNothing) {
  std::remove((dir_ / "args.out").c_str());
  run("ARGS \"open");
  EXPECT_EQ(last_message, msg::unclosed_quote.number);
  EXPECT_EQ(return_code(), -1);
  EXPECT_FALSE(std::ifstream(dir_ / "args.out").good());
}

TEST_F(OutsidePrograms, ARelativeShellLiesInTheSystemDirectory) {
  write_script(dir_ / "sh", "echo \"$1 $2\" > " + dir_ / "shell.out");
  ::setenv("SystemRoot", dir_.path().c_str(), 1);
  run("SHELL exit 0");
  ::unsetenv("SystemRoot");
  EXPECT_EQ(read(dir_ / "shell.out"), "-c exit 0\n");
}

template <std::size_t N>
void set_text(std::array<char, N>& field, const std::string& text) {
  field.fill(0);
  text.copy(field.data(), N - 1);
}

class Shells : public OutsidePrograms {
 protected:
  void configure(ConfigRecord& config) override {
    set_text(config.shell_d, "/bin/sh");
    set_text(config.shell_s, "NOT_SUP");
  }
  VocRecords vocabulary() override {
    VocRecords records = OutsidePrograms::vocabulary();
    records.push_back({"SECOND", voc({"V", "x", "S"})});
    records.push_back({"NOSHELL", voc({"V", "x", "S", "T"})});
    records.push_back({"NOPROGRAM", voc({"V", "", "U", "T"})});
    records.push_back({"NOLINE", voc({"V", " ", "P"})});
    return records;
  }
};

TEST_F(Shells, AnAbsoluteShellIsRunAsItIs) {
  ::setenv("SystemRoot", (dir_ / "nowhere").c_str(), 1);
  run("SHELL exit 6");
  ::unsetenv("SystemRoot");
  EXPECT_EQ(return_code(), 6);
}

TEST_F(Shells, AShellThatIsNotSupportedStartsNothing) {
  run("SECOND x");
  EXPECT_EQ(last_message, msg::shell_unavailable.number);
  EXPECT_EQ(return_code(), -1);
}

// A verb that runs an operating-system program switches the terminal to the system's mode
// around it. A program that cannot be started ends the sentence with a fatal error, and the
// terminal is back in the engine's mode all the same: else the next line is read raw.
TEST_F(Shells, AProgramThatCannotBeStartedLeavesTheTerminalInTheEnginesMode) {
  const TerminalSettings settings = terminal_settings;
  for (const char* sentence : {"NOSHELL", "NOPROGRAM", "NOLINE"}) {
    terminal_settings.have_line = true;
    console.engine_mode_on = true;
    last_message = 0;
    run(sentence);
    EXPECT_EQ(last_message, msg::shell_unavailable.number) << sentence;
    EXPECT_TRUE(console.engine_mode_on) << sentence;
  }
  terminal_settings = settings;
  console.engine_mode_on = false;
}

}  // namespace
}  // namespace kestrune
