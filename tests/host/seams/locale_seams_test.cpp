#include "host/seams/locale_seams.h"

#include <gtest/gtest.h>

#include "nls/session/hooks.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

std::uint32_t gate(int shift) { return (NLSflags >> shift) & 3u; }

std::uint32_t gate_seen = 0;

int compare_hook(HookText left, HookText right, int relation, int precision, int& result) {
  gate_seen = gate(hook_gate::compare);
  result = left.text < right.text && relation == static_cast<int>(Relation::less) && precision == 4;
  return 0;
}

int trim_hook(HookText text, std::string& result, int mode) {
  gate_seen = gate(hook_gate::trim);
  result = "<" + std::string(text.text) + ">";
  return mode;
}

int matches_hook(HookText, HookText, std::string& result, int, void* context) {
  *static_cast<int*>(context) = 1;
  result = "field";
  return 0;
}

// A locale whose hook module fills the compare, trim and matches slots.
class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    NLSon = NLSlcmode = 1;
    NLSflags = 0;
    NLSHKHookTable = HookTable{};
    NLSHKHookTable.compare = compare_hook;
    NLSHKHookTable.trim = trim_hook;
    NLSHKHookTable.matches = matches_hook;
    NLShook_present = 1u << static_cast<int>(HookSlot::compare) | 1u << static_cast<int>(HookSlot::trim) |
                      1u << static_cast<int>(HookSlot::matches);
    gate_seen = 0;
  }
  void TearDown() override {
    NLSon = NLSlcmode = 0;
    NLSflags = 0;
    NLShook_present = 0;
    NLSHKHookTable = HookTable{};
  }
  void open(int shift) { NLSflags |= 1u << shift; }
};

TEST_F(Hooks, AHookRunsOnlyThroughAnOpenGateAndMarksItRunning) {
  NlsLocaleCompare values;
  EXPECT_EQ(values.compare("a", "b", Relation::less, 4).status, -1) << "closed gate: not handled";
  open(hook_gate::compare);
  const LocaleCompare::Answer answer = values.compare("a", "b", Relation::less, 4);
  EXPECT_EQ(answer.status, 0);
  EXPECT_TRUE(answer.holds);
  EXPECT_EQ(gate_seen, 2u) << "the gate reads 2 while the hook runs";
  EXPECT_EQ(gate(hook_gate::compare), 1u) << "and the caller's 1 again afterwards";

  NlsTextLocale text;
  EXPECT_FALSE(text.call_hook(TextHook::trim, "x", 1)) << "the trim gate is still closed";
  EXPECT_FALSE(text.call_hook(TextHook::soundex, "x", 0)) << "no soundex hook";
  open(hook_gate::trim);
  const std::optional<HookAnswer> trimmed = text.call_hook(TextHook::trim, "x", 1);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->code, 1);
  EXPECT_EQ(trimmed->text, "<x>");
  EXPECT_EQ(gate_seen, 2u);
}

TEST_F(Hooks, NoHookRunsWithLocalesOff) {
  open(hook_gate::compare);
  NLSlcmode = 0;
  EXPECT_EQ(NlsLocaleCompare().compare("a", "b", Relation::less, 4).status, -1);
  EXPECT_EQ(gate_seen, 0u);
}

TEST_F(Hooks, ThePatternHookTellsWhetherTheStringMatched) {
  NlsPatternLocale patterns;
  EXPECT_FALSE(patterns.call_hook("abc", "3A", 1));
  open(hook_gate::matches);
  const std::optional<PatternHookAnswer> answer = patterns.call_hook("abc", "3A", 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_TRUE(answer->matched);
  EXPECT_EQ(answer->text, "field");
}

}  // namespace
}  // namespace kestrune
