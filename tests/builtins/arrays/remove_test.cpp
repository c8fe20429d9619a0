#include <gtest/gtest.h>

#include "builtins/outcome_checks.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

// One walk over a variable: each step is an opcode that reads or moves its remove pointer.
class Walk {
 public:
  explicit Walk(VAR value) : array_(std::move(value)) {
    static const bool installed = (install_opcode_handlers(), true);
    (void)installed;
  }
  // REMOVE or REVREMOVE: "element/code".
  std::string step(STR opcode, bool variant = false) {
    VAR code, element;
    run({&array_, &code, &element}, opcode, variant);
    return shown(element) + "/" + shown(code);
  }
  void set(int position) {
    VAR p = integer(position);
    run({&p, &array_}, "setrem", false);
  }
  std::string get() {
    VAR out;
    run({&array_, &out}, "getrem", false);
    return shown(out);
  }
  VAR& array() { return array_; }

 private:
  static void run(std::vector<VAR*> variables, STR opcode, bool variant) {
    Assembler code;
    std::vector<CodeBuilder::Operand> operands;
    for (std::size_t i = 0; i < variables.size(); ++i) operands.push_back(code.argument());
    code.op(*find_opcode(opcode), variant);
    for (const CodeBuilder::Operand& o : operands) code.operand(o);
    code.emit("stop", {});
    (void)execute(code.load("WALK"), 0, nullptr, variables, true);
  }
  VAR array_;
};

TEST(RemovePointer, WalksForwardAndBack) {
  Walk walk(text("K\xFDL\xFEM"));
  EXPECT_EQ(walk.step("remove"), "str K/int 3");
  EXPECT_EQ(walk.step("remove"), "str L/int 2");
  EXPECT_EQ(walk.step("remove"), "str M/int 0");
  EXPECT_EQ(walk.step("remove"), "str /int 0");
  EXPECT_EQ(walk.step("remove"), "str /int 0");
  EXPECT_EQ(walk.get(), "int 6");
  EXPECT_EQ(walk.step("revremove"), "str M/int 2");
  EXPECT_EQ(walk.step("revremove"), "str L/int 3");
  EXPECT_EQ(walk.step("revremove"), "str K/int 0");
  EXPECT_EQ(walk.step("revremove"), "str /int 0");
  walk.set(99);
  EXPECT_EQ(walk.get(), "int 5");
  walk.set(-3);
  EXPECT_EQ(walk.step("remove"), "str K/int 3");
  walk.array().store_string(
      "A\xFE"
      "B");  // a new value starts a new walk
  EXPECT_EQ(walk.step("remove"), "str A/int 2");
}

TEST(RemovePointer, ElementsAndDelimiters) {
  Walk marks(
      text("\xFE"
           "A\xF9"
           "B\xFB\x80"));
  EXPECT_EQ(marks.step("remove"), "str /int 2");
  EXPECT_EQ(marks.step("remove"), "str A/int 7");
  EXPECT_EQ(marks.step("remove"), "str B/int 5");
  EXPECT_EQ(marks.step("remove"), "null/int 0");
  Walk data(
      text("A\xF9"
           "B\xFB"
           "C"));
  EXPECT_EQ(data.step("remove", true),
            "str A\xF9"
            "B/int 5");
  Walk number(integer(125));
  EXPECT_EQ(number.step("remove"), "str 125/int 0");
  EXPECT_EQ(shown(number.array()), "str 125");
  Walk null(null_value());
  EXPECT_EQ(null.step("remove"), "null/int 0");
  EXPECT_EQ(null.get(), "int 0");
}

}  // namespace
}  // namespace kestrune::test
