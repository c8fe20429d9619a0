#include <gtest/gtest.h>

#include "base/messages/fatal.h"
#include "base/process/settings.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"

namespace kestrune {
namespace {

VAR num(double d) { return VAR::of_number(d); }
VAR str(STR s) { return VAR::of_string(s); }
VAR integer(int i) { return VAR::of_integer(i); }

TEST(ValueCompare, NumbersNumericTextsAndText) {
  const struct {
    VAR left, right;
    Relation relation;
    int holds;
  } cases[] = {
      {num(1), str("1.0"), Relation::equal, 1},  // numeric
      {num(0), str(""), Relation::equal, 0},     // the text 0 against the empty text
      {str("abc"), str("ABC"), Relation::equal, 0},
      {str("10"), str("9"), Relation::greater, 1},   // numbers, not text
      {str("10a"), str("9"), Relation::greater, 0},  // text
      {str("b"), str("a"), Relation::greater_or_equal, 1},
      {integer(3), integer(-4), Relation::less, 0},
      {integer(2147483647), integer(-2147483647), Relation::greater, 1},
      {num(1.0), num(1.0 + 1e-12), Relation::equal, 1},  // too small a difference to count
      {num(1.0), num(1.0 + 1e-9), Relation::not_equal, 1},
      {str(" 5 "), integer(5), Relation::equal, 1},
      {num(2.5), str("2.5x"), Relation::less, 1},  // "2.5" sorts before "2.5x"
      {VAR::of_null(), VAR::of_null(), Relation::equal, 0},
      {VAR::of_null(), num(1), Relation::not_equal, 0},
      {str("a"), VAR::of_null(), Relation::less, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_compare(c.left, c.right, c.relation), c.holds)
        << str_load(c.left).view() << " " << static_cast<int>(c.relation) << " " << str_load(c.right).view();
}

TEST(ValueCompare, AtPrintedPrecisionNumbersThatPrintAlikeAreEqual) {
  EXPECT_EQ(value_compare(num(1.00001), num(1.00002), Relation::equal), 0);
  EXPECT_EQ(value_compare(num(1.00001), num(1.00002), Relation::equal, true), 1);
  EXPECT_EQ(value_compare(num(1.0001), num(1.0002), Relation::equal, true), 0);
}

TEST(ValueCompare, LongIntegersCompareExactlyInExtendedPrecision) {
  const VAR a = str("12345678901234567890"), b = str("12345678901234567891");
  EXPECT_EQ(value_compare(a, b, Relation::less), 0);  // as doubles they are the same
  settings().exact_digits = 20;
  EXPECT_EQ(value_compare(a, b, Relation::less), 1);
  EXPECT_EQ(value_compare(a, num(5), Relation::greater), 1);
  EXPECT_EQ(value_compare(str("-12345678901234567890"), integer(-3), Relation::less), 1);
  settings().exact_digits = 15;
}

struct FixedLocale : LocaleCompare {
  Answer compare(STR, STR, Relation, int) override { return answer; }
  Answer answer{0, true};
};

TEST(ValueCompare, TheLocaleAnswersFirst) {
  FixedLocale locale;
  set_locale_compare(&locale);
  EXPECT_EQ(value_compare(str("a"), str("b"), Relation::equal), 1);
  locale.answer = {-1, true};  // not handled: the built-in comparison decides
  EXPECT_EQ(value_compare(str("a"), str("b"), Relation::equal), 0);
  locale.answer = {3, true};
  testing::internal::CaptureStderr();
  EXPECT_EQ(value_compare(str("a"), str("b"), Relation::equal), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("status 3"), std::string::npos);
  set_locale_compare(nullptr);
}

struct NamedSubroutine : VarHandle {
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override { return self; }
  std::optional<std::string> text() const override { return "12"; }
};

TEST(ValueLoad, TextAndWhetherItWasMade) {
  const VAR s = str("abc");
  const LoadedText own = str_load(s);
  EXPECT_FALSE(own.owned());
  EXPECT_EQ(own.view().data(), s.string().data());
  const LoadedText made = str_load(integer(-42));
  EXPECT_TRUE(made.owned());
  EXPECT_EQ(made.view(), "-42");
  EXPECT_EQ(str_load(num(2.0 / 3)).view(), "0.6667");
  VAR routine;
  routine.store_handle(VarType::subroutine, std::make_shared<NamedSubroutine>());
  EXPECT_EQ(str_load(routine).view(), "12");
  EXPECT_EQ(num_load(routine), 12);
  VAR array;
  array.store_array(1, 1);
  EXPECT_THROW(str_load(array), FatalUnwind);
  EXPECT_THROW(num_load(VAR::of_null()), FatalUnwind);
}

TEST(ValueLoad, WarningsForUnassignedAndNonNumericValues) {
  const struct {
    VAR value;
    int flavour;
    double number;
    bool warns;
  } cases[] = {
      {str("12.5"), flavour::ideal, 12.5, false}, {str("12abc"), flavour::ideal, 0, true},
      {str(""), flavour::piopen, 0, false},       {str(""), flavour::ideal, 0, true},
      {VAR(), flavour::ideal, 0, true},           {integer(7), flavour::ideal, 7, false},
  };
  for (const auto& c : cases) {
    VFlavor = c.flavour;
    testing::internal::CaptureStderr();
    EXPECT_EQ(num_load(c.value), c.number) << str_load(c.value).view();
    EXPECT_EQ(!testing::internal::GetCapturedStderr().empty(), c.warns) << str_load(c.value).view();
  }
  VFlavor = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(str_load(VAR()).view(), "");
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

struct OneName : VariableNames {
  std::optional<std::string> name_of(const VAR& value) const override {
    return &value == named ? std::optional<std::string>("TOTAL") : std::nullopt;
  }
  const VAR* named = nullptr;
};

TEST(ValueLoad, AnUnassignedVariableIsNamedWhenTheProgramCanNameIt) {
  const VAR a, b;
  OneName names;
  names.named = &a;
  set_variable_names(&names);
  testing::internal::CaptureStderr();
  var_unassigned_warning(a, true);
  const std::string named = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  var_unassigned_warning(b, false);
  const std::string unnamed = testing::internal::GetCapturedStderr();
  set_variable_names(nullptr);
  EXPECT_NE(named.find("TOTAL"), std::string::npos);
  EXPECT_EQ(unnamed.find("TOTAL"), std::string::npos);
  EXPECT_FALSE(unnamed.empty());
}

}  // namespace
}  // namespace kestrune
