#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/at_variables.h"
#include "expr/compiler.h"
#include "expr/item.h"
#include "interp/program.h"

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

TEST(Compiler, TheSameExpressionGivesTheSameItem) {
  MapDictionary d = orders();
  const char* texts[] = {"SUM(QTY * PRICE)", "IF BAL > 0 THEN NAME[1,3] : '*' ELSE ''",
                         "TRANS(CUSTOMERS, CUST, 1, 'X')"};
  for (const char* text : texts) {
    std::string once = compile_expression_item(text, d, Mode::value);
    std::string again = compile_expression_item(text, d, Mode::value);
    EXPECT_EQ(once, again) << text;
    EXPECT_EQ(once[0], 'I');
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
  c = compile("1 + 1 + 1", d, Mode::value);
  EXPECT_EQ(c.constants.size(), 1u);
}

}  // namespace
}  // namespace kestrune::expr

namespace kestrune::expr {
namespace {

/// The value of `text` compiled as an item and run for the record `record` with id `id`.
VAR value_for(const std::string& text, const std::string& record, const std::string& id = "7") {
  MapDictionary d = orders();
  std::string item = compile_expression_item(text, d, Mode::value);
  ProgramRef code = loaditype(item);
  if (!code) {
    ADD_FAILURE() << text << " does not load";
    return VAR();
  }
  ATvar[at::record].store_string(record);
  ATvar[at::id].store_string(id);
  EXPECT_EQ(execute(code, 0, nullptr, {}, false), 0) << text;
  unloadprog(code);
  return ATvar[*find_at_variable("@ANS")];
}

TEST(CompiledItems, ExpressionsGiveTheirValueForARecord) {
  const std::string fm = "\xFE";
  const std::string vm = "\xFD";
  // QTY, PRICE, BAL, NAME, CUST
  const std::string record = "2" + vm + "3" + fm + "10" + vm + "5" + fm + "4" + fm + "ALBERT" + fm + "C1";
  EXPECT_EQ(value_for("SUM(QTY * PRICE)", record).string(), "35");
  EXPECT_EQ(value_for("IF BAL > 0 THEN NAME[1,3] : '*' ELSE ''", record).string(), "ALB*");
  std::string in_debt = "1" + fm + "1" + fm + "-4" + fm + "ALBERT";
  EXPECT_EQ(value_for("IF BAL > 0 THEN NAME[1,3] : '*' ELSE ''", in_debt).string(), "");
  EXPECT_EQ(value_for("CODE : '-' : NAME<1,1>", record, "K9").string(), "K9-ALBERT");
}

}  // namespace
}  // namespace kestrune::expr
