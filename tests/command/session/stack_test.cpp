#include "command/session/stack.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "command/command.h"
#include "command/session_fixture.h"
#include "os/fault.h"

namespace kestrune {
namespace {

class SentenceStack : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    command_stack = CommandStack(5);
  }
  // Offers `text` to the stack at the command level.
  std::optional<std::string> offer(const std::string& text) {
    return history(VOC, text, StackMode::command_level);
  }
  void stack_of(std::initializer_list<const char*> oldest_first) {
    for (const char* s : oldest_first) ASSERT_TRUE(offer(s).has_value()) << s;
    out_.take();
  }
  // The stacked sentences, newest first.
  std::vector<std::string> held() { return command_stack.newest_first(); }
};

using Sentences = std::vector<std::string>;

TEST_F(SentenceStack, ListsNewestLastAndRunsARecalledSentenceAsTheNewest) {
  stack_of({"LIST VOC", "COUNT VOC"});
  EXPECT_FALSE(offer(".L").has_value());
  EXPECT_EQ(out_.take(), "02 LIST VOC\n01 COUNT VOC\n");
  EXPECT_EQ(offer(".X2"), "LIST VOC");
  EXPECT_EQ(held(), (Sentences{"LIST VOC", "COUNT VOC", "LIST VOC"}));
  EXPECT_EQ(offer(".X"), "LIST VOC");
  EXPECT_EQ(held().size(), 3u) << "running sentence 1 stores nothing new";
}

TEST_F(SentenceStack, AQuestionMarkStoresWithoutRunning) {
  EXPECT_FALSE(offer("LIST VOC?").has_value());
  EXPECT_EQ(held(), Sentences{"LIST VOC"});
  EXPECT_EQ(offer(".X"), "LIST VOC");
  EXPECT_FALSE(offer("   ").has_value());
  EXPECT_EQ(held(), Sentences{"LIST VOC"});
}

TEST_F(SentenceStack, ChangeReplacesOnceOrEveryOccurrence) {
  stack_of({"A A A", "LIST VOC"});
  offer(".C/VOC/CUSTOMERS/");
  offer(".C2/A/B/G");
  EXPECT_EQ(held(), (Sentences{"LIST CUSTOMERS", "B B B"}));
  offer(".C1//SORT /");
  EXPECT_EQ(held()[0], "SORT LIST CUSTOMERS");
  offer(".Cx/y/");
  EXPECT_NE(out_.take().find("cannot separate"), std::string::npos);
}

TEST_F(SentenceStack, EditsAppendUpperCaseDeleteInsertAndRecall) {
  stack_of({"one", "two"});
  offer(".A2 more");
  EXPECT_EQ(held()[1], "onemore");
  offer(".U1");
  EXPECT_EQ(held()[0], "TWO");
  offer(".D3");
  EXPECT_NE(out_.take().find("no sentence 3"), std::string::npos);
  offer(".I2 middle");
  EXPECT_EQ(held(), (Sentences{"TWO", "middle", "onemore"}));
  offer(".I5 far");
  EXPECT_EQ(held().size(), 3u) << "fewer than n - 1 sentences: nothing changes";
  offer(".D2");
  EXPECT_EQ(held(), (Sentences{"TWO", "onemore"}));
  offer(".R2");
  EXPECT_EQ(held(), (Sentences{"onemore", "TWO", "onemore"}));
}

TEST_F(SentenceStack, AFullRingDropsTheOldest) {
  stack_of({"s1", "s2", "s3", "s4", "s5", "s6"});
  EXPECT_EQ(held(), (Sentences{"s6", "s5", "s4", "s3", "s2"}));
  offer(".I1 new");
  EXPECT_EQ(held(), (Sentences{"new", "s6", "s5", "s4", "s3"}));
  EXPECT_EQ(command_stack.depth(), 5);
}

TEST_F(SentenceStack, SavesSentencesAsAParagraphOrASentenceAndLoadsThemBack) {
  stack_of({"first", "second", "third"});
  offer(".S PARA 3,1");
  const std::optional<std::string> para = get("PARA");
  ASSERT_TRUE(para);
  EXPECT_EQ(para->substr(0, 2), "PA");
  EXPECT_EQ(dyn_extract(*para, 2, 0, 0), "first");
  EXPECT_EQ(dyn_extract(*para, 4, 0, 0), "third");
  offer(".S ONE");
  ASSERT_TRUE(get("ONE"));
  EXPECT_EQ(get("ONE")->substr(0, 1), "S");
  EXPECT_EQ(dyn_extract(*get("ONE"), 2, 0, 0), "third");
  offer(".S2 TWO");
  EXPECT_EQ(dcount(*get("TWO"), "\xFE"), 3);

  histinit();
  command_stack = CommandStack(5);
  offer(".R PARA");
  EXPECT_EQ(held(), (Sentences{"third", "second", "first"}));
  out_.take();
  offer(".L para");
  EXPECT_NE(out_.take().find("     PARA\n001 PA"), std::string::npos);
  offer(".D PARA");
  EXPECT_FALSE(get("PARA"));
}

// A file call that fails while a record is saved or a stack written says so, and what it
// wrote is either the whole record or nothing of it.
TEST_F(SentenceStack, AFailedSaveSaysSoAndLeavesNoHalfRecord) {
  stack_of({"first", "second"});
  os::reset_file_calls();
  offer(".S COUNTED 2,1");
  const std::int64_t calls = os::file_calls();
  const std::optional<std::string> whole = get("COUNTED");
  ASSERT_TRUE(whole);
  out_.take();
  for (std::int64_t nth = 1; nth <= calls; ++nth) {
    const std::string name = "N" + std::to_string(nth);
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    offer(".S " + name + " 2,1");
    os::disarm_fault();
    const std::string said = out_.take();
    const std::optional<std::string> saved = get(name);
    if (said.find("saved") != std::string::npos) {
      ASSERT_TRUE(saved) << "reported saved after failing call " << nth;
      EXPECT_EQ(saved->substr(saved->find('\xFE')), whole->substr(whole->find('\xFE'))) << nth;
    } else {
      EXPECT_FALSE(saved) << "left a record after failing call " << nth << ": " << said;
    }
  }
  for (std::int64_t nth = 1; nth <= 6; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int written = histsave("&&S.FAULT");
    os::disarm_fault();
    out_.take();
    command_stack = CommandStack(5);
    if (written == 0) {
      ASSERT_EQ(histload("&&S.FAULT", false), 0) << nth;
      EXPECT_EQ(held(), (Sentences{"second", "first"})) << nth;
    }
    command_stack = CommandStack(5);
    ASSERT_NO_FATAL_FAILURE(stack_of({"first", "second"}));
  }
}

TEST_F(SentenceStack, SavingOverAnExistingRecordAsksFirst) {
  stack_of({"new"});
  put("OLD", "S\xFEold");
  put("FILE", "F\xFEsomewhere");
  answer("N\xFEOLD2");
  offer(".S OLD");
  EXPECT_EQ(get("OLD"), "S\xFEold");
  ASSERT_TRUE(get("OLD2"));
  answer("O");
  offer(".S OLD");
  EXPECT_EQ(dyn_extract(*get("OLD"), 2, 0, 0), "new");
  answer("");  // a record of another type: another name is asked, and an empty one stops
  offer(".S FILE");
  EXPECT_EQ(get("FILE"), "F\xFEsomewhere");
  offer(".S");
  offer(".S X 1,Z");
  EXPECT_FALSE(get("X"));
}

TEST_F(SentenceStack, PasswordsAreMaskedWhereShownAndNeverSaved) {
  stack_of(
      {"SET.REMOTE.ID fred secret ON far", "PHANTOM RUN BP X -U fred my secret", "PHANTOM ECHO \" -U x y\""});
  offer(".L");
  const std::string listing = out_.take();
  EXPECT_EQ(listing.find("secret"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SET.REMOTE.ID fred **** ON far"), std::string::npos);
  EXPECT_NE(listing.find("-U fred ****"), std::string::npos);
  EXPECT_NE(listing.find("\" -U x y\""), std::string::npos) << "a -U inside quotes is no user";
  EXPECT_EQ(history_join().find("secret"), std::string::npos);
  EXPECT_EQ(held()[2], "SET.REMOTE.ID fred secret ON far") << "the ring keeps the sentence as typed";

  ASSERT_EQ(histsave(STR("MINE")), 0);
  command_stack = CommandStack(5);
  ASSERT_EQ(histload(STR("MINE")), 0);
  EXPECT_EQ(held(), Sentences{"PHANTOM ECHO \" -U x y\""});
}

TEST_F(SentenceStack, TheSentenceBeingRunIsKeptWithItsPasswordMasked) {
  std::string sentence = "SET.REMOTE.ID fred secret ON far";
  (void)run_in_layer(LayerKind::command_language, [&] { clexec(sentence, ClexecMode::sentence); });
  EXPECT_EQ(Lcommand, "SET.REMOTE.ID fred **** ON far");
}

TEST_F(SentenceStack, ASavedFullStackLoadsWithItsCount) {
  stack_of({"a", "b", "c", "d", "e"});
  ASSERT_EQ(histsave(std::nullopt), 0);
  command_stack = CommandStack(5);
  ASSERT_EQ(histload(std::nullopt), 0);
  EXPECT_EQ(command_stack.count, 5);
  EXPECT_EQ(held(), (Sentences{"e", "d", "c", "b", "a"}));
}

TEST_F(SentenceStack, LoadAndSaveReportWhatCannotBeOpened) {
  EXPECT_EQ(histload(STR("NEVER.SAVED")), -1);
  EXPECT_NE(out_.take().find("NEVER.SAVED"), std::string::npos);
  EXPECT_EQ(histload(STR("NEVER.SAVED"), false), -1);
  EXPECT_EQ(out_.take(), "");
  int status = 0;
  ASSERT_EQ(DBdelete(VOC, "&SAVEDLISTS&", 0), WriteResult::written);
  (void)status;
  EXPECT_EQ(histsave(STR("X")), -1);
  EXPECT_EQ(histload(STR("X")), -1);
  EXPECT_NE(out_.take().find("&SAVEDLISTS&"), std::string::npos);
  // An attach in an account that keeps no saved lists says nothing.
  str_store(STR("fred"), ATvar[at::logname]);
  str_store(STR("7"), ATvar[at::userno]);
  EXPECT_EQ(histload(std::nullopt, false), -1);
  EXPECT_EQ(out_.take(), "");
}

TEST_F(SentenceStack, JoinGivesTheNewestFirst) {
  EXPECT_EQ(history_join(), "");
  stack_of({"A", "B"});
  EXPECT_EQ(history_join(),
            "B\xFE"
            "A");
  EXPECT_EQ(history_put("C"), 0);
  EXPECT_EQ(held()[0], "C");
  command_stack = CommandStack(5);
  EXPECT_EQ(history_put("C"), -1);
}

TEST_F(SentenceStack, TheEditorsEntriesLiveInEd) {
  ASSERT_TRUE(testing::make_file(dir_ / "ED", {}));
  put("&ED&", "F\xFE" + dir_ / "ED");
  auto offer_editor = [](const std::string& text) { return history(VOC, text, StackMode::editor); };
  EXPECT_EQ(offer_editor("?"), "?") << "a lone ? runs in the editor's mode";
  offer_editor("P ONE");
  offer_editor(".S ENTRY");
  FDESC ed;
  int status = 0;
  ASSERT_EQ(DBopen(ed, dir_ / "ED", status, 0), 1);
  const std::string entry = DBread(ed, "ENTRY", status);
  ASSERT_EQ(status, read_status::found);
  EXPECT_EQ(entry.substr(0, 1), "E");
  EXPECT_EQ(dyn_extract(entry, 2, 0, 0), "P ONE");
  DBclose(ed);
  answer("N");
  offer_editor(".S ENTRY");
  EXPECT_NE(out_.take().find("ENTRY was not saved"), std::string::npos);
  EXPECT_EQ(offer_editor(".X ENTRY"), ".X ENTRY") << "a named .X is handed back whole";
  EXPECT_EQ(held()[0], ".X ENTRY");
}

TEST_F(SentenceStack, TheDefaultSavedStackIsNamedForTheUser) {
  str_store(STR("fred"), ATvar[at::logname]);
  str_store(STR("7"), ATvar[at::userno]);
  EXPECT_EQ(stack_record_id(), "&&S.fred.7");
}

}  // namespace
}  // namespace kestrune
