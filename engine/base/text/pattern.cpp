#include "base/text/pattern.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/text/pattern/units.h"

namespace kestrune {
namespace {

using pattern::Classes;
using pattern::Form;

PatternLocale*& installed_pattern_locale() {
  static PatternLocale* locale = nullptr;
  return locale;
}

using Matcher = PatternMatch (*)(STR string, STR pattern, int element, PatternLocale* locale, bool mapped);

PatternMatch greedy(STR string, STR pattern, int element, PatternLocale* locale, bool mapped) {
  const bool by_character = mapped || (locale != nullptr && locale->by_character());
  return pattern::match_backtracking(string, pattern, element, Form::greedy, by_character, Classes(locale));
}

PatternMatch shortest(STR string, STR pattern, int element, PatternLocale* locale, bool mapped) {
  const bool by_character = mapped || (locale != nullptr && locale->by_character());
  return pattern::match_backtracking(string, pattern, element, Form::shortest, by_character, Classes(locale));
}

PatternMatch with_choice_points(STR string, STR pattern, int element, PatternLocale*, bool) {
  return pattern::match_with_choice_points(string, pattern, element);
}

// What every entry shares: the null value rules, and the locale's own pattern routine, which
// may answer, hand back a string to match in place of the caller's, or decline.
PatternMatch run(Matcher matcher, STR string, STR pattern, int element) {
  if (pattern::is_null_value(pattern) && !pattern::is_null_value(string)) return PatternMatch{true, {}};
  PatternLocale* locale = current_pattern_locale();
  if (locale != nullptr) {
    if (std::optional<PatternHookAnswer> answer = locale->call_hook(string, pattern, element)) {
      switch (answer->code) {
        case static_cast<int>(PatternHookAnswer::Code::done):
          return PatternMatch{answer->matched, std::move(answer->text)};
        case static_cast<int>(PatternHookAnswer::Code::match_mapped):
          return matcher(answer->text, pattern, element, locale, true);
        case static_cast<int>(PatternHookAnswer::Code::declined): break;
        default: warning(msg::pattern_hook_failed, answer->code); return PatternMatch{};
      }
    }
  }
  return matcher(string, pattern, element, locale, false);
}

}  // namespace

PatternLocale* current_pattern_locale() { return installed_pattern_locale(); }

void set_pattern_locale(PatternLocale* locale) { installed_pattern_locale() = locale; }

bool match_pattern(STR string, STR pattern) { return run(greedy, string, pattern, 0).matched; }

PatternMatch match_compile(STR string, STR pattern, int element, bool allow_second) {
  if (allow_second && settings().second_matcher) return match_alt(string, pattern, element);
  return run(greedy, string, pattern, element);
}

PatternMatch match_compile_b(STR string, STR pattern, int element) {
  if (settings().second_matcher) return match_alt(string, pattern, element);
  return run(shortest, string, pattern, element);
}

PatternMatch match_alt(STR string, STR pattern, int element) {
  return run(with_choice_points, string, pattern, element);
}

}  // namespace kestrune
