#include <gtest/gtest.h>

#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "builtins/outcome_checks.h"

namespace kestrune::test {
namespace {

TEST(CaseAndTrim, TransformedCopies) {
  const OpCase cases[] = {
      {"upcase", {text("abC1z")}, "str ABC1Z"},
      {"upcase", {null_value()}, "null"},
      {"lower",
       {text("a\xFE"
             "b\xFC")},
       "str a\xFD"
       "b\xFB"},
      {"lower", {text("\xFB\xFC\xF8")}, "str \xFB\xFB\xF8", true},
      {"raise", {text("\xFF\xF8\xFD")}, "str \xFF\xF9\xFE"},
      {"raise", {text("\xFF\xFA\xFB")}, "str \xFF\xFA\xFC", true},
      {"trim", {text("  A\t B ")}, "str A B"},
      {"trimb", {text(" A  ")}, "str  A"},
      {"trimf", {text(" A  ")}, "str A  "},
      {"ptrim", {text("xxAxxBxx"), text("x"), text("R")}, "str AxB"},
      {"ptrim", {text("xxAxxBxx"), text("x"), text("a")}, "str AB"},
      {"ptrim", {text("xxAxxBxx"), text("x"), text("L")}, "str AxxBxx"},
      {"ptrim", {text("xxAxxBxx"), text("x"), null_value()}, "str AxB"},
      {"ptrim", {text("xxAxxBxx"), text(""), text("R")}, "str xxAxxBxx"},
      {"ptrim", {text("xA"), null_value(), text("R")}, "fatal 40022"},
      {"quote", {text("a\"b")}, "str \"a\"b\""},
      {"quote", {integer(5)}, "str '5'", true},
      {"soundex", {text("Robert")}, "str R163"},
      {"soundex", {text("Tymczak")}, "str T522"},
      {"soundex", {text("Pfister")}, "str P123"},
      {"soundex", {text("q")}, "str Q000"},
      {"soundex", {text("")}, "str "},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  // The operand itself is never changed.
  const OpcodeOutcome r = run("upcase", {text("abc")});
  EXPECT_EQ(shown(r.inputs[0]), "str abc");
}

// Under national language support SOUNDEX keeps its first character whole and still codes three
// letters after it.
TEST(CaseAndTrim, SoundexKeepsAWideFirstCharacterWhole) {
  settings().nls_on = true;
  const OpCase cases[] = {
      {"soundex",
       {text("\xC3\xA9"
             "bert")},
       "str \xC3\xA9"
       "163"},
      {"soundex",
       {text("\xC3\xA9")},
       "str \xC3\xA9"
       "000"},
      {"soundex", {text("robert")}, "str R163"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  settings().nls_on = false;
}

// A locale whose hook answers every offer with one code and one text.
class AnsweringLocale final : public TextLocale {
 public:
  AnsweringLocale(int code, std::string text) : answer_{code, std::move(text)} {}
  std::optional<HookAnswer> call_hook(TextHook, STR, int) override { return answer_; }
  bool has_character_types() const override { return false; }
  bool change_case(std::string&, CaseDirection) const override { return false; }
  bool is_space(STR) const override { return false; }
  std::optional<STR> decimal_point() const override { return std::nullopt; }

 private:
  HookAnswer answer_;
};

// What the handlers make of the locale hook's answers: 0 its text stands (for TRIM 1 as well);
// 1 the built-in rule goes on with the hook's text (UPCASE, SOUNDEX); -1 the built-in rule;
// anything else a warning and the text unchanged, or the empty code for SOUNDEX.
TEST(CaseAndTrim, LocaleHooksAnswerFirst) {
  const struct {
    const char* opcode;
    int code;
    const char* hook_text;
    const char* expected;
    const Message* warning;
  } cases[] = {
      {"trim", 0, "a  b", "str a  b", nullptr},
      {"trim", 1, "a  b", "str a  b", nullptr},
      {"trim", -1, "ignored", "str a b", nullptr},
      {"trim", 7, "a", "str  a  b ", &msg::trim_hook_failed},
      {"trimb", 1, "a longer text than given", "str  a  b ", &msg::trim_hook_too_long},
      {"upcase", 0, "Hooked", "str Hooked", nullptr},
      {"upcase", 1, "hooked", "str HOOKED", nullptr},
      {"upcase", 9, "x", "str  a  b ", &msg::case_hook_failed},
      {"soundex", 0, "R1634567", "str R163", nullptr},
      {"soundex", 1, "Tymczak", "str T522", nullptr},
      {"soundex", 9, "x", "str ", &msg::soundex_hook_failed},
  };
  for (const auto& c : cases) {
    AnsweringLocale locale(c.code, c.hook_text);
    TextLocale* was = text_locale();
    set_text_locale(&locale);
    const OpcodeOutcome r = run(c.opcode, {text(" a  b ")});
    set_text_locale(was);
    EXPECT_EQ(shown(r.outputs[0]), c.expected) << c.opcode << " " << c.code;
    if (c.warning) {
      EXPECT_TRUE(printed(r, *c.warning)) << c.opcode << " " << c.code << ": " << r.printed;
    } else {
      EXPECT_EQ(r.printed, "") << c.opcode << " " << c.code;
    }
  }
}

}  // namespace
}  // namespace kestrune::test
