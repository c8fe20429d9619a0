#include <gtest/gtest.h>

#include <cmath>

#include "base/msg.h"
#include "base/process/settings.h"
#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

struct Case {
  const char* opcode;
  std::vector<VAR> inputs;
  std::string expected;
  bool variant = false;
};

void check(const Case& c) {
  EXPECT_EQ(result_of(c.opcode, c.inputs, c.variant), c.expected)
      << c.opcode << "(" << (c.inputs.empty() ? std::string() : shown(c.inputs[0])) << ", "
      << (c.inputs.size() > 1 ? shown(c.inputs[1]) : std::string()) << ")";
}

// Exact arithmetic with 20 digits for the length of a test.
class ExactDigits {
 public:
  explicit ExactDigits(int digits) : saved_(settings().exact_digits) { settings().exact_digits = digits; }
  ~ExactDigits() { settings().exact_digits = saved_; }

 private:
  int saved_;
};

TEST(Arithmetic, IntegersStayIntegersUntilTheyOverflow) {
  const Case cases[] = {
      {"add", {integer(2147483647), integer(1)}, "float 2147483648"},
      {"sub", {integer(-2147483647 - 1), integer(1)}, "float -2147483649"},
      {"sub", {integer(-1), integer(2147483647)}, "int -2147483648"},
      {"add", {integer(999999999), integer(1)}, "int 1000000000"},
      {"add", {text(" 12 "), text("")}, "int 12"},
      {"add", {text("1.5"), integer(1)}, "float 2.5"},
      {"mul", {integer(32767), integer(32767)}, "int 1073676289"},
      {"mul", {integer(32768), integer(2)}, "float 65536"},
      {"mul", {integer(-5), integer(3)}, "float -15"},
      {"div", {integer(6), integer(3)}, "float 2"},
      {"negate", {integer(-2147483647 - 1)}, "float 2147483648"},
      {"abs", {integer(-2147483647 - 1)}, "float 2147483648"},
      {"negate", {integer(5)}, "int -5"},
      {"abs", {real(-2.5)}, "float 2.5"},
      {"abs", {null_value()}, "null"},
      {"real", {integer(3)}, "float 3"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Arithmetic, NullAndWrongOperands) {
  // A null left operand ends the handler before the right one is read: no warning for it.
  OpcodeOutcome r = run("add", {null_value(), unassigned()});
  EXPECT_EQ(shown(r.outputs[0]), "null");
  EXPECT_EQ(r.printed, "");
  r = run("add", {integer(1), null_value()});
  EXPECT_EQ(shown(r.outputs[0]), "null");

  r = run("add", {text("12abc"), integer(1)});
  EXPECT_EQ(shown(r.outputs[0]), "int 1");
  EXPECT_TRUE(printed(r, msg::non_numeric_operand)) << r.printed;

  r = run("mul", {unassigned(), integer(4)});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_TRUE(printed(r, msg::unassigned_in_number)) << r.printed;

  r = run("div", {integer(1), integer(0)});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_TRUE(printed(r, msg::division_by_zero));
}

TEST(Arithmetic, ExactTextsCarryLongNumbers) {
  const ExactDigits exact(20);
  const Case cases[] = {
      {"add", {text("123456789012345678"), integer(1)}, "str 123456789012345679"},
      {"sub", {text("123456789012345678"), text("123456789012345679")}, "str -1"},
      {"mul", {integer(32768), integer(2)}, "str 65536"},
      {"mul", {integer(-5), integer(3)}, "str -15"},
      {"negate", {text("+1234567890123456")}, "str -1234567890123456"},
      {"abs", {text("-1234567890123456")}, "str 1234567890123456"},
      {"mod", {text("-123456789012345678"), integer(10)}, "str -8"},
      // The remainder of MODP takes the divisor's sign on the exact path too.
      {"modp", {text("-123456789012345678"), integer(10)}, "str 2"},
      {"modp", {text("123456789012345678"), integer(-10)}, "str -2"},
      {"add", {real(1.5), integer(1)}, "float 2.5"},
  };
  for (const Case& c : cases) check(c);
  // NEGATE makes a new text; its operand is left as it was.
  const OpcodeOutcome r = run("negate", {text("-123456789012345678")});
  EXPECT_EQ(shown(r.outputs[0]), "str 123456789012345678");
  EXPECT_EQ(shown(r.inputs[0]), "str -123456789012345678");
}

// A whole float of 15 or 16 digits is exact in a double and keeps every digit as exact text; a
// zero divisor gives REM and MODP their dividend, and MOD its warning, on the exact path too.
TEST(Arithmetic, ExactPathKeepsWholeFloatsAndZeroDivisors) {
  const ExactDigits exact(20);
  const Case cases[] = {
      {"add", {real(1234567890123456.0), integer(1)}, "str 1234567890123457"},
      {"sub", {real(999999999999999.0), integer(-1)}, "str 1000000000000000"},
      {"add", {real(123456789012345.0), integer(1)}, "str 123456789012346"},
      {"rem", {text("123456789012345678"), integer(0)}, "str 123456789012345678"},
      {"modp", {text("123456789012345678"), integer(0)}, "str 123456789012345678"},
      {"modp", {integer(0), text("123456789012345678")}, "float 0"},
      {"mod", {text("123456789012345678"), integer(0)}, "int 0"},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(run("rem", {text("123456789012345678"), integer(0)}).printed, "");
  EXPECT_EQ(run("modp", {text("123456789012345678"), integer(0)}).printed, "");
  EXPECT_TRUE(printed(run("mod", {text("123456789012345678"), integer(0)}), msg::division_by_zero));
}

TEST(Arithmetic, Truncation) {
  const Case cases[] = {
      {"int", {real(-2.7)}, "int -2"},
      {"int", {real(2.9999999999999996)}, "int 3"},
      {"int", {real(1e10)}, "float 10000000000"},
      {"int", {text("7")}, "int 7"},
      {"int", {real(0.0)}, "int 0"},
      {"fix", {real(2.0 / 3)}, "str 0.6667"},
      {"fix2", {real(2.678), integer(2), integer(0)}, "str 2.68"},
      {"fix2", {real(2.678), integer(2), integer(1)}, "str 2.67"},
      {"fix2", {real(1.23456), integer(0), integer(0)}, "str 1.2346"},
      {"fix2", {null_value(), integer(2), integer(0)}, "null"},
      {"fix2", {real(1.5), null_value(), integer(0)}, "fatal 40022"},
      {"fflt", {real(1.5)}, "str 1.5"},
      {"fflt", {real(1e20)}, "str 1E+20"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Arithmetic, Remainders) {
  const Case cases[] = {
      {"mod", {integer(-7), integer(2)}, "float -1"},
      {"modp", {integer(-7), integer(2)}, "float 1"},
      {"modp", {integer(-1), integer(3)}, "float 2"},
      {"rem", {integer(7), integer(0)}, "float 7"},
      {"modp", {integer(7), integer(0)}, "float 7"},
      {"mod", {real(0.3), real(0.1)}, "int 0"},
      // Whole operands are never taken as nearly whole, even at the PRECISION setting.
      {"mod", {integer(99999), integer(100000)}, "float 99999", true},
      {"mod", {integer(99999), integer(100000)}, "float 99999"},
      // A MODP remainder just below a whole number is that number; reaching the divisor it is 0.
      {"modp", {real(2.99999999999999), integer(5)}, "int 3"},
      {"modp", {real(4.99999999999999), integer(5)}, "int 0"},
      {"modp", {real(-7.5), integer(2)}, "float 0.5"},
      {"quotient", {integer(7), integer(2)}, "float 3"},
      {"quotient", {integer(-7), integer(2)}, "float -3"},
  };
  for (const Case& c : cases) check(c);
  const OpcodeOutcome r = run("mod", {integer(7), integer(0)});
  EXPECT_EQ(shown(r.outputs[0]), "int 0");
  EXPECT_TRUE(printed(r, msg::division_by_zero));
  EXPECT_EQ(run("rem", {integer(7), integer(0)}).printed, "");
}

TEST(Arithmetic, Powers) {
  const Case cases[] = {
      {"power", {integer(0), integer(0)}, "float 1"},
      {"power", {integer(2), integer(10)}, "float 1024"},
      {"power", {integer(10), integer(400)}, "float 0"},
  };
  for (const Case& c : cases) check(c);
  OpcodeOutcome r = run("power", {integer(-8), real(0.5)});
  EXPECT_EQ(r.outputs[0].number(), std::sqrt(8.0));
  EXPECT_TRUE(printed(r, msg::power_negative_base));
  r = run("power", {integer(10), integer(400)});
  EXPECT_TRUE(printed(r, msg::maths_range_error));
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

// An open file, as far as a handler can tell: a handle of the file type.
class FileStandIn final : public VarHandle {
 public:
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override { return self; }
};

TEST(Arithmetic, AFileIsTheWrongKindOfOperand) {
  VAR file;
  file.store_handle(VarType::file, std::make_shared<FileStandIn>());
  for (const char* op : {"add", "mul", "div", "mod", "bitand", "sadd"}) {
    EXPECT_EQ(run(op, {integer(1), file}).fatal, msg::value_has_no_text.number) << op;
  }
  EXPECT_EQ(run("not", {file}).fatal, msg::value_has_no_text.number);
  EXPECT_EQ(run("upcase", {file}).fatal, msg::value_has_no_text.number);
}

}  // namespace
}  // namespace kestrune::test
