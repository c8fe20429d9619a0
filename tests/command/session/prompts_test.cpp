#include "command/session/prompts.h"

#include <gtest/gtest.h>

#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/session_fixture.h"
#include "device/input.h"

namespace kestrune {
namespace {

class InlinePrompts : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    clearilprompt();
    str_store(STR(""), ATvar[at::parasentence]);
    str_store(STR(""), ATvar[at::command]);
  }
  void TearDown() override {
    clearilprompt();
    SessionTest::TearDown();
  }
  std::string expand(std::string text, PromptFraming framing = PromptFraming::as_is) {
    ilprompt_expand(text, framing);
    return text;
  }
  // Expands inside a layer; the status it unwound with, if it did.
  std::optional<int> expand_unwinding(std::string text) {
    return run_in_layer(LayerKind::command_language, [&] { ilprompt_expand(text, PromptFraming::as_is); });
  }
  // The answers still queued, one a field.
  std::string unread() { return get_data_pending().value_or(""); }
};

TEST_F(InlinePrompts, EmptyPromptsAndOptionsAloneAskNothing) {
  answer("unused");
  EXPECT_EQ(expand("A<<>>B"), "AB");
  EXPECT_EQ(expand("A<<@(CLR)>>B"), "AB");
  EXPECT_EQ(expand("A<<A,P,>>B"), "AB");
  EXPECT_EQ(unread(), "unused\xFE");
}

TEST_F(InlinePrompts, APromptTextIsAskedOnceAndAnsweredFromTheCache) {
  answer("CUST");
  EXPECT_EQ(expand("LIST <<File>> WITH <<File>>"), "LIST CUST WITH CUST");
  EXPECT_EQ(expand("COUNT <<File>>"), "COUNT CUST");
  answer("NEW");
  EXPECT_EQ(expand("COUNT <<A,File>>"), "COUNT NEW") << "A asks again";
  EXPECT_EQ(expand("COUNT <<File>>"), "COUNT NEW") << "and updates the cache";
}

TEST_F(InlinePrompts, InnerPromptsAreAnsweredFirst) {
  answer(
      "Name\xFE"
      "fred");
  EXPECT_EQ(expand("X <<Your <<Which>>?>> Y"), "X fred Y");
  ASSERT_EQ(Ilprompt_head.size(), 2u);
  EXPECT_EQ(Ilprompt_head.front().prompt, "Your Name?");
}

TEST_F(InlinePrompts, ThreeOpeningBracketsInAnInsertKeepTheFirst) {
  answer("v\xFEw");
  EXPECT_EQ(expand("INSERT <<<Val>>"), "INSERT <v");
  EXPECT_EQ(expand("LIST <<<Other>>"), "LIST w");
  ASSERT_FALSE(Ilprompt_head.empty());
  EXPECT_EQ(Ilprompt_head.front().prompt, "<Other");
}

TEST_F(InlinePrompts, UnmatchedOrReversedBracketsStayAsTheyAre) {
  EXPECT_EQ(expand("A >> B <<C"), "A >> B <<C");
  EXPECT_EQ(expand("A <<B"), "A <<B");
}

TEST_F(InlinePrompts, WordsOfTheSentenceAnswerOptionsCIAndS) {
  str_store(STR("RUN \"two words\" \"one\""), ATvar[at::parasentence]);
  EXPECT_EQ(expand("<<C2,Q>>"), "two words");
  EXPECT_EQ(expand("<<C3,R>>"), "words\"") << "a word is what the blanks delimit";
  EXPECT_EQ(expand("<<C4,R4>>"), "\"one\"");
  str_store(STR("RUN"), ATvar[at::parasentence]);
  EXPECT_EQ(expand("[<<C2,Q2>>]"), "[]");
  answer("asked");
  EXPECT_EQ(expand("<<I2,Q3>>"), "asked");
  str_store(STR("SORT X"), ATvar[at::command]);
  EXPECT_EQ(expand("<<S2,Q4>>"), "X");
}

TEST_F(InlinePrompts, ASentenceCannotAnswerItself) {
  const std::string sentence = "LIST <<C2,Name>>";
  str_store(sentence, ATvar[at::parasentence]);
  EXPECT_EQ(expand_unwinding(sentence), msg::prompt_cannot_expand.number);
}

TEST_F(InlinePrompts, AnAnswerThatBringsItsPromptBackStopsTheCommand) {
  Ilprompt_head.push_front({"Loop", "<<Loop>>", false});
  EXPECT_EQ(expand_unwinding("X <<Loop>>"), msg::prompt_cannot_expand.number);
}

TEST_F(InlinePrompts, RepeatJoinsAnswersUntilAnEmptyOne) {
  answer("X\xFEY\xFE");
  EXPECT_EQ(expand("<<R(;),Items>>"), "X;Y");
  answer("");
  EXPECT_EQ(expand("<<A,R,Items>>"), "");
}

TEST_F(InlinePrompts, ChecksRefuseAnswersUntilOneFits) {
  answer(
      "abc\xFE"
      "12");
  EXPECT_EQ(expand("<<Number,1N0N>>"), "12");
  answer(
      "X\xFE"
      "B");
  EXPECT_EQ(expand("<<Letter,\"A\" OR \"B\">>"), "B");
  answer(
      "\xFE"
      "3");
  EXPECT_EQ(expand("<<Count,(MD0)>>"), "3") << "an empty line converts to nothing";
  answer("\"x\"");
  EXPECT_EQ(expand("<<\"Quoted, text\",'\"x\"'>>"), "\"x\"");
}

// The conversions give back a value that does not suit the code unchanged, so an answer that
// does not convert is refused by its status, not only by an empty result.
TEST_F(InlinePrompts, AConversionCheckRefusesAnAnswerThatDoesNotConvert) {
  answer(
      "abc\xFE"
      "1 JAN 2000");
  EXPECT_EQ(expand("<<Day,(D)>>"), "1 JAN 2000");
  answer(
      "many\xFE"
      "12.5");
  EXPECT_EQ(expand("<<Amount,(MD2)>>"), "12.5");
  EXPECT_EQ(unread(), "");
}

// Once the input has ended every answer is empty: a check that refuses the empty answer would
// ask for ever, so the command stops.
TEST_F(InlinePrompts, ARefusedAnswerAfterTheInputEndedStopsTheCommand) {
  input_eof = true;
  EXPECT_EQ(expand_unwinding("<<Number,1N0N>>"), msg::input_ended_abort.number);
  EXPECT_EQ(expand_unwinding("<<Count,(MD0)>>"), msg::input_ended_abort.number);
  input_reset();
}

TEST_F(InlinePrompts, AQuoteThatIsNotClosedIsAnError) {
  EXPECT_EQ(expand_unwinding("<<\"Name>>"), msg::prompt_quote_unclosed.number);
}

TEST_F(InlinePrompts, TheQuitWordEndsTheCommandAndEmptiesData) {
  const int saved = VFlavor;
  VFlavor = flavour::ideal;
  answer("quit\xFEmore");
  EXPECT_EQ(expand_unwinding("<<Name>>"), 50000);
  EXPECT_EQ(unread(), "");
  VFlavor = flavour::piopen;
  answer("Quit");
  EXPECT_EQ(expand_unwinding("<<Name>>"), 50001) << "PI/Open leaves menus too";
  VFlavor = saved;
}

TEST_F(InlinePrompts, FileOptionReadsAnElementOfARecord) {
  put("VOC", "F\xFE" + dir_ / "VOC");
  put("PARAMS", "X\xFEred\xFDgreen");
  EXPECT_EQ(expand("<<F(VOC,PARAMS,2,2)>>"), "green");
  answer("typed");
  EXPECT_EQ(expand("<<F(VOC,MISSING,1),Colour>>"), "typed");
}

TEST_F(InlinePrompts, IfLinesGetTheAnswerFramedByFieldMarks) {
  answer("two words");
  EXPECT_EQ(expand("IF <<V>> = X", PromptFraming::field_marks), "IF \xFEtwo words\xFE = X");
}

TEST_F(InlinePrompts, PruneKeepsOnlyTheAnswersMarkedToBeKept) {
  answer(
      "a\xFE"
      "b");
  expand("<<P,Kept>> <<Dropped>>");
  ilprompt_prune();
  ASSERT_EQ(Ilprompt_head.size(), 1u);
  EXPECT_EQ(Ilprompt_head.front().prompt, "Kept");
  clearilprompt();
  EXPECT_TRUE(Ilprompt_head.empty());
}

}  // namespace
}  // namespace kestrune
