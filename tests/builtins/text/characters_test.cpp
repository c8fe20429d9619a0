#include <gtest/gtest.h>

#include <string>

#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "nls/session/hooks.h"
#include "nls/session/session.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

std::string text_of(const char* opcode, std::vector<VAR> inputs, bool variant = false) {
  OpcodeOutcome out = run_opcode({opcode, std::move(inputs), variant});
  return std::string(out.outputs[0].string());
}

TEST(Characters, LettersCodesAndSums) {
  EXPECT_EQ(run_opcode({"alpha", {text("")}}).outputs[0].integer(), 0);
  EXPECT_EQ(run_opcode({"alpha", {text("abc")}}).outputs[0].integer(), 1);
  EXPECT_EQ(run_opcode({"alpha", {text("ab1")}}).outputs[0].integer(), 0);
  EXPECT_EQ(run_opcode({"alpha", {null_value()}}).outputs[0].type(), VarType::null);
  EXPECT_EQ(text_of("char", {integer(65)}), "A");
  EXPECT_EQ(text_of("char", {integer(321)}), "A");
  EXPECT_EQ(text_of("char", {integer(254)}), "\xFE");
  EXPECT_EQ(text_of("char", {integer(-1)}), "\xFF");
  EXPECT_EQ(run_opcode({"seqsum", {text("AB")}}).outputs[0].integer(), 131);
  EXPECT_EQ(run_opcode({"seqsum",
                        {text("A\xFE"
                              "B")}})
                .outputs[0]
                .integer(),
            131);
  EXPECT_EQ(run_opcode({"checksum", {text("")}}).outputs[0].integer(), 0);
  EXPECT_EQ(run_opcode({"checksum", {text("123456789")}}).outputs[0].integer(), 12739);
  EXPECT_EQ(run_opcode({"checksum", {integer(123456789)}}).outputs[0].integer(), 12739);
  EXPECT_EQ(text_of("downcase", {text("ABC def")}), "abc def");
}

TEST(Characters, AsciiAndEbcdicAreInverse) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string there = text_of("ebcdic", {text(all)});
  EXPECT_EQ(text_of("ascii", {text(there)}), all);
  EXPECT_EQ(text_of("ebcdic", {text("A")}), "\xC1");
  EXPECT_EQ(text_of("ebcdic", {text("[")}), "\x80");
  EXPECT_EQ(text_of("ascii", {text("\xF0\xC1")}), "0A");
  EXPECT_EQ(run_opcode({"ebcdic", {null_value()}}).fatal, msg::value_has_no_text.number);
  EXPECT_EQ(run_opcode({"ascii", {null_value()}}).outputs[0].type(), VarType::null);
}

TEST(Characters, BconvertRewritesByItsStateTable) {
  // ^ field (state), ] value (characters, then actions), } subvalue (one character's actions).
  auto table = [](std::string s) {
    for (char& c : s) {
      if (c == '^') c = '\xFE';
      if (c == ']') c = '\xFD';
      if (c == '}') c = '\xFC';
    }
    return s;
  };
  struct Case {
    const char* input;
    const char* table;
    const char* expected;
  } cases[] = {
      {"xaby", "ab]T1}T2", "x12y"},
      {"xazy", "a]C2^z]TZ", "xZy"},
      {"ab", "a]C2^z]TZ", "ab"},
      {"a1b2", "12]R0}R0", "ab"},
      {"a\xE9z", "\xFB]F", "az"},
      {"x(ab)y", "(]K)", "xy"},
      {"abc", "", "abc"},
      {"xazy", "a]C3^b]TB^z]TZ", "xZy"},  // C goes on to a state beyond the next
      {"xaby", "a]D1T!", "xab!y"},        // D and then the next action
      // D and K stop at the end of the text.
      {"ab", "a]D9", "ab"},
      {"a(b", "(]K)", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of("bconvert", {text(c.input), text(table(c.table))}), c.expected) << c.input;
  }
  // The output is not cut at 1023 bytes.
  std::string long_text(3000, 'q');
  EXPECT_EQ(text_of("bconvert", {text(long_text), text("")}), long_text);
  EXPECT_EQ(run_opcode({"bconvert", {text("a"), null_value()}}).outputs[0].type(), VarType::null);
}

// NLS and locales on for one test, with a hook module whose letter test answers as told.
int alpha_code = 0;
std::uint32_t alpha_gate_seen = 99;

int alpha_by_hook(HookText text, int& result) {
  alpha_gate_seen = (NLSflags >> hook_gate::alpha) & 3u;
  result = text.text == "\xC3\xA9t\xC3\xA9" ? 1 : 0;
  return alpha_code;
}

void init_alpha_module() { NLSHKHookTable.alphabetic = alpha_by_hook; }

void* alpha_lookup(STR name) {
  return name == "ih_init_ALPHAS" ? reinterpret_cast<void*>(init_alpha_module) : nullptr;
}

// A text locale that only notes the case gate that DOWNCASE left open for it.
class CaseGateWatcher final : public TextLocale {
 public:
  std::optional<HookAnswer> call_hook(TextHook slot, STR, int) override {
    if (slot == TextHook::case_change) seen = (NLSflags >> hook_gate::case_change) & 3u;
    return std::nullopt;
  }
  bool has_character_types() const override { return false; }
  bool change_case(std::string&, CaseDirection) const override { return false; }
  bool is_space(STR) const override { return false; }
  std::optional<STR> decimal_point() const override { return std::nullopt; }
  std::uint32_t seen = 99;
};

class LocalesOn : public ::testing::Test {
 protected:
  void SetUp() override {
    nls_was_ = NLSon;
    locales_were_ = NLSlcmode;
    NLSon = NLSlcmode = 1;
    settings().nls_on = true;
  }
  void TearDown() override {
    NLSon = nls_was_;
    NLSlcmode = locales_were_;
    settings().nls_on = false;
    set_function_lookup(nullptr);
    NLShook_present = 0;
    NLSHKHookTable = HookTable{};
  }

 private:
  int nls_was_ = 0;
  int locales_were_ = 0;
};

TEST_F(LocalesOn, AlphaAsksTheLocalesHookThroughItsGate) {
  set_function_lookup(alpha_lookup);
  ASSERT_EQ(NLShook_load("ALPHAS", "UTF8"), 0);
  alpha_code = 0;
  EXPECT_EQ(run_opcode({"alpha", {text("\xC3\xA9t\xC3\xA9")}}).outputs[0].integer(), 1);
  EXPECT_EQ(alpha_gate_seen, 2u);
  EXPECT_EQ((NLSflags >> hook_gate::alpha) & 3u, 0u);
  alpha_code = -1;  // the hook declines: letters are A to Z
  EXPECT_EQ(run_opcode({"alpha", {text("\xC3\xA9t\xC3\xA9")}}).outputs[0].integer(), 0);
  EXPECT_EQ(run_opcode({"alpha", {text("abc")}}).outputs[0].integer(), 1);
  alpha_code = 5;
  OpcodeOutcome failed = run_opcode({"alpha", {text("abc")}});
  EXPECT_EQ(failed.outputs[0].integer(), 0);
  EXPECT_NE(failed.printed.find("status 5"), std::string::npos) << failed.printed;
}

TEST_F(LocalesOn, DowncaseOpensTheCaseGateForTheLocale) {
  CaseGateWatcher watcher;
  TextLocale* was = text_locale();
  set_text_locale(&watcher);
  const std::string lowered = text_of("downcase", {text("ABC")});
  set_text_locale(was);
  EXPECT_EQ(lowered, "abc");
  EXPECT_EQ(watcher.seen, 1u);
  EXPECT_EQ((NLSflags >> hook_gate::case_change) & 3u, 0u);
}

}  // namespace
}  // namespace kestrune::test
