#include <gtest/gtest.h>

#include "base/process/settings.h"
#include "builtins/outcome_checks.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

TEST(Substrings, LeftRightMid) {
  const OpCase cases[] = {
      {"left", {text("ABCDE"), integer(-1)}, "str ABCDE", true},
      {"left", {text("ABCDE"), integer(-2)}, "str ABCD", true},
      {"left", {text("ABCDE"), integer(-6)}, "str ", true},
      {"left", {text("ABCDE"), integer(-1)}, "str "},
      {"left", {text("ABCDE"), integer(9)}, "str ABCDE"},
      {"left", {null_value(), integer(2)}, "null"},
      {"right", {text("ABCDE"), integer(2)}, "str DE"},
      {"right", {text("ABCDE"), integer(0)}, "str "},
      {"right", {integer(12345), integer(3)}, "str 345"},
      {"mid", {text("ABCDE"), integer(0), integer(2)}, "str AB"},
      {"mid", {text("ABCDE"), integer(0), integer(2)}, "str AB", true},
      {"mid", {text("ABCDE"), integer(-2), integer(5)}, "str DE", true},
      {"mid", {text("ABCDE"), integer(2), integer(-2)}, "str BCD", true},
      {"mid", {text("ABCDE"), integer(2), integer(-1)}, "str BCDE", true},
      {"mid", {text("ABCDE"), integer(4), integer(-3)}, "str ", true},
      {"mid", {text("ABCDE"), integer(-6), integer(2)}, "str ", true},
      {"mid", {text("ABCDE"), integer(6), integer(1)}, "str "},
      {"mid", {text("ABCDE"), integer(2), integer(-1)}, "str "},
      {"mid", {text("ABCDE"), integer(2), null_value()}, "fatal 40022"},
      {"space", {integer(3)}, "str    "},
      {"space", {integer(-3)}, "str "},
      {"str", {text("ab"), integer(3)}, "str ababab"},
      {"str", {text("ab"), integer(0)}, "str "},
      {"str", {null_value(), integer(2)}, "fatal 40022"},
      {"len", {null_value()}, "int 0"},
      {"len", {real(1.5)}, "int 3"},
      {"lendp", {text("abc"), text("")}, "int 3"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
}

TEST(Substrings, CharactersUnderNationalLanguageSupport) {
  settings().nls_on = true;
  const std::string word = "a\xC3\xA9\xE2\x82\xAC";  // a, e acute, euro sign
  const OpCase cases[] = {
      {"len", {VAR::of_string(word)}, "int 3"},
      {"len", {VAR::of_string(word)}, "int 6", true},
      {"left", {VAR::of_string(word), integer(-2)}, "str a\xC3\xA9", true},
      {"right", {VAR::of_string(word), integer(1)}, "str \xE2\x82\xAC"},
      {"mid", {VAR::of_string(word), integer(2), integer(1)}, "str \xC3\xA9"},
      {"mid", {VAR::of_string(word), integer(1), integer(-2)}, "str a\xC3\xA9", true},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  const OpcodeOutcome r = run_opcode(
      OpcodeCase{"mid_store", {VAR::of_string(word), integer(2), integer(1), text("xy")}, false, 0, false});
  settings().nls_on = false;
  EXPECT_EQ(shown(r.inputs[0]), "str ax\xE2\x82\xAC");
}

// An assignment into part of a string: the target after the statement.
std::string assigned(const char* opcode, VAR target, std::vector<VAR> numbers, VAR source,
                     bool variant = false) {
  std::vector<VAR> inputs{std::move(target)};
  for (VAR& n : numbers) inputs.push_back(std::move(n));
  inputs.push_back(std::move(source));
  const OpcodeOutcome r = run_opcode(OpcodeCase{opcode, std::move(inputs), variant, 0, false});
  return r.fatal ? "fatal " + std::to_string(*r.fatal) : shown(r.inputs[0]);
}

TEST(Substrings, AssignmentIntoPartOfAString) {
  EXPECT_EQ(assigned("mid_store", text("ABCDE"), {integer(2), integer(2)}, text("X")), "str AX DE");
  EXPECT_EQ(assigned("mid_store", text("ABCDE"), {integer(2), integer(2)}, text("XYZ")), "str AXYDE");
  EXPECT_EQ(assigned("mid_store", text("ABCDE"), {integer(9), integer(2)}, text("X")), "str ABCDE");
  EXPECT_EQ(assigned("mid_store", text("ABC"), {integer(6), integer(0)}, text("X"), true), "str ABC  X");
  EXPECT_EQ(assigned("mid_store", text("ABC"), {integer(-1), integer(0)}, text("X"), true), "str ABCX");
  EXPECT_EQ(assigned("mid_store", text("ABCDE"), {integer(2), integer(2)}, text("XYZ"), true), "str AXYZDE");
  EXPECT_EQ(assigned("mid_store", text("ABCDE"), {integer(2), integer(-2)}, text("X"), true), "str AXE");
  EXPECT_EQ(assigned("mid_store", text("AB"), {integer(-4), integer(1)}, text("X"), true), "str X AB");
  EXPECT_EQ(assigned("mid_store", integer(12345), {integer(1), integer(1)}, text("9")), "str 92345");
  EXPECT_EQ(assigned("mid_store", null_value(), {integer(1), integer(1)}, text("9")), "null");
  EXPECT_EQ(assigned("mid_store", text("AB"), {integer(1), integer(1)}, null_value()), "null");
  EXPECT_EQ(assigned("mid_istore", text("ABCDE"), {integer(2), integer(-1)}, text("X")), "str ABCDE");
  EXPECT_EQ(assigned("mid_istore", text("ABCDE"), {integer(9), integer(1)}, text("X")), "str ABCDEX");
  EXPECT_EQ(assigned("mid_istore", text("ABCDE"), {integer(2), integer(3)}, text("X")), "str AXE");
  EXPECT_EQ(assigned("right_store", text("ABCDE"), {integer(2)}, text("X")), "str ABCX ");
  EXPECT_EQ(assigned("right_store", text("ABC"), {integer(5)}, text("WXYZ")), "str WXY");
  EXPECT_EQ(assigned("right_store", text("ABC"), {integer(0)}, text("W")), "str ABC");
}

TEST(Substrings, ConcatenationOfMany) {
  const auto cat = [](std::vector<VAR> operands) {
    return run_opcode(OpcodeCase{"multi_cat", std::move(operands), false, 1, true});
  };
  OpcodeOutcome r = cat({text("a"), integer(12), real(1.5), unassigned(), text("z")});
  EXPECT_EQ(shown(r.outputs[0]), "str a121.5z");
  EXPECT_TRUE(printed(r, msg::not_numeric) || !r.printed.empty());
  r = cat({unassigned(), null_value(), text("x")});
  EXPECT_EQ(shown(r.outputs[0]), "null");
  EXPECT_EQ(r.printed, "");  // no warning once a null is seen
  EXPECT_EQ(shown(cat({}).outputs[0]), "str ");
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

// Runs X = <list> with X itself among the operands, as X = X : Y : X.
std::string concatenated_into_first(VAR x, VAR y) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  Assembler code;
  const CodeBuilder::Operand a = code.argument();
  const CodeBuilder::Operand b = code.argument();
  code.emit_list("multi_cat", {a, b, a}, {a});
  code.emit("stop", {});
  VAR* arguments[] = {&x, &y};
  (void)execute(code.load("CAT"), 0, nullptr, arguments, true);
  return shown(x);
}

TEST(Substrings, ConcatenationIntoItsOwnFirstOperand) {
  EXPECT_EQ(concatenated_into_first(text("ab"), text("-")), "str ab-ab");
  EXPECT_EQ(concatenated_into_first(integer(7), text("-")), "str 7-7");
  EXPECT_EQ(concatenated_into_first(text(""), integer(1)), "str 1");
}

}  // namespace
}  // namespace kestrune::test
