#pragma once
// What national language support lends the text, pattern and value functions of the foundation:
// the current locale's character types, decimal point and hook module, behind the foundation's
// own interfaces.

#include "base/process/text_locale.h"
#include "base/text/pattern.h"
#include "base/values/var.h"

namespace kestrune {

/// True when NLS and locales are on and the current locale defines character types.
bool locale_character_types();

/// Text functions over the current locale.
class NlsTextLocale final : public TextLocale {
 public:
  std::optional<HookAnswer> call_hook(TextHook slot, STR text, int mode) override;
  bool has_character_types() const override { return locale_character_types(); }
  bool change_case(std::string& text, CaseDirection direction) const override;
  bool is_space(STR character) const override;
  std::optional<STR> decimal_point() const override;
};

/// Pattern matching over internal characters and the locale's classes.
class NlsPatternLocale final : public PatternLocale {
 public:
  bool by_character() const override;
  bool has_classes() const override { return locale_character_types(); }
  bool is_alphabetic(STR character) const override;
  bool is_numeric(STR character) const override;
  std::optional<PatternHookAnswer> call_hook(STR string, STR pattern, int element) override;
};

/// Value comparison through the locale's compare hook, while a relational operator allows it.
class NlsLocaleCompare final : public LocaleCompare {
 public:
  Answer compare(STR left, STR right, Relation relation, int precision) override;
};

}  // namespace kestrune
