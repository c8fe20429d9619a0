#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "command/accounts/account_maker.h"
#include "command/lists/saved_lists.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "command/session_fixture.h"
#include "command/verbs.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/open/create.h"
#include "nls/session/session.h"
#include "os/fault.h"
#include "platform/config.h"
#include "platform/fixture.h"
#include "platform/segments/system_segment.h"
#include "record/select/select.h"

namespace kestrune {
// From the sort engine's header, whose LocaleCompare clashes with the one of base/values/var.h.
void set_sort_configuration(const ConfigRecord* config);
int sort_depth();
extern std::string dbsortname;
}  // namespace kestrune

namespace kestrune {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ListVerbs : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    NewFile directory;
    directory.type = 1;
    ASSERT_EQ(do_mkdb(dir_ / "LISTS", directory), 0);
    put("&SAVEDLISTS&", "F\xFELISTS\xFE");
    // The shipped keywords, so that the verbs read the words a user types.
    for (const VocabularyRecord& record : vocabulary_flavours()[0].records)
      if (record.record.starts_with("K")) {
        ASSERT_NO_FATAL_FAILURE(put(std::string(record.id), std::string(record.record)));
      }
    ASSERT_TRUE(testing::make_file(dir_ / "F", {}));
    put("F", "F\xFE" + dir_ / "F");
    Flavor = VFlavor = flavour::ideal;
    temp_list_name = "&TEMP1&";
    for (SELLIST& list : Select) SELclose(list);
  }
  void TearDown() override {
    for (SELLIST& list : Select) SELclose(list);
    SessionTest::TearDown();
  }

  /// Runs a sentence whose first word is the table name of a built-in verb.
  int run(const std::string& sentence) {
    sentence_ = sentence;
    const std::optional<STR> verb = start_sentence_words(sentence_);
    const VerbEntry* entry = verb ? find_verb(*verb) : nullptr;
    EXPECT_NE(entry, nullptr) << sentence;
    return entry ? std::get<PlainVerb>(entry->handler)() : -99;
  }

  void make_list(int n, const std::vector<std::string>& ids) {
    SELclose(Select[n]);
    ASSERT_EQ(SELmake(Select[n], list_kind::memory), 0);
    for (const std::string& id : ids) SELappend(Select[n], id);
    ASSERT_EQ(SELactivate(Select[n]), 0);
  }

  std::vector<std::string> ids_of(int n) {
    std::vector<std::string> ids;
    std::string id;
    while (Select[n].state != ListState::idle && readnext(Select[n], id) == 0) ids.push_back(id);
    return ids;
  }

  void write_record(const std::string& file, const std::string& key, const std::string& record) {
    FDESC f;
    int status = 0;
    ASSERT_EQ(DBopen(f, file, status, 0), 1);
    ASSERT_EQ(DBwrite(f, key, record, 0, status), WriteResult::written);
    DBclose(f);
  }

  int selected() { return std::stoi(str_load(ATvar[at::selected]).take()); }
  std::string list_file(const std::string& name) { return *saved_list_path(dir_ / "LISTS", name); }

  /// What a sentence writes to the terminal, with `answers` queued.
  std::string terminal_output(const std::string& answers, const std::string& sentence) {
    answer(answers);
    std::fflush(stdout);
    const int saved = ::dup(1);
    const std::string path = dir_ / "terminal.out";
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    const int count = run(sentence);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(out);
    EXPECT_GE(count, 0) << sentence;
    return slurp(path);
  }

  std::string sentence_;
};

TEST_F(ListVerbs, SaveListWritesEachIdWithALineFeedAndConsumesTheList) {
  make_list(2, {"A", "B"});
  EXPECT_EQ(run("SAVE.LIST MINE FROM 2"), 2);
  EXPECT_EQ(slurp(list_file("MINE")), "A\nB\n");
  EXPECT_EQ(Select[2].state, ListState::idle);
  EXPECT_NE(out_.take().find("MINE"), std::string::npos);
  make_list(0, {"X"});
  EXPECT_EQ(run("SAVE.LIST"), 1) << "the default name";
  EXPECT_EQ(slurp(list_file("&TEMP1&")), "X\n");
}

// A save that fails at any file call leaves the saved list as it was and no file of its own.
TEST_F(ListVerbs, SaveListThatFailsLeavesTheSavedListAsItWas) {
  const auto names = [this] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "LISTS"))
      found.insert(entry.path().filename().string());
    return found;
  };
  spit(list_file("MINE"), "OLD\n");
  const std::set<std::string> before = names();
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 500) << "the save never got through";
    spit(list_file("MINE"), "OLD\n");
    ASSERT_NO_FATAL_FAILURE(make_list(2, {"A", "B"}));
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    int result = -1;
    // Some file calls that fail are fatal errors: the command ends at its layer.
    const bool unwound =
        run_in_layer(LayerKind::verb, [&] { result = run("SAVE.LIST MINE FROM 2"); }).has_value();
    os::disarm_fault();
    EXPECT_EQ(names(), before) << nth;
    if (result == 2) {
      EXPECT_EQ(slurp(list_file("MINE")), "A\nB\n");
      break;
    }
    EXPECT_EQ(result, -1) << nth;
    EXPECT_EQ(slurp(list_file("MINE")), "OLD\n") << nth;
    if (!unwound) {
      EXPECT_EQ(Select[2].state, ListState::idle) << "a failed save still consumes the list";
    }
  }
}

// Saving writes a record, so it waits while the installation has updates suspended.
TEST_F(ListVerbs, SaveListWaitsWhileUpdatesAreSuspended) {
  const std::string home = dir_ / "home";
  testing::make_home(home);
  testing::use_home(home);
  ASSERT_TRUE(testing::start_process());
  make_list(0, {"A"});
  DBshmseg->updates_suspended.store(1);
  // The verb runs on the engine's thread; another resumes updates once it has seen that no
  // record was written while they were suspended.
  std::atomic<bool> written_while_suspended{false};
  const std::string held = list_file("HELD");
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    written_while_suspended = std::filesystem::exists(held);
    DBshmseg->updates_suspended.store(0);
  });
  const int result = run("SAVE.LIST HELD");
  resumer.join();
  EXPECT_FALSE(written_while_suspended.load());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(slurp(list_file("HELD")), "A\n");
  const std::optional<std::string> segments = run_directory(home);
  testing::leave_installation();
  if (segments && segments->starts_with("/dev/shm/")) std::filesystem::remove_all(*segments);
  ::unsetenv("ZEHOME");
  reset_zehome();
}

TEST_F(ListVerbs, GetListCountsEveryIdAndStripsCarriageReturns) {
  const struct {
    const char* bytes;
    std::vector<std::string> ids;
  } cases[] = {{"A\r\nB\r\n", {"A", "B"}}, {"A\nB", {"A", "B"}}, {"ONE", {"ONE"}}, {"\n", {""}}};
  for (const auto& c : cases) {
    spit(list_file("L"), c.bytes);
    EXPECT_EQ(run("GET.LIST L TO 3"), static_cast<int>(c.ids.size())) << c.bytes;
    EXPECT_EQ(selected(), static_cast<int>(c.ids.size()));
    EXPECT_EQ(Select[3].id_count, static_cast<int>(c.ids.size()));
    EXPECT_EQ(ids_of(3), c.ids) << c.bytes;
  }
  spit(list_file("&TEMP1&"), "T\n");
  EXPECT_EQ(run("GET.LIST"), 1);
  EXPECT_EQ(ids_of(0), std::vector<std::string>{"T"});
}

TEST_F(ListVerbs, GetListFailuresClearTheListAndSetSelectedToMinusOne) {
  spit(list_file("L"), "A\n");
  make_list(3, {"OLD"});
  for (const char* sentence : {"GET.LIST L TO 11", "GET.LIST L TO", "GET.LIST DICT", "GET.LIST NONE TO 3"}) {
    ASSERT_NO_FATAL_FAILURE(make_list(0, {"OLD"}));
    ASSERT_NO_FATAL_FAILURE(make_list(3, {"OLD"}));
    EXPECT_EQ(run(sentence), -1) << sentence;
    EXPECT_EQ(selected(), -1) << sentence;
    // The list named is cleared, or list 0 when none could be named.
    EXPECT_EQ(Select[STR(sentence).ends_with("TO 3") ? 3 : 0].state, ListState::idle) << sentence;
  }
  spit(list_file("E"), "");
  EXPECT_EQ(run("GET.LIST E"), 0) << "an empty list";
  EXPECT_EQ(Select[0].state, ListState::idle);
  // A file named in the INFORMATION flavour's way: an account, then the list.
  Flavor = flavour::information;
  EXPECT_EQ(run("GET.LIST " + dir_.path() + " L TO 4"), 1);
  EXPECT_EQ(ids_of(4), std::vector<std::string>{"A"});
}

TEST_F(ListVerbs, DeleteListOfAStarKeepsSavedStacksAndAQuotedStarIsAName) {
  for (const char* name : {"A", "B", "&&S.me.1", "*"}) spit(list_file(name), "x\n");
  EXPECT_EQ(run("DELETE.LIST \"*\""), 0);
  EXPECT_FALSE(std::ifstream(list_file("*")));
  EXPECT_EQ(run("DELETE.LIST *"), 0);
  EXPECT_FALSE(std::ifstream(list_file("A")));
  EXPECT_FALSE(std::ifstream(list_file("B")));
  EXPECT_TRUE(std::ifstream(list_file("&&S.me.1")));
  EXPECT_EQ(run("DELETE.LIST GONE"), -1);
}

// A verb that opens a file closes it again whichever of its file calls fails, also when the
// failure is a fatal error that ends the command.
TEST_F(ListVerbs, AFailedFileCallLeavesNoFileOpen) {
  const auto open_descriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  write_record(dir_ / "F", "R1",
               "A\xFE"
               "B");
  const char* sentences[] = {"DELETE.LIST *", "FORM.LIST F R1 TO 2", "NSELECT F FROM 1 TO 2",
                             "QSELECT F R1 TO 2"};
  for (const char* sentence : sentences) {
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 500) << sentence << " never got through";
      for (const char* name : {"A", "B"}) spit(list_file(name), "x\n");
      ASSERT_NO_FATAL_FAILURE(make_list(1, {"R1", "GONE"}));
      const int before = open_descriptors();
      os::reset_file_calls();
      os::arm_fault(nth, os::FaultAction::fail, EIO);
      (void)run_in_layer(LayerKind::verb, [&] { (void)run(sentence); });
      const bool fired = os::file_calls() >= nth;
      os::disarm_fault();
      EXPECT_EQ(open_descriptors(), before) << sentence << " failing at file call " << nth;
      if (!fired) break;  // the verb made fewer calls: it ran through
    }
  }
}

// DELETE.LIST says a list does not exist only when it does not: a saved list that cannot be
// looked at is one that cannot be deleted.
TEST_F(ListVerbs, DeleteListCallsMissingOnlyWhatIsMissing) {
  for (int nth = 1; nth < 50; ++nth) {
    spit(list_file("A"), "x\n");
    out_.take();
    int result = -99;
    os::reset_file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    (void)run_in_layer(LayerKind::verb, [&] { result = run("DELETE.LIST A"); });
    const bool fired = os::file_calls() >= nth;
    os::disarm_fault();
    const std::string said = out_.take();
    if (!fired) {
      EXPECT_EQ(result, 0);
      break;
    }
    const bool still_there = static_cast<bool>(std::ifstream(list_file("A")));
    if (still_there) {
      EXPECT_EQ(said.find("does not exist"), std::string::npos)
          << "failing at file call " << nth << ": " << said;
      EXPECT_NE(result, 0) << nth;
    }
  }
}

// A directory of saved lists that cannot be listed is no empty file: DELETE.LIST * and
// QSELECT ... * either walk every record or fail, saying so, at whichever file call fails.
TEST_F(ListVerbs, StarOverAnUnlistableDirectoryFailsInsteadOfFindingNothing) {
  struct Case {
    const char* sentence;
    int whole;  // the result when every record was walked
  };
  for (const Case& c : {Case{"DELETE.LIST *", 0}, Case{"QSELECT &SAVEDLISTS& * TO 3", 2}}) {
    bool failed_once = false;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 500) << c.sentence << " never got through";
      for (const char* name : {"A", "B"}) spit(list_file(name), "x\n");
      out_.take();
      int result = -99;
      os::reset_file_calls();
      os::arm_fault(nth, os::FaultAction::fail, EIO);
      (void)run_in_layer(LayerKind::verb, [&] { result = run(c.sentence); });
      const bool fired = os::file_calls() >= nth;
      os::disarm_fault();
      const std::string said = out_.take();
      if (result == c.whole) {
        if (c.whole == 0) {
          EXPECT_FALSE(std::ifstream(list_file("A"))) << c.sentence << " failing at file call " << nth;
          EXPECT_FALSE(std::ifstream(list_file("B"))) << c.sentence << " failing at file call " << nth;
        }
      } else {
        failed_once = true;
        EXPECT_LT(result, c.whole == 0 ? 0 : c.whole) << c.sentence << " failing at file call " << nth;
        EXPECT_FALSE(said.empty()) << c.sentence << " failed silently at file call " << nth;
      }
      if (!fired) break;
    }
    EXPECT_TRUE(failed_once) << c.sentence;
  }
}

TEST_F(ListVerbs, FormListAndQselectTakeThePiecesOfRecords) {
  write_record(dir_ / "F", "R1",
               "A\xFE"
               "B\xFD"
               "C");
  write_record(dir_ / "F", "R2", "X\xFEY");
  write_record(dir_ / "F", "EMPTY", "");
  EXPECT_EQ(run("FORM.LIST F R1 TO 2"), 3);
  EXPECT_EQ(ids_of(2), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(run("FORM.LIST F EMPTY"), 0);
  EXPECT_EQ(run("FORM.LIST F R1 TO 12"), -1);
  EXPECT_EQ(run("QSELECT F * SAVING 2 TO 5"), 3);
  EXPECT_EQ(ids_of(5), (std::vector<std::string>{"B", "C", "Y"})) << "field 2 of EMPTY, R1 and R2";
  make_list(0, {"R2", "MISSING"});
  EXPECT_EQ(run("QSELECT F"), 2) << "the ids of list 0";
  EXPECT_EQ(ids_of(0), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(run("QSELECT F R1 SAVING 1 SAVING 2"), -1);
}

TEST_F(ListVerbs, NselectKeepsTheMissingIdsAndItsErrorsChangeNothing) {
  write_record(dir_ / "F", "HAVE", "1");
  make_list(1, {"HAVE", "LACK1", "LACK2"});
  make_list(2, {"KEPT"});
  for (const char* sentence : {"NSELECT", "NSELECT F FROM 1 WHAT", "NSELECT F FROM 3 TO 2",
                               "NSELECT NOFILE FROM 1 TO 2", "NSELECT F FROM 1 FROM 1", "NSELECT F TO 11"}) {
    EXPECT_EQ(run(sentence), -1) << sentence;
    EXPECT_EQ(selected(), -1) << sentence;
  }
  EXPECT_EQ(Select[2].id_count, 0);
  EXPECT_EQ(ids_of(2), std::vector<std::string>{"KEPT"}) << "list 2 is as it was";
  make_list(2, {"KEPT"});
  EXPECT_EQ(run("NSELECT F FROM 1 TO 2"), 2);
  EXPECT_EQ(ids_of(2), (std::vector<std::string>{"LACK1", "LACK2"}));
}

TEST_F(ListVerbs, ClearSelectClearsOneOrAll) {
  make_list(5, {"A"});
  make_list(7, {"B"});
  EXPECT_EQ(run("CLEARSELECT 5"), 0);
  EXPECT_EQ(Select[5].state, ListState::idle);
  EXPECT_EQ(run("CLEARSELECT 5"), 0) << "inactive: a warning only";
  EXPECT_EQ(run("CLEARSELECT 11"), -1);
  EXPECT_EQ(run("CLEARSELECT ALL"), 0);
  EXPECT_EQ(Select[7].state, ListState::idle);
}

// The stack verbs report a saved stack that cannot be read or written.
TEST_F(ListVerbs, StackVerbsSaveAndLoadAndFailWithMinusOne) {
  EXPECT_EQ(run("SAVE.STACK MINE"), 0);
  EXPECT_TRUE(std::ifstream(list_file("MINE")));
  EXPECT_EQ(run("GET.STACK MINE"), 0);
  EXPECT_EQ(run("GET.STACK NOT.SAVED"), -1);
  EXPECT_EQ(run("GET.STACK"), -1);
  put("&SAVEDLISTS&", "F\xFE" + dir_ / "NO.SUCH.DIRECTORY");
  EXPECT_EQ(run("SAVE.STACK MINE"), -1);
}

// ---- combining lists ------------------------------------------------------------------------

std::string run_tool(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The saved lists combine as the system's sort and comm say they should.
TEST_F(ListVerbs, SavedListsCombineAsSortAndCommSay) {
  std::mt19937 random(7);
  const auto keys = [&](int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i)
      bytes += "K" + std::to_string(random() % 60) + (random() % 3 ? "" : "x") + "\n";
    return bytes;
  };
  spit(list_file("ONE"), keys(80));
  spit(list_file("TWO"), keys(70));
  const std::string one = list_file("ONE"), two = list_file("TWO");
  const std::string sorted = "<(LC_ALL=C sort -u " + one + ") <(LC_ALL=C sort -u " + two + ")";
  const struct {
    const char* verb;
    std::string tool;
  } cases[] = {{"LIST.DIFF", "LC_ALL=C comm -23 " + sorted},
               {"LIST.INTER", "LC_ALL=C comm -12 " + sorted},
               {"LIST.UNION", "LC_ALL=C sort -u " + one + " " + two}};
  for (const auto& c : cases) {
    const std::string expected = run_tool("bash -c '" + c.tool + "'");
    ASSERT_FALSE(expected.empty()) << c.tool;
    answer(std::string("TWO\nRESULT.") + c.verb);
    const int count = run(std::string(c.verb) + " ONE");
    EXPECT_EQ(slurp(list_file(std::string("RESULT.") + c.verb)), expected) << c.verb;
    EXPECT_EQ(count, static_cast<int>(lines_of(expected).size())) << c.verb;
    EXPECT_EQ(selected(), count);
  }
}

TEST_F(ListVerbs, ATargetThatIsAnInputKeepsItsKeysAndNeedsOwrite) {
  spit(list_file("A"), "1\n3\n");
  spit(list_file("B"), "2\n3\n");
  answer("B\nA");
  EXPECT_EQ(run("LIST.UNION A"), -1) << "A exists and OWRITE was not given";
  EXPECT_EQ(slurp(list_file("A")), "1\n3\n");
  answer("B\nA");
  EXPECT_EQ(run("LIST.UNION A OWRITE"), 3);
  EXPECT_EQ(slurp(list_file("A")), "1\n2\n3\n");
  answer("NONE");
  EXPECT_EQ(run("LIST.INTER A"), -1) << "a second list that does not exist";
  answer("");
  EXPECT_EQ(run("LIST.INTER A"), -1) << "an empty name names no list";
  EXPECT_EQ(run("LIST.INTER"), -1);
}

// A combination that replaces a saved list and fails at any file call leaves the list as it
// was, and no file of its own beside it.
TEST_F(ListVerbs, ACombinationThatFailsLeavesTheSavedListItReplacesAsItWas) {
  const auto names = [this] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "LISTS"))
      found.insert(entry.path().filename().string());
    return found;
  };
  spit(list_file("A"), "1\n3\n");
  spit(list_file("B"), "2\n3\n");
  spit(list_file("OUT"), "OLD\n");
  const std::set<std::string> before = names();
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 500) << "the combination never got through";
    spit(list_file("A"), "1\n3\n");
    spit(list_file("B"), "2\n3\n");
    spit(list_file("OUT"), "OLD\n");
    DATAclear();  // the answers that a run which failed early left
    answer("B\nOUT");
    os::arm_fault(nth, os::FaultAction::fail, ENOSPC);
    int result = -1;
    const bool unwound =
        run_in_layer(LayerKind::verb, [&] { result = run("LIST.UNION A OWRITE"); }).has_value();
    os::disarm_fault();
    EXPECT_EQ(names(), before) << nth;
    if (!unwound && result == 3) {
      EXPECT_EQ(slurp(list_file("OUT")), "1\n2\n3\n") << nth;
      break;
    }
    EXPECT_EQ(slurp(list_file("OUT")), "OLD\n") << nth;
  }
}

TEST_F(ListVerbs, ResultsGoToARecordOrTheTerminal) {
  spit(list_file("A"), "b\na\nb\n");
  spit(list_file("B"), "c\n");
  answer("B\n(F) OUT");
  EXPECT_EQ(run("LIST.UNION A"), 3);
  int status = 0;
  FDESC f;
  ASSERT_EQ(DBopen(f, dir_ / "F", status, 0), 1);
  EXPECT_EQ(DBread(f, "OUT", status),
            "a\xFE"
            "b\xFE"
            "c");
  DBclose(f);
  answer("B\n(F) OUT");
  EXPECT_EQ(run("LIST.UNION A"), -1) << "the record exists";
  answer("B\n(F)");
  EXPECT_EQ(run("LIST.DIFF A"), 2) << "a record named like the first list";
  // Printed keys are numbered in a column of three, or shown without numbers in hexadecimal.
  const std::string shown = terminal_output("B", "LIST.DIFF A TERMINAL NOPAGE");
  EXPECT_NE(shown.find("001 a\n002 b\n"), std::string::npos) << shown;
  EXPECT_NE(terminal_output("B", "LIST.DIFF A TERMINAL NO.WARN HEXADECIMAL").find("61\n62\n"),
            std::string::npos);
}

// With national language support on, a key too wide for the terminal is cut between
// characters, never inside one.
TEST_F(ListVerbs, AKeyIsCutToTheTerminalBetweenCharacters) {
  const int saved = NLSon;
  NLSon = 1;
  std::string wide = "a";
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // é
  spit(list_file("A"), wide + "\n");
  spit(list_file("B"), "");
  const std::string shown = terminal_output("B", "LIST.DIFF A TERMINAL NO.WARN NOPAGE");
  NLSon = saved;
  const std::size_t start = shown.find("\na") + 1;
  const std::string line = shown.substr(start, shown.find('\n', start) - start);
  ASSERT_TRUE(Pctrl[0].unit);
  const std::size_t width = static_cast<std::size_t>(Pctrl[0].unit->width);
  EXPECT_EQ(line, wide.substr(0, std::min<std::size_t>(1 + 2 * (width - 1), 255))) << width;
}

TEST_F(ListVerbs, MergeListCombinesNumberedLists) {
  make_list(1, {"b", "a", "b"});
  make_list(2, {"c", "a"});
  EXPECT_EQ(run("MERGE.LIST TO 3 COUNTSUP 1 UNION 2"), 3) << out_.take();
  EXPECT_EQ(Select[1].state, ListState::idle);
  EXPECT_EQ(Select[2].state, ListState::idle);
  EXPECT_EQ(Select[3].id_count, 3);
  EXPECT_EQ(ids_of(3), (std::vector<std::string>{"a", "b", "c"}));
  const struct {
    const char* op;
    std::vector<std::string> ids;
  } same[] = {{"INTER", {"a", "b"}}, {"UNION", {"a", "b"}}, {"DIFF", {}}};
  for (const auto& c : same) {
    ASSERT_NO_FATAL_FAILURE(make_list(4, {"b", "a", "b"}));
    EXPECT_EQ(run(std::string("MERGE.LIST 4 ") + c.op + " 4 TO 5"), static_cast<int>(c.ids.size())) << c.op;
    EXPECT_EQ(ids_of(5), c.ids) << c.op;
  }
  make_list(1, {"k"});
  for (const char* sentence : {"MERGE.LIST", "MERGE.LIST TO 3", "MERGE.LIST 1 UNION 2", "MERGE.LIST 1 OR 2",
                               "MERGE.LIST 1 UNION 11", "MERGE.LIST 1 UNION 2 TO 3 TO 4"}) {
    EXPECT_EQ(run(sentence), -1) << sentence;
  }
  EXPECT_EQ(ids_of(1), std::vector<std::string>{"k"}) << "list 1 keeps its keys";
}

TEST_F(ListVerbs, LargeListsCombineThroughTheSortsRunFiles) {
  // A sort that keeps 16 items in memory and merges two runs at a time spills every list here.
  ConfigRecord config = default_config();
  config.sort_batch = 16;
  config.sort_fan_in = 2;
  set_sort_configuration(&config);
  const std::string run_files = dbsortname;
  dbsortname = dir_ / "sortXXXXXXX";
  std::mt19937 random(7);
  std::set<std::string> a, b;
  std::vector<std::string> first, second;
  for (int i = 0; i < 700; ++i) {
    first.push_back("K" + std::to_string(random() % 500));
    second.push_back("K" + std::to_string(random() % 500));
  }
  a.insert(first.begin(), first.end());
  b.insert(second.begin(), second.end());
  std::vector<std::string> inter, diff, both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(inter));
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  const struct {
    const char* op;
    const std::vector<std::string>& ids;
  } cases[] = {{"INTER", inter}, {"DIFF", diff}, {"UNION", both}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(make_list(1, first));
    ASSERT_NO_FATAL_FAILURE(make_list(2, second));
    EXPECT_EQ(run(std::string("MERGE.LIST 1 ") + c.op + " 2 TO 3"), static_cast<int>(c.ids.size())) << c.op;
    EXPECT_EQ(ids_of(3), c.ids) << c.op;
  }
  set_sort_configuration(nullptr);
  dbsortname = run_files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("sort")) << "a run file is left";
  EXPECT_EQ(sort_depth(), 0);
}

TEST_F(ListVerbs, AFileOfSavedListsWithACharacterSetMapIsRefused) {
  const int saved = NLSon;
  NLSon = 1;
  spit(list_file("A"), "1\n");
  spit(dir_ / "LISTS/.zenlsmap", "NONE\n");
  EXPECT_EQ(run("GET.LIST A"), 1) << "a file that records no map";
  spit(dir_ / "LISTS/.zenlsmap", "ISO8859-1\n");
  out_.take();
  EXPECT_EQ(run("GET.LIST A"), -1);
  EXPECT_NE(out_.take().find("&SAVEDLISTS& has a character-set map"), std::string::npos);
  make_list(0, {"X"});
  EXPECT_EQ(run("SAVE.LIST B"), -1);
  EXPECT_NE(out_.take().find("&SAVEDLISTS& has a character-set map"), std::string::npos);
  answer("A\nC");
  EXPECT_EQ(run("LIST.UNION A"), -1);
  EXPECT_NE(out_.take().find("&SAVEDLISTS& has a character-set map"), std::string::npos);
  NLSon = saved;
}

}  // namespace
}  // namespace kestrune
