// The euro settings, DESCRINFO, GETSQLNULL and the NLS check, over assembled code.

#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/process/settings.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "builtins/outcome_checks.h"
#include "interp/machine/opcodes.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "support/account_fixture.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

// The four euro settings, put back after each test.
class EuroSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {euroOn, termEuroOn, systemEuro, terminalEuro};
    euroOn = 1;
    termEuroOn = 1;
    systemEuro = 0xA4;
    terminalEuro = 0xD5;
  }
  void TearDown() override {
    euroOn = saved_[0];
    termEuroOn = saved_[1];
    systemEuro = saved_[2];
    terminalEuro = saved_[3];
  }
  std::array<int, 4> saved_{};
};

double return_code() { return ATvar[at::system_return_code].number(); }

TEST_F(EuroSettings, SetSystemEuroTakesDecimalOrHexAndRefusesTheNullByte) {
  const struct {
    VAR code;
    std::string result;
    int status;
    int system_euro;
  } cases[] = {
      {text("XA4"), "int 164", 0, 164}, {text("x80"), "int 0", -1, 164},   {integer(128), "int 0", -1, 164},
      {integer(384), "int 0", -1, 164}, {integer(200), "int 200", 0, 200}, {text(""), "int 0", -1, 164},
      {null_value(), "int 0", -1, 164}, {text("XZZ"), "int 0", -1, 164},
  };
  for (const auto& c : cases) {
    systemEuro = 164;
    const OpcodeOutcome r = run("setsystemeuro", {c.code});
    EXPECT_EQ(shown(r.outputs[0]), c.result) << shown(c.code);
    EXPECT_EQ(r.status_value, c.status) << shown(c.code);
    EXPECT_EQ(systemEuro, c.system_euro) << shown(c.code);
  }
}

TEST_F(EuroSettings, BadHexShowsItsMessageAndKeepsTheReturnCode) {
  ATvar[at::system_return_code].store_number(7);
  const OpcodeOutcome r = run("setsystemeuro", {text("XG1")});
  EXPECT_TRUE(printed(r, msg::euro_hex_bad)) << r.printed;
  EXPECT_EQ(r.status_value, -1);
  EXPECT_EQ(return_code(), 7);
}

TEST_F(EuroSettings, EuroOffRefusesEverySetting) {
  euroOn = 0;
  EXPECT_EQ(run("setsystemeuro", {integer(100)}).status_value, -1);
  EXPECT_EQ(return_code(), -1);
  EXPECT_EQ(systemEuro, 0xA4);
  EXPECT_EQ(result_of("setconverttermeuro", {text("0")}), "int 1");  // unchanged
  EXPECT_EQ(return_code(), -1);
  // The null value is refused only while euro support is on.
  EXPECT_FALSE(run("setconverttermeuro", {null_value()}).fatal);
}

TEST_F(EuroSettings, SetTermEuroNeedsConversionOn) {
  termEuroOn = 0;
  EXPECT_EQ(result_of("settermeuro", {integer(100)}), "int 0");
  EXPECT_EQ(terminalEuro, 0xD5);
  termEuroOn = 1;
  EXPECT_EQ(result_of("settermeuro", {integer(100)}), "int 100");
  EXPECT_EQ(terminalEuro, 100);
}

TEST_F(EuroSettings, SetConvertTermEuroReadsTheFirstCharacter) {
  EXPECT_EQ(result_of("setconverttermeuro", {text("0abc")}), "int 0");
  EXPECT_EQ(result_of("setconverttermeuro", {text("1xyz")}), "int 1");
  ATvar[at::system_return_code].store_number(5);
  const OpcodeOutcome empty = run("setconverttermeuro", {text("")});
  EXPECT_EQ(empty.status_value, -1);
  EXPECT_EQ(return_code(), -1);
  EXPECT_EQ(termEuroOn, 1);
  EXPECT_EQ(run("setconverttermeuro", {null_value()}).fatal, msg::value_has_no_text.number);
}

TEST_F(EuroSettings, GetFunctionsReportZeroOrMinusOne) {
  ATvar[at::system_return_code].store_number(5);
  EXPECT_EQ(result_of("getsystemeuro", {}), "int 164");
  EXPECT_EQ(return_code(), 0);
  EXPECT_EQ(result_of("gettermeuro", {}), "int 213");
  EXPECT_EQ(result_of("getconverttermeuro", {}), "int 1");
  termEuroOn = 0;
  EXPECT_EQ(result_of("getconverttermeuro", {}), "int 0");
  EXPECT_EQ(result_of("gettermeuro", {}), "int 0");
  EXPECT_EQ(return_code(), -1);
  EXPECT_EQ(result_of("getsystemeuro", {}), "int 164");  // euro support alone answers
  euroOn = 0;
  const OpcodeOutcome off = run("getsystemeuro", {});
  EXPECT_EQ(shown(off.outputs[0]), "int 0");
  EXPECT_EQ(off.status_value, -1);
}

TEST(Descrinfo, NamesTheKind) {
  const struct {
    VAR value;
    std::string kind;
  } cases[] = {{unassigned(), "int 0"},
               {integer(5), "int 1"},
               {real(2.5), "int 2"},
               {text("x"), "int 3"},
               {null_value(), "int 9"}};
  for (const auto& c : cases)
    EXPECT_EQ(result_of("descrinfo", {integer(1), c.value}), c.kind) << shown(c.value);
}

// A dimensioned array is 5, never the 4 of a file.
TEST(Descrinfo, ADimensionedArrayIsNoFile) {
  install_opcode_handlers();
  Assembler code;
  const CodeBuilder::Operand out = code.argument();
  const CodeBuilder::Operand array = code.local();
  code.emit("dim", {code.integer(3), code.integer(0), array});
  code.emit("descrinfo", {code.integer(1), array, out});
  code.emit("return", {});
  const ProgramRef program = code.load();
  ASSERT_TRUE(program);
  VAR kind;
  std::vector<VAR*> arguments{&kind};
  try {
    Layer layer(LayerKind::verb);
    (void)execute(program, 0, nullptr, arguments, true);
  } catch (const FatalUnwind&) {
    ADD_FAILURE();
  }
  EXPECT_EQ(shown(kind), "int 5");
}

TEST(Descrinfo, ReuseMarkAndBadKey) {
  std::vector<VAR> marked{integer(2), text("a")};
  marked[1].set_reuse(true);
  EXPECT_EQ(result_of("descrinfo", std::move(marked)), "int 1");
  EXPECT_EQ(result_of("descrinfo", {integer(2), text("a")}), "int -1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(result_of("descrinfo", {integer(3), text("a")}), "int -1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Wrong key value in function descinfo:\n");
}

TEST(SqlNull, GivesTheConfiguredByte) {
  EXPECT_EQ(result_of("getsqlnull", {}), "int 128");
  settings().null_byte = 0x81;
  EXPECT_EQ(result_of("getsqlnull", {}), "int 129");
  settings().null_byte = 0x80;
}

TEST(SqlNull, ConvEuroReplacesWholeElementsAndEveryByte) {
  std::string s =
      "\x80\xFE"
      "A\x80"
      "B";
  Z_conveuro_sqlnull(s, 0x80, 0xA4, 0, 0);
  EXPECT_EQ(s,
            "\xA4\xFE"
            "A\x80"
            "B");
  s = "\x80\xFE"
      "A\x80"
      "B";
  Z_conveuro_sqlnull(s, 0, 0, 0x80, 0xA4);
  EXPECT_EQ(s,
            "\xA4\xFE"
            "A\xA4"
            "B");
  s = "x\x80";
  Z_conveuro_sqlnull(s, 0x80, 0x80, 0x80, 0x80);  // equal pairs do nothing
  EXPECT_EQ(s, "x\x80");
}

TEST(Zeutf, IsFatalWithoutNls) {
  const int saved = NLSon;
  NLSon = 0;
  EXPECT_EQ(run("zeutf", {}, false, 0).fatal, msg::nls_required.number);
  NLSon = 1;
  EXPECT_FALSE(run("zeutf", {}, false, 0).fatal);
  NLSon = saved;
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

class LocaleFunctions : public testing::AccountTest {
 protected:
  void configure(ConfigRecord& config) override {
    config.nls_on = 1;
    config.nls_locale_mode = 1;
  }
};

// SETLOCALE gives the status of the change; GETLOCALE and LOCALEINFO give the text built, or the
// status when there is none.
TEST_F(LocaleFunctions, GiveTheirTextOrTheirStatus) {
  ASSERT_NE(NLSlcmode, 0);
  EXPECT_EQ(result_of("nlslcgetlocale", {integer(1)}), "str DEFAULT");
  EXPECT_EQ(result_of("nlslcsetlocale", {integer(1), text("DEFAULT")}), "int 0");
  EXPECT_EQ(result_of("nlslcsetlocale", {integer(1), text("NO.SUCH.LOCALE")}),
            "int " + std::to_string(lc_status::unknown_locale));
  EXPECT_EQ(result_of("nlslcsetlocale", {integer(9), null_value()}),
            "int " + std::to_string(lc_status::bad_selector));
  EXPECT_EQ(result_of("nlslcgetlocale", {integer(7)}), "int " + std::to_string(lc_status::bad_category));
  EXPECT_EQ(result_of("nlslclocaleinfo", {integer(7)}), "int " + std::to_string(lc_status::bad_category));
  const std::string info = result_of("nlslclocaleinfo", {integer(1)});
  EXPECT_EQ(info.rfind("str DEFAULT", 0), 0u) << info;
}

TEST(LocaleFunctionsWithLocalesOff, ReportThatLocalesAreOff) {
  const int saved = NLSlcmode;
  NLSlcmode = 0;
  EXPECT_EQ(result_of("nlslcgetlocale", {integer(1)}), "int " + std::to_string(lc_status::off));
  EXPECT_EQ(result_of("nlslcsetlocale", {integer(1), text("DEFAULT")}),
            "int " + std::to_string(lc_status::off));
  NLSlcmode = saved;
}

}  // namespace
}  // namespace kestrune::test
