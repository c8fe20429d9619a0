#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(run_opcode({"ebcdic", {null_value()}}).fatal, 40022);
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

}  // namespace
}  // namespace kestrune::test
