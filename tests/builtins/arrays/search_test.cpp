#include <gtest/gtest.h>

#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

const std::string FM = "\xFE", VM = "\xFD", SM = "\xFC";

TEST(Search, IndexCountsOccurrences) {
  const OpCase cases[] = {
      {"index", {text("AAA"), text("AA"), integer(2)}, "int 0"},
      {"index", {text("AAA"), text("AA"), integer(2)}, "int 2", true},
      {"index", {text("ABC"), text(""), integer(5)}, "int 1"},
      {"index", {text("ABCB"), text("B"), integer(2)}, "int 4"},
      {"index", {null_value(), text("B"), integer(1)}, "int 0"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
}

TEST(Search, FindGivesTheNumbersOfAnElement) {
  OpcodeOutcome r = run("finds", {text("B"), text("A" + VM + "B"), integer(0)}, false, 3);
  EXPECT_EQ(r.cond_flag, 1);
  EXPECT_EQ(shown(r.outputs[0]) + shown(r.outputs[1]) + shown(r.outputs[2]), "int 1int 2int 1");
  r = run("findstv", {text("B"), text("A" + VM + "XBX"), integer(1)}, false, 2);
  EXPECT_EQ(r.cond_flag, 1);
  EXPECT_EQ(shown(r.outputs[0]) + shown(r.outputs[1]), "int 1int 2");
  r = run("find", {text("B"), text("A" + FM + "C" + FM + "B"), integer(1)});
  EXPECT_EQ(shown(r.outputs[0]), "int 3");
  r = run("findst", {text("C"), text("A" + FM + "XCX" + FM + "C"), integer(2)});
  EXPECT_EQ(shown(r.outputs[0]), "int 3");
  r = run("findsts", {text("Q"), text("A" + FM + "B" + VM + "X" + SM + "AQ"), integer(0)}, false, 3);
  EXPECT_EQ(shown(r.outputs[0]) + shown(r.outputs[1]) + shown(r.outputs[2]), "int 2int 2int 2");
  // Not found, or null: the outputs keep what they held.
  for (VAR value : {text("Q"), null_value()}) {
    r = run("findv", {value, text("A" + VM + "B"), integer(1)}, false, 2);
    EXPECT_EQ(r.cond_flag, 0);
    EXPECT_EQ(shown(r.outputs[0]), "unassigned");
  }
  r = run("find", {text("B"), text("B"), integer(-1)});
  EXPECT_EQ(r.cond_flag, 0);
}

TEST(Search, LocateFindsThePlaceInOrder) {
  const std::string klm = "K" + FM + "L" + FM + "N";
  const struct {
    std::string value;
    std::string array;
    int f, v, s;
    const char* order;
    int position;
    bool found;
    const char* opcode = "locate";
    bool variant = false;
  } cases[] = {
      {"M", klm, 1, 0, 0, "AL", 3, false},
      {"P", klm, 1, 0, 0, "AL", 4, false},
      {"L", klm, 1, 0, 0, "AL", 2, true},
      {"M", "N" + FM + "L" + FM + "K", 1, 0, 0, "DL", 2, false},
      {"10", "9" + FM + "100", 1, 0, 0, "AL", 1, false},
      {"10", "9" + FM + "100", 1, 0, 0, "AR", 2, false},
      {"10", "9" + FM + "100", 1, 0, 0, "AR", 2, false, "plocate"},
      {"X", "A" + FM + "B" + FM + "C", 5, 1, 0, "", 1, false},
      {"", "", 0, 0, 0, "", 1, true},
      {"B", "X" + FM + "A" + VM + "B", 2, 1, 0, "", 2, true},
      {"B", "X" + FM + "A" + VM + "B", 2, 0, 0, "", 3, false},
      // The variant normalises the numbers: a value number below 1 takes the subvalue number.
      {"B", "A" + VM + "B", 1, 0, 1, "", 2, true, "locate", true},
  };
  for (const auto& c : cases) {
    const OpcodeOutcome r =
        run(c.opcode, {text(c.value), text(c.array), integer(c.f), integer(c.v), integer(c.s), text(c.order)},
            c.variant);
    EXPECT_EQ(shown(r.outputs[0]), "int " + std::to_string(c.position)) << c.value << " " << c.order;
    EXPECT_EQ(r.cond_flag, c.found ? 1 : 0) << c.value << " " << c.order;
  }
  const OpcodeOutcome r =
      run("locate", {null_value(), text("A"), integer(1), integer(0), integer(0), text("AL")});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_EQ(run("locate", {text("A"), text("A"), null_value(), integer(0), integer(0), text("")}).fatal,
            40022);
}

TEST(Search, Patterns) {
  const OpCase cases[] = {
      {"match", {text("AB12"), text("2A2N")}, "int 1"},
      {"match", {text("AB12"), text("3A")}, "int 0"},
      {"match", {null_value(), text("3A")}, "null"},
      {"matchfield", {text("AA123BBB"), text("0A0N0A"), integer(2)}, "str 123"},
      {"matchfield", {null_value(), text("0A"), integer(1)}, "str "},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
}

}  // namespace
}  // namespace kestrune::test

#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

// A dimensioned array of `n` elements and its element 0, as texts joined by "|".
std::string elements(const VAR& matrix) {
  std::string text;
  for (const VAR& e : matrix.array()->elements) text += (text.empty() ? "" : "|") + shown(e);
  return text;
}

// Runs one instruction over the given variables, in order.
void run_over(STR opcode, std::vector<VAR*> variables) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  Assembler code;
  std::vector<CodeBuilder::Operand> operands;
  for (std::size_t i = 0; i < variables.size(); ++i) operands.push_back(code.argument());
  code.op(*find_opcode(opcode), false);
  for (const CodeBuilder::Operand& o : operands) code.operand(o);
  code.emit("stop", {});
  (void)execute(code.load("MATRIX"), 0, nullptr, variables, true);
}

TEST(Matrices, ParseFillsTheElementsAndKeepsTheRest) {
  VAR t = text("A,B,"), d = text(","), first = integer(0), last = integer(0), m;
  m.store_array(5, 1);
  run_over("matparse", {&t, &d, &first, &last, &m});
  EXPECT_EQ(elements(m), "str |str A|str B|str |str |str ");
  EXPECT_EQ(inmat_count, 2);

  VAR small;
  small.store_array(1, 1);
  run_over("matparse", {&t, &d, &first, &last, &small});
  EXPECT_EQ(elements(small), "str B,|str A");
  EXPECT_EQ(inmat_count, 0);

  VAR runs = text("AB,,C"), many = text(",;");
  run_over("matparse", {&runs, &many, &first, &last, &m});
  EXPECT_EQ(elements(m), "str |str AB|str ,,|str C|str |str ");
  // Data and delimiter runs alternate: an empty data run stands where two different delimiters
  // meet or the text begins with one.
  VAR mixed = text(",A,;;B");
  run_over("matparse", {&mixed, &many, &first, &last, &m});
  EXPECT_EQ(elements(m), "str ;;B|str |str ,|str A|str ,|str ");
  EXPECT_EQ(inmat_count, 0);
  VAR seven;
  seven.store_array(7, 1);
  run_over("matparse", {&mixed, &many, &first, &last, &seven});
  EXPECT_EQ(elements(seven), "str |str |str ,|str A|str ,|str |str ;;|str B");
  EXPECT_EQ(inmat_count, 7);

  VAR marks = text(std::string("\x80\xFE"
                               "X")),
      fm = text("\xFE");
  run_over("matparse", {&marks, &fm, &first, &last, &m});
  EXPECT_EQ(elements(m), "str |null|str X|str |str |str ");
}

TEST(Matrices, BuildJoinsTheElements) {
  VAR m;
  m.store_array(4, 1);
  std::vector<VAR>& e = m.array()->elements;
  e[1].store_string("A");
  e[2].store_integer(7);
  e[3].store_string("");
  VAR first = integer(0), last = integer(4), d = text(","), out;
  run_over("matbuild", {&m, &first, &last, &d, &out});
  EXPECT_EQ(shown(out), "str A,7");
  EXPECT_EQ(shown(e[2]), "str 7");  // a number in the range becomes a string
  e[0].store_string("Z");
  last.store_integer(0);
  run_over("matbuild", {&m, &first, &last, &d, &out});
  EXPECT_EQ(shown(out), "str A,7,,,Z");
}

}  // namespace
}  // namespace kestrune::test
