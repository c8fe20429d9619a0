#pragma once
// The units that patterns count: bytes, or internal characters when national language support
// is on. Internal to the pattern matchers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/str.h"
#include "base/text/pattern.h"

namespace kestrune::pattern {

/// The length of the unit at `at`: one byte, or with `by_character` an internal character
/// (a lead byte 0xC0..0xDF starts two bytes, 0xE0..0xEF three). A character never reaches past
/// the end or over a byte that is not a continuation byte, so damaged text is read safely.
std::size_t unit_length(STR text, std::size_t at, bool by_character);

/// A string split into units.
class Units {
 public:
  Units(STR text, bool by_character);
  std::size_t size() const { return by_character_ ? starts_.size() - 1 : text_.size(); }
  /// The byte offset of unit `i`; `offset(size())` is the end.
  std::size_t offset(std::size_t i) const { return by_character_ ? starts_[i] : i; }
  STR unit(std::size_t i) const { return text_.substr(offset(i), offset(i + 1) - offset(i)); }
  /// The units from `from` to `to`, as text.
  STR slice(std::size_t from, std::size_t to) const {
    return text_.substr(offset(from), offset(to) - offset(from));
  }

 private:
  STR text_;
  bool by_character_;
  std::vector<std::size_t> starts_;
};

/// How letters and digits are told: by the locale's class tests, or ASCII.
class Classes {
 public:
  explicit Classes(const PatternLocale* locale)
      : locale_(locale && locale->has_classes() ? locale : nullptr) {}
  bool is_letter(STR unit) const;
  bool is_digit(STR unit) const;

 private:
  const PatternLocale* locale_;
};

/// Pairs of (pattern position, string position) from which the rest of a pattern is known not
/// to match, so that no search repeats. Small searches keep a bitmap, large ones a hash set.
class FailedStates {
 public:
  FailedStates(std::size_t pattern_size, std::size_t string_size)
      : width_(string_size + 1),
        dense_(pattern_size + 1 <= dense_limit / width_),
        words_(dense_ ? ((pattern_size + 1) * width_ + 63) / 64 : 0) {}

  bool contains(std::size_t pattern_at, std::size_t string_at) const {
    if (dense_) {
      const std::size_t bit = pattern_at * width_ + string_at;
      return !bits_.empty() && (bits_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    return !states_.empty() && states_.count({pattern_at, string_at}) != 0;
  }

  void insert(std::size_t pattern_at, std::size_t string_at);

 private:
  static constexpr std::size_t dense_limit = std::size_t{1} << 22;  // bits
  struct Hash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& state) const {
      return std::hash<std::size_t>()(state.first * 0x9E3779B97F4A7C15ull ^ state.second);
    }
  };
  std::size_t width_;
  bool dense_;
  std::size_t words_;
  std::vector<std::uint64_t> bits_;  // allocated at the first failure
  std::unordered_set<std::pair<std::size_t, std::size_t>, Hash> states_;
};

/// The null value byte, and whether `text` is that byte alone.
bool is_null_value(STR text);

enum class Form { greedy, shortest };

/// The backtracking matchers, greedy and shortest match.
PatternMatch match_backtracking(STR string, STR pattern, int element, Form form, bool by_character,
                                const Classes& classes);

/// The second matcher.
PatternMatch match_with_choice_points(STR string, STR pattern, int element);

}  // namespace kestrune::pattern
