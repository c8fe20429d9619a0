#include <gtest/gtest.h>

#include "base/process/settings.h"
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
      {"soundex", {text("\xC3\xA9"
                        "bert")},
       "str \xC3\xA9"
       "163"},
      {"soundex", {text("\xC3\xA9")}, "str \xC3\xA9"
                                        "000"},
      {"soundex", {text("robert")}, "str R163"},
  };
  for (const OpCase& c : cases) EXPECT_CASE(c);
  settings().nls_on = false;
}

}  // namespace
}  // namespace kestrune::test
