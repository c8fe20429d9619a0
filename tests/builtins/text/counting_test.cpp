#include <gtest/gtest.h>

#include "base/msg.h"
#include "nls/session/hooks.h"
#include "nls/session/session.h"
#include "sort/sort.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

TEST(Counting, CountAndDcountCountOccurrences) {
  struct Case {
    const char* opcode;
    const char* s;
    const char* t;
    bool overlapping;
    int expected;
  } cases[] = {
      {"count", "aaa", "aa", false, 1}, {"count", "aaa", "aa", true, 2},    {"count", "abc", "", false, 3},
      {"dcount", "", ",", false, 0},    {"dcount", "a,b,c", ",", false, 3}, {"dcount", "abc", "", false, 4},
      {"dcount", "aaa", "aa", true, 3},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out = run_opcode({c.opcode, {text(c.s), text(c.t)}, c.overlapping});
    EXPECT_EQ(out.outputs[0].integer(), c.expected) << c.opcode << " " << c.s << " " << c.t;
  }
  EXPECT_EQ(run_opcode({"dcount", {null_value(), text(",")}}).outputs[0].type(), VarType::null);
  EXPECT_EQ(run_opcode({"count", {text("a"), null_value()}}).fatal, msg::value_has_no_text.number);
}

TEST(Counting, ConvertAndEreplaceRewriteTexts) {
  EXPECT_EQ(run_opcode({"convert", {text("ab"), text("x"), text("abcab")}}).outputs[0].string(), "xcx");
  EXPECT_EQ(run_opcode({"convert", {text("aa"), text("xy"), text("aba")}}).outputs[0].string(), "xbx");
  EXPECT_EQ(run_opcode({"convert", {null_value(), text("x"), text("a")}}).fatal,
            msg::value_has_no_text.number);
  struct Case {
    const char* s;
    const char* o;
    const char* w;
    int k, j;
    bool variant;
    const char* expected;
  } cases[] = {
      {"aXbXcX", "X", "-", 2, 2, false, "aXb-c-"},
      {"aXbXcX", "X", "-", 0, 1, false, "a-b-c-"},
      {"aXbXcX", "X", "-", 1, 0, false, "a-bXcX"},
      {"abc", "", "-", 0, 1, true, "abc"},
      {"abc", "", "-", 0, 1, false, "-abc"},
      {"aaaa", "aa", "b", 0, 1, false, "bb"},
      {"", "a", "b", 0, 1, false, ""},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out =
        run_opcode({"ereplace", {text(c.s), text(c.o), text(c.w), integer(c.k), integer(c.j)}, c.variant});
    EXPECT_EQ(out.outputs[0].string(), c.expected) << c.s << " " << c.o << " " << c.k << " " << c.j;
  }
}

TEST(Counting, ConcatenationJoinsTextsAndPropagatesNull) {
  EXPECT_EQ(run_opcode({"concat", {text("ab"), integer(12)}}).outputs[0].string(), "ab12");
  EXPECT_EQ(run_opcode({"concat", {text("ab"), null_value()}}).outputs[0].type(), VarType::null);
  EXPECT_EQ(run_opcode({"concat", {real(1.5), text("x")}}).outputs[0].string(), "1.5x");
}

TEST(Counting, CompareOrdersAsTheSortDoes) {
  struct Case {
    const char* a;
    const char* b;
    const char* j;
    int expected;
  } cases[] = {
      {"a", "b", "L", -1}, {"10", "9", "L", -1}, {"10", "9", "R", 1},
      {"ab", "a", "", 1},  {"a", "a", "R", 0},   {"-5", "3", "R", -1},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out = run_opcode({"compare", {text(c.a), text(c.b), text(c.j)}});
    EXPECT_EQ(out.outputs[0].integer(), c.expected) << c.a << " " << c.b << " " << c.j;
    EXPECT_TRUE(out.printed.empty());
  }
  OpcodeOutcome odd = run_opcode({"compare", {text("10"), text("9"), text("x")}});
  EXPECT_EQ(odd.outputs[0].integer(), -1);
  EXPECT_FALSE(odd.printed.empty());
  EXPECT_EQ(run_opcode({"compare", {null_value(), text("9"), text("L")}}).outputs[0].type(), VarType::null);
}

// A sort hook that declines every comparison and notes the compare gate it saw.
class GateWatcher final : public SortLocaleHook {
 public:
  bool armed() const override { return true; }
  SortHookAnswer compare(STR, STR) override {
    seen = (NLSflags >> hook_gate::compare) & 3u;
    return {};
  }
  std::uint32_t seen = 99;
};

TEST(Counting, CompareOpensTheLocaleCompareGateOnlyForItsCall) {
  GateWatcher watcher;
  set_sort_locale_hook(&watcher);
  const int nls_was = NLSon, locales_were = NLSlcmode;
  NLSon = NLSlcmode = 1;
  OpcodeOutcome on = run_opcode({"compare", {text("a"), text("b"), text("L")}});
  const std::uint32_t seen_with_locales = watcher.seen;
  const std::uint32_t after = (NLSflags >> hook_gate::compare) & 3u;
  NLSlcmode = 0;
  run_opcode({"compare", {text("a"), text("b"), text("L")}});
  NLSon = nls_was;
  NLSlcmode = locales_were;
  set_sort_locale_hook(nullptr);
  EXPECT_EQ(on.outputs[0].integer(), -1);
  EXPECT_EQ(seen_with_locales, 1u);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(watcher.seen, 0u);
}

}  // namespace
}  // namespace kestrune::test
