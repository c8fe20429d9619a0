#include <gtest/gtest.h>

#include "base/messages/layer.h"
#include "base/msg.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "support/assembler.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

std::string m(std::string_view readable) {
  std::string out;
  for (char c : readable)
    out += c == ']' ? '\xFD' : c == '^' ? '\xFE' : c == '\\' ? '\xFC' : c == '~' ? '\x80' : c;
  return out;
}

/// What one case expects of the output: its type, and its text or number.
struct Expected {
  VarType type;
  std::string text;
  double number = 0;
};

Expected str(std::string_view readable) { return {VarType::string, m(readable)}; }
Expected whole(int i) { return {VarType::integer, "", static_cast<double>(i)}; }
Expected floating(double d) { return {VarType::number, "", d}; }
Expected null() { return {VarType::null, ""}; }

struct Case {
  OpcodeCase run;
  Expected expected;
  std::vector<std::size_t> reused = {};  // the inputs whose reuse mark is set
};

void expect_outcome(const Case& c) {
  OpcodeCase run = c.run;
  for (std::size_t i : c.reused) run.inputs[i].set_reuse(true);
  const OpcodeOutcome out = run_opcode(run);
  const std::string where = c.run.opcode + (c.run.variant ? " (variant)" : "");
  ASSERT_FALSE(out.fatal) << where << " fatal " << *out.fatal << " " << out.printed;
  ASSERT_EQ(out.outputs.size(), 1u) << where;
  const VAR& r = out.outputs[0];
  EXPECT_EQ(r.type(), c.expected.type) << where;
  if (c.expected.type == VarType::string) {
    EXPECT_EQ(r.string(), c.expected.text) << where;
  } else if (c.expected.type == VarType::integer) {
    EXPECT_EQ(r.integer(), c.expected.number) << where;
  } else if (c.expected.type == VarType::number) {
    EXPECT_EQ(r.number(), c.expected.number) << where;
  }
}

TEST(ElementwiseOpcodes, ApplyTheirEnginesAndNullRules) {
  const Case cases[] = {
      {{"vec_add", {integer(2), integer(3)}}, whole(5)},
      {{"vec_add", {text(m("1]2")), integer(1)}}, str("2]2")},
      {{"vec_add", {text(m("1]2]3")), text("10")}}, str("11]2]3")},
      {{"vec_add", {text(m("1]2]3")), text("10")}}, str("11]12]13"), {1}},
      {{"vec_add", {integer(2147483647), integer(1)}}, floating(2147483648.0)},
      {{"vec_add", {null_value(), integer(1)}}, null()},
      {{"vec_sub", {text("5"), text(m("1]2"))}}, str("4]-2")},
      {{"vec_mul", {text(m("2]3")), text("4")}}, str("8]12"), {1}},
      {{"vec_div", {text(m("6]4")), text("2")}}, str("3]4")},
      {{"vec_div", {integer(1), integer(4)}}, floating(0.25)},
      {{"vec_mod", {text(m("7]8")), text("3")}}, str("1]2"), {1}},
      {{"vec_mod", {null_value(), text("3")}}, null()},
      {{"vec_eq", {text(m("a]b")), text("a")}}, str("1]0")},
      {{"vec_eq", {text(m("a]b")), text("b")}}, str("0]1"), {1}},
      {{"vec_ne", {text(m("a]b")), text("b")}}, str("1]0"), {1}},
      {{"vec_lt", {text(m("9]10")), text("10")}}, str("1]0"), {1}},
      {{"vec_le", {text(m("9]10")), text("10")}}, str("1]1"), {1}},
      {{"vec_gt", {text(m("9]10")), text("9")}}, str("0]1"), {1}},
      {{"vec_ge", {text(m("9]10")), text("10")}}, str("0]1"), {1}},
      {{"vec_eq", {text("a"), null_value()}}, null()},
      {{"vec_and", {text(m("1]~]0")), text(m("1]0]~"))}}, str("1]0]0")},
      {{"vec_or", {text(m("0]~]0")), text(m("1]0]~"))}}, str("1]~]~")},
      {{"vec_cat", {text(m("1\\2]3")), text(m("p]q"))}}, str("1p\\2]3q")},
      {{"vec_splice", {text(m("a]b")), text("-"), text(m("1]2"))}}, str("a-1]b-2")},
      {{"vec_splice", {text(m("a]b")), null_value(), text(m("1]2"))}}, null()},
      {{"vec_if", {text(m("1]0]1")), text("t"), text(m("e1]e2]e3"))}}, str("t]e2]t"), {1}},
      {{"vec_if", {text("1"), text("t"), null_value()}}, null()},
      {{"vec_count", {text(m("abab]b")), text("b")}}, str("2]1")},
      {{"vec_count", {null_value(), text("b")}}, null()},
      {{"vec_field", {text(m("a.b.c]x.y")), text("."), integer(2), integer(1)}}, str("b]y")},
      {{"vec_fmt", {text(m("ab]c")), text("3R")}}, str(" ab]  c")},
      {{"vec_fmtdp", {text(m("ab]c")), text("3L"), null_value()}}, str("ab ]c  ")},
      {{"vec_iconv", {text(m("1.5]2")), text("MD2")}}, str("150]200")},
      {{"vec_oconv", {text(m("150]200")), text("MD2")}}, str("1.50]2.00")},
      {{"vec_oconv", {null_value(), text("MD2")}}, null()},
      {{"vec_index", {text(m("abcb]x")), text("b"), integer(2)}}, str("4]0")},
      {{"vec_index", {null_value(), text("b"), integer(1)}}, whole(0)},
      {{"vec_len", {text(m("ab]~"))}}, str("2]0")},
      {{"vec_len", {text(m("ab]~"))}, true}, str("2]~")},
      {{"vec_len", {null_value()}}, whole(0)},
      {{"vec_len", {null_value()}, true}, str("~")},
      {{"vec_lendp", {text(m("ab]c")), text("")}}, str("2]1")},
      {{"vec_lendp", {null_value(), text("")}}, whole(0)},
      {{"vec_not", {text(m("0]5]"))}}, str("1]0]1")},
      {{"vec_not", {null_value()}}, null()},
      {{"vec_num", {text(m("12]x"))}}, str("1]0")},
      {{"vec_num", {null_value()}}, whole(0)},
      {{"vec_seq", {text(m("A]a"))}}, str("65]97")},
      {{"vec_char", {text(m("65]321"))}}, str("A]A")},
      {{"vec_unichar", {text(m("65]66"))}}, str("A]B")},
      {{"vec_uniseq", {text(m("A]B"))}}, str("65]66")},
      {{"vec_space", {text(m("2]0"))}}, str("  ]")},
      {{"vec_str", {text(m("ab]c")), integer(2)}}, str("abab]cc")},
      {{"vec_sbstr", {text(m("abcdef]xy")), integer(2), integer(3)}}, str("bcd]y")},
      {{"vec_sbstr", {text(m("abcd]abcd")), integer(0), integer(3)}}, str("abc]abc")},
      {{"vec_sbstr", {text(m("abcd]abcd")), text("0"), text("3")}, true}, str("ab]ab")},
      {{"vec_sbstr", {text(m("abcd")), null_value(), text("3")}, true}, null()},
      {{"vec_trim", {text(m(" a  b ]c "))}}, str("a b]c")},
      // The three-operand form: the mode's first letter in either case; a mode that is none of
      // B, L and T leaves the array as it is.
      {{"vec_trim", {text(m("xxaxx]xb")), text("x"), text("l")}, true}, str("axx]b")},
      {{"vec_trim", {text(m("xxaxx]xb")), text("x"), text("Trailing")}, true}, str("xxa]xb")},
      {{"vec_trim", {text(m("xxaxx]xb")), text("x"), text("b")}, true}, str("a]b")},
      {{"vec_trim", {text(m("xxaxx]xb")), text("x"), text("q")}, true}, str("xxaxx]xb")},
      {{"vec_trim", {null_value(), text("x"), text("B")}, true}, null()},
      {{"vec_trimf", {text(m(" a ]b"))}}, str("a ]b")},
      {{"vec_trimb", {text(m(" a ]b"))}}, str(" a]b")},
      {{"vec_abs", {text("-5")}}, whole(5)},
      {{"vec_abs", {text(m("-5]6"))}}, str("5]6")},
      {{"vec_abs", {real(-1.5)}}, floating(1.5)},
      {{"vec_abs", {text("")}}, whole(0)},
      {{"vec_abs", {integer(-2147483647 - 1)}}, floating(2147483648.0)},
      {{"vec_neg", {integer(-2147483647 - 1)}}, floating(2147483648.0)},
      {{"vec_neg", {integer(7)}}, whole(-7)},
      {{"vec_neg", {text("2.5")}}, floating(-2.5)},
      {{"vec_neg", {text(m("1]-2"))}}, str("-1]2")},
      {{"vec_neg", {null_value()}}, null()},
      {{"vec_cast", {text(m("12345]abc]")), integer(0), integer(9), text("D")}}, str("12345]~]")},
      {{"vec_cast", {text("20485"), integer(9), integer(2), text("")}}, str("31 JAN 2024")},
      {{"vec_cast", {null_value(), integer(0), integer(9), text("D")}}, null()},
  };
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(expect_outcome(c));
}

TEST(ElementwiseOpcodes, ConversionsSetStatus) {
  OpcodeOutcome out = run_opcode({"vec_oconv", {text(m("x]12")), text("MD2")}});
  EXPECT_EQ(out.status_value, 0);
  out = run_opcode({"vec_oconv", {text(m("12]x")), text("MD2")}});
  EXPECT_EQ(out.status_value, 1);
  out = run_opcode({"vec_iconv", {null_value(), text("MD2")}});
  EXPECT_EQ(out.status_value, 1);
}

TEST(ElementwiseOpcodes, NullWhereATextIsRequiredIsFatal) {
  const OpcodeCase cases[] = {
      {"vec_count", {text("a"), null_value()}},
      {"vec_field", {text("a"), null_value(), integer(1), integer(1)}},
      {"vec_field", {text("a"), text("."), null_value(), integer(1)}},
      {"vec_fmt", {text("a"), null_value()}},
      {"vec_oconv", {text("a"), null_value()}},
      {"vec_index", {text("a"), text("a"), null_value()}},
      {"vec_space", {null_value()}},
      {"vec_space", {text(m("1]~"))}},
      {"vec_str", {null_value(), integer(1)}},
      {"vec_str", {text("a"), null_value()}},
      {"vec_sbstr", {text("a"), null_value(), integer(1)}},
      {"vec_cast", {text("1"), null_value(), integer(9), text("D")}},
      {"vec_neg", {unassigned()}},
      {"vec_abs", {unassigned()}},
  };
  for (const OpcodeCase& c : cases) EXPECT_EQ(run_opcode(c).fatal, msg::value_has_no_text.number) << c.opcode;
}

TEST(ElementwiseOpcodes, WarnOfNonNumericElements) {
  const OpcodeOutcome out = run_opcode({"vec_add", {text(m("abc]1")), text(m("1]1"))}});
  EXPECT_EQ(out.outputs[0].string(), m("1]2"));
  EXPECT_NE(out.printed.find("not a number"), std::string::npos) << out.printed;
}

TEST(ElementwiseOpcodes, NeverChangeTheirInputs) {
  const OpcodeOutcome out = run_opcode({"vec_trim", {text(m(" a ]b "))}});
  EXPECT_EQ(out.inputs[0].string(), m(" a ]b "));
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

// A handler whose output is one of its own inputs reads the input whole before it stores.
TEST(ElementwiseOpcodes, AnOutputThatIsAlsoAnInputIsReadFirst) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  const struct {
    const char* opcode;
    int extra;   // constant inputs after the variable: "1", or none
    bool twice;  // the variable is also the second input
    const char* expected;
  } cases[] = {
      {"vec_add", 1, false, "2]2"},   {"vec_mod", 1, false, "0]0"},   {"vec_cat", 0, true, "11]22"},
      {"vec_eq", 0, true, "1]1"},     {"vec_neg", 0, false, "-1]-2"}, {"vec_len", 0, false, "1]1"},
      {"vec_count", 1, false, "1]0"}, {"vec_str", 1, false, "1]2"},   {"vec_trim", 0, false, "1]2"},
  };
  for (const auto& c : cases) {
    Assembler code;
    const CodeBuilder::Operand x = code.argument();
    std::vector<CodeBuilder::Operand> operands{x};
    if (c.twice) operands.push_back(x);
    for (int k = 0; k < c.extra; ++k) operands.push_back(code.text("1"));
    operands.push_back(x);
    code.op(c.opcode);
    for (const CodeBuilder::Operand& o : operands) code.operand(o);
    code.emit("return", {});
    const ProgramRef program = code.load();
    ASSERT_TRUE(program) << c.opcode;
    VAR value = text(m("1]2"));
    std::vector<VAR*> arguments{&value};
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, nullptr, arguments, true);
    EXPECT_EQ(value.string(), m(c.expected)) << c.opcode;
  }
}

}  // namespace
}  // namespace kestrune::test
