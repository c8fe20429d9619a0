#pragma once
// Pattern matching: the MATCHES operator and the MATCHFIELD function.
//
// A pattern is one or more alternatives parted by value marks; a string matches when some
// alternative matches all of it. An alternative is a run of elements: nA, nN, nX (exactly n
// letters, digits, characters), 0A, 0N, 0X (any number), n-mA and its kin (n to m), "..." (any
// text), a literal between apostrophes or double quotes, a run of digits that begins no count,
// and any other character for itself. "~" before an element negates it.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The answer of a pattern matcher: whether the string matched, and for MATCHFIELD the part of
/// the string that the element asked for matched (empty when none was asked for or seen).
struct PatternMatch {
  bool matched = false;
  std::string field;
};

/// What the locale's pattern routine answered.
struct PatternHookAnswer {
  enum class Code { done = 0, match_mapped = 1, declined = -1 };
  int code = -1;  // a `Code`, or any other value for a failure of the routine
  bool matched = false;
  std::string text;  // done: the field; match_mapped: the string to match in its place
};

/// What national language support lends pattern matching. Without it, strings are matched byte
/// by byte and letters and digits are the ASCII ones.
class PatternLocale {
 public:
  virtual ~PatternLocale() = default;
  /// Whether text is matched by internal character (UTF-8) rather than by byte.
  virtual bool by_character() const = 0;
  /// Whether the locale's class tests decide what a letter and a digit are.
  virtual bool has_classes() const = 0;
  /// The class tests, for one internal character.
  virtual bool is_alphabetic(STR character) const = 0;
  virtual bool is_numeric(STR character) const = 0;
  /// Calls the locale's pattern routine when it has one and the caller armed it; nothing
  /// otherwise. The locale marks the routine as running while it runs.
  virtual std::optional<PatternHookAnswer> call_hook(STR string, STR pattern, int element) = 0;
};

/// The locale in force for pattern matching, or null for byte matching with ASCII classes.
PatternLocale* current_pattern_locale();
void set_pattern_locale(PatternLocale* locale);

/// MATCHES: whether `string` matches `pattern`.
bool match_pattern(STR string, STR pattern);

/// MATCHFIELD, greedy: each element takes as much as it can. `element` (from 1) names the
/// element whose text is returned; 0 asks for none. With `allow_second`, the installation's
/// setting may hand the call to the second matcher.
PatternMatch match_compile(STR string, STR pattern, int element, bool allow_second);

/// MATCHFIELD, shortest match: wildcards take as little as they can. The installation's
/// setting hands the call to the second matcher.
PatternMatch match_compile_b(STR string, STR pattern, int element);

/// The second matcher, which also accepts "}" and " OR " between alternatives.
PatternMatch match_alt(STR string, STR pattern, int element);

}  // namespace kestrune
