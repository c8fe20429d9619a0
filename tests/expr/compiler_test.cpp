#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/values/at_variables.h"
#include "builtins/report_totals.h"
#include "expr/compiler.h"
#include "expr/item.h"
#include "interp/code/itype.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "support/opcode_runner.h"

namespace kestrune::expr {
namespace {

std::string fields(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty() || &p != parts.begin()) out.push_back('\xFE');
    out += p;
  }
  return out;
}

class MapDictionary final : public Dictionary {
 public:
  std::map<std::string, std::string> items;
  std::optional<std::string> item(STR name) override {
    auto it = items.find(std::string(name));
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
};

MapDictionary orders() {
  MapDictionary d;
  d.items["QTY"] = fields({"D", "1"});
  d.items["PRICE"] = fields({"D", "2"});
  d.items["BAL"] = fields({"D", "3"});
  d.items["NAME"] = fields({"D", "4"});
  d.items["CUST"] = fields({"D", "5"});
  d.items["CODE"] = fields({"D", "0"});
  d.items["AMOUNT"] = fields({"I", "QTY * PRICE"});
  d.items["LOOP1"] = fields({"I", "LOOP2 + 1"});
  d.items["LOOP2"] = fields({"I", "LOOP1 + 1"});
  return d;
}

/// The opcodes of the table that `names` lists and the table lacks, written out.
std::string missing(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) {
    if (!find_opcode(name)) out += std::string(out.empty() ? "" : ", ") + name;
  }
  return out;
}

/// The compiled item of `text`; a mistake fails the test with its description.
std::string item_for(const std::string& text, Dictionary& d, Mode mode = Mode::value) {
  try {
    return compile_expression_item(text, d, mode);
  } catch (const CompileError& e) {
    ADD_FAILURE() << describe(e);
    return {};
  }
}

CompileError error_of(const std::string& text) {
  MapDictionary d = orders();
  try {
    compile(text, d, Mode::value);
  } catch (const CompileError& e) {
    return e;
  }
  ADD_FAILURE() << text << " compiled";
  return {};
}

TEST(Compiler, MistakesAreShownWithTheirPlace) {
  struct Case {
    const char* text;
    std::size_t position;
    const char* item;
  } cases[] = {
      {"QTY * ", 6, ""}, {"QTY + NOSUCH", 6, ""},       {"NOSUCHFN(QTY)", 0, ""},
      {"'abc", 0, ""},   {"IF BAL > 0 THEN 1", 17, ""}, {"QTY ? 2", 4, ""},
      {"(QTY", 4, ""},   {"LOOP1", 0, "LOOP2"},         {"1 < 2 < 3", 6, ""},
  };
  for (const Case& c : cases) {
    CompileError e = error_of(c.text);
    EXPECT_EQ(e.position, c.position) << c.text << ": " << e.message;
    EXPECT_EQ(e.item, c.item) << c.text;
    EXPECT_FALSE(e.message.empty());
  }
  std::string shown = describe(error_of("QTY + NOSUCH"));
  EXPECT_NE(shown.find("QTY + NOSUCH\n      ^"), std::string::npos) << shown;
  EXPECT_NE(shown.find("NOSUCH"), std::string::npos);
}

// Reading and compiling recurse on the nesting: past the deepest an expression may go it is a
// mistake, not the end of the stack.
TEST(Compiler, ExpressionsThatNestTooDeeplyAreMistakes) {
  MapDictionary d = orders();
  const std::string deep = "the expression nests too deeply";
  std::string sum = "1", long_sum = "1";
  for (int i = 0; i < 900; ++i) sum += "+1";
  for (int i = 0; i < 1000; ++i) long_sum += "+1";
  const std::string cases[] = {
      std::string(1882, '-') + "1",  // found by the fuzzer
      std::string(300, '(') + "1" + std::string(300, ')'),
      "NOT " + std::string(300, '-') + "QTY",
      long_sum,
  };
  for (const std::string& text : cases) EXPECT_EQ(error_of(text).message, deep) << text.substr(0, 20);
  EXPECT_EQ(item_for(std::string(200, '-') + "1", d).substr(0, 1), "I");
  EXPECT_EQ(item_for(std::string(200, '(') + "1" + std::string(200, ')'), d).substr(0, 1), "I");
  EXPECT_EQ(item_for(sum, d).substr(0, 1), "I");
}

// Each '<' may open marks or compare; runs of them that nest without closing are decided once
// for each '<', not again at every level (which took time that doubled with each one).
TEST(Compiler, RunsOfLessThanAreReadInLinearTime) {
  MapDictionary d = orders();
  std::string chained = "QTY", unclosed = "NAME", nested = "NAME", parenthesised = "NAME";
  for (int i = 0; i < 200; ++i) {
    chained += " < QTY";
    unclosed += "<QTY";
    nested += "<QTY";
    parenthesised += "<(QTY";
  }
  nested += "<1" + std::string(200, '>') + ">";
  EXPECT_EQ(error_of(chained).position, 10u);
  EXPECT_EQ(error_of(unclosed).position, 8u);
  EXPECT_FALSE(error_of(parenthesised).message.empty());
  // Found by the fuzzer: '<', '(' and '-' mixed.
  EXPECT_FALSE(
      error_of("f<-QT<(CffCf<-QT<(Cf<Q<(T<Cf<-QT<(Cf<Q<(T<g<-QT<(CfCf<-QT<(Cf<Q<(T<(Cf(CfCFMTSDQT<(CffCf<-"
               "QT<(Cf<Q<(T<Cf<-QT<(Cf<Q<(T<g<-QT<(CfCf<-QT<(Cf<Q<(T<(Cf(CfCFMTSDPTPTQ<C(f<(Q")
          .message.empty());
  EXPECT_EQ(item_for(nested, d).substr(0, 1), "I");
  // What the marks read as is unchanged: marks inside marks, and marks beside a comparison.
  EXPECT_EQ(item_for("NAME<QTY<1>, 2> < PRICE<1>", d).substr(0, 1), "I");
  EXPECT_EQ(error_of("NAME<1> < 2 < 3").position, 12u);
}

TEST(Compiler, TheSameExpressionGivesTheSameItem) {
  MapDictionary d = orders();
  const char* texts[] = {"QTY * PRICE : '*'", "CODE : NAME<1,2>", "-(QTY + 1) * (PRICE - 2) / 4"};
  for (const char* text : texts) {
    std::string once = item_for(text, d);
    std::string again = item_for(text, d);
    EXPECT_EQ(once, again) << text;
    EXPECT_EQ(once.substr(0, 1), "I");
  }
}

TEST(Compiler, NamesAndLiteralsBecomeOperands) {
  MapDictionary d = orders();
  CompiledExpression c = compile("CODE", d, Mode::value);
  EXPECT_TRUE(c.code.empty());
  EXPECT_EQ(c.result.kind, Operand::Kind::at_variable);
  EXPECT_EQ(c.result.index, at::id);
  c = compile("'abc'", d, Mode::value);
  ASSERT_EQ(c.result.kind, Operand::Kind::constant);
  EXPECT_EQ(c.constants[static_cast<std::size_t>(c.result.index)].string(), "abc");
  // An I-descriptor named in an expression is compiled into it.
  CompiledExpression direct = compile("QTY * PRICE", d, Mode::value);
  CompiledExpression named = compile("AMOUNT", d, Mode::value);
  EXPECT_EQ(direct.code.size(), named.code.size());
  // Equal constants are one.
  c = compile("1 : 1 : 1", d, Mode::value);
  EXPECT_EQ(c.constants.size(), 1u);
}

}  // namespace
}  // namespace kestrune::expr

namespace kestrune::expr {
namespace {

/// The value of `text` compiled as an item and run for the record `record` with id `id`.
std::string value_for(const std::string& text, const std::string& record, const std::string& id = "7") {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  MapDictionary d = orders();
  std::string item = item_for(text, d);
  try {
    Layer layer(LayerKind::verb);
    ProgramRef code = loaditype(item);
    if (!code) {
      ADD_FAILURE() << text << " does not load";
      return {};
    }
    std::string value = EvalItype(code, record, id, 0);
    unloadprog(code);
    return value;
  } catch (const FatalUnwind& e) {
    ADD_FAILURE() << text << " ended with fatal error " << e.status;
    return {};
  }
}

TEST(CompiledItems, ExpressionsGiveTheirValueForARecord) {
  const std::string fm = "\xFE";
  const std::string vm = "\xFD";
  // QTY, PRICE, BAL, NAME, CUST
  const std::string record = "2" + vm + "3" + fm + "10" + vm + "5" + fm + "4" + fm + "ALBERT" + fm + "C1";
  EXPECT_EQ(value_for("QTY * PRICE", record), "20" + vm + "15");
  EXPECT_EQ(value_for("AMOUNT : '!'", record), "20" + vm + "15!");
  EXPECT_EQ(value_for("CODE : '-' : NAME<1,1>", record, "K9"), "K9-ALBERT");
  EXPECT_EQ(value_for("-QTY<1,2> + 1", record), "-2");
}

TEST(CompiledItems, TheFunctionsOfOtherHandlersGiveTheirValue) {
  const std::string fm = "\xFE";
  const std::string vm = "\xFD";
  const std::string record = "2" + vm + "3" + fm + "10" + vm + "5" + fm + "4" + fm + "ALBERT" + fm + "C1";
  if (std::string m = missing({"sum"}); !m.empty()) GTEST_SKIP() << "not in this build: " << m;
  EXPECT_EQ(value_for("SUM(QTY * PRICE)", record), "35");
  if (std::string m = missing({"gt", "not", "eq", "mid"}); !m.empty())
    GTEST_SKIP() << "not in this build: " << m;
  EXPECT_EQ(value_for("IF BAL > 0 THEN NAME[1,3] : '*' ELSE ''", record), "ALB*");
  std::string in_debt = "1" + fm + "1" + fm + "-4" + fm + "ALBERT";
  EXPECT_EQ(value_for("IF BAL > 0 THEN NAME[1,3] : '*' ELSE ''", in_debt), "");
}

}  // namespace
}  // namespace kestrune::expr

namespace kestrune::expr {
namespace {

TEST(CompiledItems, ItypeRunsACompiledItemForTheCurrentRecord) {
  MapDictionary d = orders();
  std::string item = item_for("QTY : '-' : PRICE", d);
  ATvar[at::record].store_string(
      std::string("4\xFE"
                  "9"));
  test::OpcodeOutcome out = test::run_opcode({"itype", {test::text(item)}});
  ASSERT_FALSE(out.fatal);
  EXPECT_EQ(out.outputs[0].string(), "4-9");
}

TEST(CompiledItems, TheCurrentRecordCanBeEvaluatedAgainAndIsPutBack) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  MapDictionary d = orders();
  Layer layer(LayerKind::verb);
  ProgramRef code = loaditype(item_for("QTY : '-' : PRICE", d));
  ASSERT_TRUE(code);
  // The record given is @RECORD's own text, short and long.
  for (const std::string& record : {std::string("4\xFE"
                                                "9"),
                                    std::string(30, '4') + "\xFE" + "9"}) {
    ATvar[at::record].store_string(record);
    EXPECT_EQ(EvalItype(code, ATvar[at::record].string(), "1"), record.substr(0, record.find('\xFE')) + "-9");
    EXPECT_EQ(ATvar[at::record].string(), record);
  }
  // Records one after another, then the caller's unassigned @RECORD again.
  ATvar[at::record].release();
  EXPECT_EQ(EvalItype(code, std::string(40, '1') + "\xFE" + "2", "1"), std::string(40, '1') + "-2");
  EXPECT_EQ(EvalItype(code,
                      "3\xFE"
                      "5",
                      "1"),
            "3-5");
  EXPECT_EQ(ATvar[at::record].type(), VarType::unassigned);
  unloadprog(code);
}

TEST(CompiledItems, TotalRecordsADetailLineAndGivesTheBreakTotal) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  MapDictionary d = orders();
  std::string item = item_for("TOTAL(QTY)", d);
  // Field 16 counts the accumulators.
  std::size_t at = 0;
  for (int i = 1; i < 16; ++i) at = item.find('\xFE', at) + 1;
  EXPECT_EQ(item.substr(at, item.find('\xFE', at) - at),
            "\xFD"
            "1");
  std::vector<std::vector<double>> table{{0.0, 41.0, 99.0}};
  total_accumulators = &table;
  Layer layer(LayerKind::verb);
  ProgramRef code = loaditype(item);
  ASSERT_TRUE(code);
  EXPECT_EQ(EvalItype(code,
                      std::string("2\xFD"
                                  "3"),
                      "1", 1),
            std::string("2\xFD"
                        "3"));
  EXPECT_EQ(table[0][0], 5.0);
  EXPECT_EQ(EvalItype(code, "7", "1", 2), "41");
  EXPECT_EQ(EvalItype(code, "7", "1", 3), "99");
  EXPECT_EQ(table[0][0], 5.0);
  unloadprog(code);
  total_accumulators = nullptr;
}

}  // namespace
}  // namespace kestrune::expr
