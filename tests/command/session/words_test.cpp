#include "command/session/words.h"
#include "base/msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandWords, QuotesAndBackslashes) {
  const struct {
    STR text;
    bool raw;
    Words words;
  } cases[] = {
      {"A \"B C\" D", false, {"A", "B C", "D"}},
      {"\"say \"\"hi\"\"\"", false, {"say \"hi\""}},
      {"'x'y", false, {"x", "y"}},
      {"ab'c d'e", false, {"ab", "c d", "e"}},
      {"\\a b\\", false, {"a b"}},
      {"\\a b\\", true, {"\\a", "b\\"}},
      {"  \t A\tB  ", false, {"A", "B"}},
      {"\"\" x", false, {"", "x"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const std::optional<Words> words = split_command_words(c.text, c.raw);
    ASSERT_TRUE(words.has_value()) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

TEST(SplitCommandWords, AnUnclosedQuoteOrTooManyWordsFails) {
  last_message = 0;
  EXPECT_FALSE(split_command_words("LIST \"open", false).has_value());
  EXPECT_EQ(last_message, msg::unclosed_quote.number);
  std::string text;
  for (std::size_t i = 0; i < max_sentence_words; ++i) text += "w ";
  ASSERT_TRUE(split_command_words(text, false).has_value());
  EXPECT_EQ(split_command_words(text, false)->size(), max_sentence_words);
  text += "one.more";
  EXPECT_FALSE(split_command_words(text, false).has_value());
  EXPECT_EQ(last_message, msg::sentence_too_many_words.number);
  EXPECT_FALSE(split_words_plain(text).has_value());
}

TEST(SplitWordsPlain, QuotesStayInTheWordsAndKeepTheirBlanks) {
  EXPECT_EQ(split_words_plain("CREATE TABLE \"a b\";").value(), (Words{"CREATE", "TABLE", "\"a b\";"}));
  EXPECT_EQ(split_words_plain("X DEFAULT 'a  b', Y 'it''s'").value(),
            (Words{"X", "DEFAULT", "'a  b',", "Y", "'it''s'"}));
  EXPECT_EQ(split_words_plain("A 'b c").value(), (Words{"A", "'b c"}));
}

int count_words(std::span<const std::string> words) { return static_cast<int>(words.size()); }

TEST(VerbArgsCall, GivesTheHandlerTheWordsOrMinusOne) {
  EXPECT_EQ(verb_args_call("A B 'C D'", count_words, false), 3);
  EXPECT_EQ(verb_args_call("A 'B", count_words, false), -1);
}

TEST(StripDashdashComment, CutsOutsideQuotesAndKeepsTheContinuation) {
  const struct {
    std::string line;
    bool cut;
    std::string result;
  } cases[] = {
      {"LIST X -- note", true, "LIST X "},
      {"LIST A-B -- note", false, "LIST A-B -- note"},
      {"LIST X -- note_", true, "LIST X _"},
      {"SELECT '--' -- c", true, "SELECT '--' "},
      {"SELECT '--x'", false, "SELECT '--x'"},
      {"LIST X -", false, "LIST X -"},
      {"--all", true, ""},
  };
  for (auto c : cases) {
    EXPECT_EQ(strip_dashdash_comment(c.line), c.cut) << c.result;
    EXPECT_EQ(c.line, c.result);
  }
}

TEST(SentenceBuild, TranslatesKnownGroupsAndLeavesOthers) {
  const std::string record = testing::voc({"V", "LIST", "Q", "P", "", "",
                                           "P\xFD%\xFD#\xFD"
                                           "N",
                                           "LPTR\xFD"
                                           "SAMPLE\xFD"
                                           "FROM\xFD"
                                           "NOPAGE"});
  const struct {
    std::string sentence;
    std::string result;
  } cases[] = {
      {"LIST F (P5)", "LIST F  LPTR SAMPLE 5"},
      {"LIST F (P,N)", "LIST F  LPTR NOPAGE"},
      {"LIST F (X)", "LIST F (X)"},
      {"LIST F ()", "LIST F ()"},
      {"LIST F (10-20)", "LIST F  FROM 10 SAMPLE 20"},
      {"LIST F (10-P20)", "LIST F (10-P20)"},
      {"LIST \"(P)\" (P)", "LIST \"(P)\"  LPTR"},
      {"LIST F (P  ", "LIST F  LPTR  "},
      {"LIST F (P) G (N)", "LIST F  LPTR G  NOPAGE"},
  };
  for (auto c : cases) {
    sentence_build(c.sentence, record);
    EXPECT_EQ(c.sentence, c.result);
  }
}

}  // namespace
}  // namespace kestrune
