#include <gtest/gtest.h>

#include <string>

#include "base/msg.h"
#include "base/process/settings.h"
#include "builtins/marks.h"
#include "conv/hooks.h"
#include "conv/settings.h"
#include "nls/session/hooks.h"
#include "nls/session/session.h"
#include "support/opcode_runner.h"

namespace kestrune::test {
namespace {

TEST(Folding, FoldBreaksAtSpacesWithinTheWidth) {
  struct Case {
    const char* text;
    int width;
    const char* expected;
  } cases[] = {
      {"the quick brown fox", 10, "the quick^brown fox"},
      {"abcdefghij", 4, "abcd^efgh^ij"},
      {"ab cd", 1, "a^b^c^d"},
      {"ab cd", 0, ""},
      {"", 5, ""},
      {"   ", 1, ""},
      {"   ", 2, "  "},
      {" abc", 3, " ab^c"},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out = run_opcode({"fold", {text(c.text), integer(c.width)}});
    EXPECT_EQ(out.outputs[0].string(), marks(c.expected)) << '"' << c.text << "\" at " << c.width;
  }
  EXPECT_EQ(run_opcode({"fold", {null_value(), integer(3)}}).outputs[0].type(), VarType::null);
  EXPECT_EQ(run_opcode({"fold", {text("a"), null_value()}}).fatal, msg::value_has_no_text.number);
  // Without national language support FOLDDP folds by bytes whatever the map.
  EXPECT_EQ(run_opcode({"folddp", {text("abcdefghij"), integer(4), text("NONE")}}).outputs[0].string(),
            marks("abcd^efgh^ij"));
}

TEST(Folding, FmtChoosesBetweenConversionAndFormat) {
  struct Case {
    VAR value;
    const char* format;
    bool variant;
    const char* expected;
    int status;
  } cases[] = {
      {integer(20485), "D4/", false, "01/31/2024", 0},
      {text("abcdefgh"), "5L", false, "abcde", 0},
      {text("ab"), "5L", false, "ab   ", 0},
      {text("abcdefgh"), "M5L", false,
       "abcde\xFB"
       "fgh  ",
       0},
      {integer(123456), "MD2", true, "1234.56", 0},
      {integer(1234), "R2", false, "1234.00", 0},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out = run_opcode({"format", {c.value, text(c.format)}, c.variant});
    EXPECT_EQ(out.outputs[0].string(), c.expected) << c.format;
    EXPECT_EQ(out.status_value, c.status) << c.format;
  }
  OpcodeOutcome null_fmt = run_opcode({"format", {null_value(), text("5L")}});
  EXPECT_EQ(null_fmt.outputs[0].type(), VarType::null);
  EXPECT_EQ(null_fmt.status_value, 1);
  EXPECT_EQ(run_opcode({"format", {text("a"), null_value()}}).fatal, msg::value_has_no_text.number);
  // FMTDP never cuts.
  EXPECT_EQ(
      run_opcode({"formatdp", {text("abcdefgh"), text("5L"), text("")}}).outputs[0].string().substr(0, 5),
      "abcde");
  EXPECT_NE(run_opcode({"formatdp", {text("abcdefgh"), text("5L"), text("")}}).outputs[0].string(), "abcde");
  // ULTIXFORMAT takes an empty value under a numeric format as bad data.
  OpcodeOutcome ultix = run_opcode({"ultixformat", {text(""), text("R2")}});
  EXPECT_EQ(ultix.status_value, 1);
  EXPECT_EQ(ultix.outputs[0].string(), "");
}

TEST(Folding, DtxWritesHexadecimalPaddedToTheWidth) {
  struct Case {
    VAR value;
    int width;
    const char* expected;
    int status;
  } cases[] = {
      {integer(255), 0, "FF", 0},   {integer(255), 4, "00FF", 0},   {integer(-1), 0, "FFFFFFFF", 0},
      {text("12.5"), 0, "12.5", 1}, {text("12.5"), 6, "0012.5", 1},
  };
  for (const Case& c : cases) {
    OpcodeOutcome out = run_opcode({"dtx", {c.value, integer(c.width)}});
    EXPECT_EQ(out.outputs[0].string(), c.expected);
    EXPECT_EQ(out.status_value, c.status);
  }
  EXPECT_EQ(run_opcode({"dtx", {null_value(), integer(2)}}).outputs[0].type(), VarType::null);
}

}  // namespace
}  // namespace kestrune::test

namespace kestrune::test {
namespace {

class NationalLanguage {
 public:
  NationalLanguage() { settings().nls_on = true; }
  ~NationalLanguage() { settings().nls_on = false; }
};

TEST(Folding, FmtCutsCharactersNotBytesUnderNationalLanguageSupport) {
  NationalLanguage on;
  // Seven two-byte characters; a cut at 5 bytes would split the third.
  std::string accented;
  for (int i = 0; i < 7; ++i) accented += "\xC3\xA9";
  OpcodeOutcome out = run_opcode({"format", {text(accented), text("5L")}});
  STR result = out.outputs[0].string();
  EXPECT_EQ(result, accented.substr(0, 10));
  // FOLD counts characters too.
  EXPECT_EQ(run_opcode({"fold", {text(accented), integer(3)}}).outputs[0].string(),
            accented.substr(0, 6) + "\xFE" + accented.substr(0, 6) + "\xFE" + accented.substr(0, 2));
  EXPECT_EQ(run_opcode({"fold", {text(" abc"), integer(3)}}).outputs[0].string(),
            "\xFE"
            "abc");
}

// A locale format hook that notes the format gate it was called under and declines.
class FormatGateWatcher final : public LocaleConversionHook {
 public:
  ConversionHookAnswer format(STR, STR) override {
    seen = (NLSflags >> hook_gate::format) & 3u;
    return {};
  }
  ConversionHookAnswer oconv(STR, STR) override { return {}; }
  ConversionHookAnswer iconv(STR, STR) override { return {}; }
  std::uint32_t seen = 99;
};

TEST(Folding, FmtAndFmtdpOpenTheFormatGateForTheLocale) {
  FormatGateWatcher watcher;
  LocaleConversionHook* was = conversion_settings().locale_hook;
  conversion_settings().locale_hook = &watcher;
  const int nls_was = NLSon, locales_were = NLSlcmode;
  NLSon = NLSlcmode = 1;
  const std::string fmt = std::string(run_opcode({"format", {text("ab"), text("4L")}}).outputs[0].string());
  const std::uint32_t fmt_gate = watcher.seen;
  const std::string fmtdp =
      std::string(run_opcode({"formatdp", {text("ab"), text("4L"), text("")}}).outputs[0].string());
  const std::uint32_t fmtdp_gate = watcher.seen;
  const std::uint32_t after = (NLSflags >> hook_gate::format) & 3u;
  NLSon = nls_was;
  NLSlcmode = locales_were;
  conversion_settings().locale_hook = was;
  EXPECT_EQ(fmt, "ab  ");
  EXPECT_EQ(fmtdp, "ab  ");
  EXPECT_EQ(fmt_gate, 1u);
  EXPECT_EQ(fmtdp_gate, 3u);
  EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace kestrune::test
