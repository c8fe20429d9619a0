// Multivalued comparison.

#include "exec/rows/mv_compare.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "conv/codes/conversion.h"
#include "conv/status.h"
#include "exec/rows/column_value.h"
#include "nls/session/collate.h"

namespace kestrune {

namespace {

// The elements of a value, split at every mark above the text mark, walked in place. An empty
// value has one empty element; a value taken `whole` is its one element.
class Elements {
 public:
  explicit Elements(STR value, bool whole = false) : value_(value), whole_(whole) {}
  /// The next element in `element`; false, leaving it alone, after the last.
  bool next(STR& element) {
    if (done_) return false;
    std::size_t end = whole_ ? value_.size() : at_;
    while (end < value_.size() && !is_mark_at_least(value_[end], mark::subvalue)) ++end;
    element = value_.substr(at_, end - at_);
    done_ = end == value_.size();
    at_ = end + 1;
    return true;
  }
  void restart() {
    at_ = 0;
    done_ = false;
  }

 private:
  STR value_;
  bool whole_;
  std::size_t at_ = 0;
  bool done_ = false;
};

bool sign_holds(pred_op op, int order) {
  switch (op) {
    case pred_op::greater: return order > 0;
    case pred_op::equal: return order == 0;
    case pred_op::greater_equal: return order >= 0;
    case pred_op::less: return order < 0;
    case pred_op::not_equal: return order != 0;
    case pred_op::less_equal: return order <= 0;
    default: return false;
  }
}

std::string output_converted(STR value, STR conversion) {
  if (conversion.empty()) return std::string(value);
  std::string out;
  return oconv(value, conversion, out) == ConvStatus::ok ? out : std::string(value);
}

Truth of(bool b) { return b ? Truth::true_ : Truth::false_; }

Truth in_list(const ValueComparer& cmp, STR left, const PairContext& ctx) {
  if (!ctx.list) return Truth::false_;
  for (const query_column* item = ctx.list->list_col.get(); item; item = item->right.get())
    if (cmp(left, item->text) == 0) return Truth::true_;
  return Truth::false_;
}

Truth between(const ValueComparer& cmp, STR left, STR low, STR high) {
  if (is_sql_null(left)) return Truth::unknown;
  const bool low_null = is_sql_null(low), high_null = is_sql_null(high);
  if (low_null && high_null) return Truth::unknown;
  if (low_null) return cmp(left, high) <= 0 ? Truth::unknown : Truth::false_;
  if (high_null) return cmp(left, low) >= 0 ? Truth::unknown : Truth::false_;
  return of(cmp(left, low) >= 0 && cmp(left, high) <= 0);
}

Truth negate(Truth t) { return t == Truth::unknown ? t : of(t == Truth::false_); }

Truth pair_by_operator(const ValueComparer& cmp, STR left, STR right, pred_op op) {
  if (is_sql_null(left) || is_sql_null(right)) return Truth::unknown;
  return of(sign_holds(op, cmp(left, right)));
}

Truth pair_test(const ValueComparer& cmp, STR left, STR right, STR upper, const PairContext& ctx) {
  const bool left_null = is_sql_null(left);
  switch (ctx.op) {
    case pred_op::is_null: return of(left_null);
    case pred_op::is_not_null: return of(!left_null);
    case pred_op::matches:
    case pred_op::not_matches:
      if (left_null) return Truth::unknown;
      return of(match_pattern(output_converted(left, ctx.conversion), right) == (ctx.op == pred_op::matches));
    case pred_op::said:
    case pred_op::not_said:
      if (left_null) return Truth::unknown;
      return of((soundex(output_converted(left, ctx.conversion)) == right) == (ctx.op == pred_op::said));
    case pred_op::in_list: return left_null ? Truth::unknown : in_list(cmp, left, ctx);
    case pred_op::not_in_list: return left_null ? Truth::unknown : negate(in_list(cmp, left, ctx));
    case pred_op::between: return between(cmp, left, right, upper);
    case pred_op::not_between: return negate(between(cmp, left, right, upper));
    default:
      if (!is_comparison(ctx.op)) return Truth::false_;
      return pair_by_operator(cmp, left, right, ctx.op);
  }
}

}  // namespace

Truth compare_pair(const ValueComparer& cmp, STR left, STR right, pred_op op) {
  return pair_by_operator(cmp, left, right, op);
}

namespace {

// A text of one to nine digits, which `compare` reads as a whole number: its value.
bool short_digits(STR text, std::int32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  std::int32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  value = n;
  return true;
}

}  // namespace

ConstantComparison::ConstantComparison(const ValueComparer& cmp, std::string right, pred_op op)
    : cmp_(cmp), right_(std::move(right)), op_(op) {
  // Two runs of a few digits compare by their values both as numbers and right-justified, where
  // leading zeros are passed over and the longer run is the greater.
  right_digits_ = (cmp_.numeric || cmp_.right) && short_digits(right_, right_value_);
  equality_ = !cmp_.numeric && !cmp_.right && (op_ == pred_op::equal || op_ == pred_op::not_equal);
}

Truth ConstantComparison::test_whole(STR left, bool bytes) const {
  // The null value is one byte, whatever byte it is now.
  if ((left.size() == 1 && is_sql_null(left)) || (right_.size() == 1 && is_sql_null(right_)))
    return Truth::unknown;
  const bool texts_by_bytes = bytes && !cmp_.numeric && !cmp_.right;
  if (texts_by_bytes && (op_ == pred_op::equal || op_ == pred_op::not_equal)) {
    // Two texts of different lengths are not equal by their bytes. An empty text may have no
    // address at all.
    const bool same = left.size() == right_.size() &&
                      (left.empty() || std::memcmp(left.data(), right_.data(), left.size()) == 0);
    return of(same == (op_ == pred_op::equal));
  }
  int order = 0;
  std::int32_t value = 0;
  if (right_digits_ && short_digits(left, value)) {
    order = (value > right_value_) - (value < right_value_);
  } else if (texts_by_bytes) {
    const int c = left.compare(right_);
    order = (c > 0) - (c < 0);
  } else {
    ValueComparer cmp = cmp_;
    cmp.bytes = bytes;
    order = cmp(left, right_);
  }
  return of(sign_holds(op_, order));
}

bool texts_compare_by_bytes() {
  const Collation* collation = current_collation();
  return collation == nullptr || (collation == &locale_collation() && !locale_collation_active());
}

int ValueComparer::operator()(STR left, STR right_value) const {
  if (numeric) {
    // Two whole numbers of a few digits, the usual stored amount against a constant, compare
    // as `compare` finds them, without its general reading of numbers.
    std::int32_t a = 0, b = 0;
    if (short_digits(left, a) && short_digits(right_value, b)) return (a > b) - (a < b);
    return compare(left, right_value, 0);
  }
  if (bytes && !right) {
    const int order = left.compare(right_value);
    return (order > 0) - (order < 0);
  }
  return comp(left, right_value, right ? Justify::right : Justify::left);
}

Truth mv_compare(const ValueComparer& cmp, STR left, STR right, STR upper, const PairContext& ctx, bool all) {
  // One value against one value, the usual case: under every quantifier the answer is that of
  // the pair.
  if ((ctx.single_left || is_one_value(left)) && is_one_value(right))
    return pair_test(cmp, (ctx.sql && cmp.numeric && left.empty()) ? STR("0") : left, right, upper, ctx);
  Elements lefts(left, ctx.single_left);
  Elements rights(right);
  bool unknown_seen = false;
  bool any_left_passed = false;
  for (STR l; lefts.next(l);) {
    const STR lv = (ctx.sql && cmp.numeric && l.empty()) ? STR("0") : l;
    // Does this left value pass: with some right value, or (ALL) with every one?
    Truth verdict = all ? Truth::true_ : Truth::false_;
    rights.restart();
    for (STR r; rights.next(r);) {
      const Truth t = pair_test(cmp, lv, r, upper, ctx);
      if (all) {
        if (t == Truth::false_) {
          verdict = Truth::false_;
          break;
        }
        if (t == Truth::unknown) verdict = Truth::unknown;
      } else {
        if (t == Truth::true_) {
          verdict = Truth::true_;
          break;
        }
        if (t == Truth::unknown) verdict = Truth::unknown;
      }
    }
    if (verdict == Truth::true_) {
      any_left_passed = true;
      if (!ctx.every) return Truth::true_;
    } else {
      if (verdict == Truth::unknown) unknown_seen = true;
      if (ctx.every && verdict == Truth::false_) return Truth::false_;
    }
  }
  // There is always a left value, so under EVERY none failed here.
  if (ctx.every) return unknown_seen ? Truth::unknown : of(any_left_passed);
  return unknown_seen ? Truth::unknown : Truth::false_;
}

Truth mv_compare_single(const ValueComparer& cmp, STR left, STR right, STR upper, const PairContext& ctx) {
  if (ctx.op == pred_op::not_in_list) return Truth::false_;
  if (is_sql_null(left)) {
    if (ctx.op == pred_op::is_null) return Truth::true_;
    if (ctx.op == pred_op::is_not_null) return Truth::false_;
    return Truth::unknown;
  }
  const bool known = is_comparison(ctx.op) || ctx.op == pred_op::between || ctx.op == pred_op::not_between ||
                     (ctx.op >= pred_op::matches && ctx.op <= pred_op::in_list);
  return known ? pair_test(cmp, left, right, upper, ctx) : Truth::false_;
}

namespace {

// The elements of a value with the mark that ends each, as REMOVE walks them at subvalue level;
// the end of the value counts as the highest mark.
class Removal {
 public:
  static constexpr int end_level = 0x100;
  explicit Removal(STR value) : value_(value) {}
  /// The next element and the level of the mark after it; an empty element at the end level
  /// once the value is used up.
  STR next(int& level) {
    if (at_ > value_.size()) {
      level = end_level;
      return {};
    }
    std::size_t end = at_;
    while (end < value_.size() && !is_mark_at_least(value_[end], mark::subvalue)) ++end;
    const STR element = value_.substr(at_, end - at_);
    level = end < value_.size() ? static_cast<unsigned char>(value_[end]) : end_level;
    at_ = end + 1;
    return element;
  }

 private:
  STR value_;
  std::size_t at_ = 0;
};

}  // namespace

Truth mv_compare_remove(const ValueComparer& cmp, STR left, STR right, const PairContext& ctx) {
  // Values pair position by position. Where one operand reaches a higher mark than the other (a
  // new value while the other goes on with subvalues, or its end), it is padded with empty
  // values until the other reaches that mark too.
  Removal lefts(left), rights(right);
  bool unknown_seen = false, all_passed = true;
  bool hold_left = false, hold_right = false;
  int left_level = 0, right_level = 0;
  for (;;) {
    const STR l = hold_left ? STR() : lefts.next(left_level);
    const STR r = hold_right ? STR() : rights.next(right_level);
    Truth t = Truth::false_;
    if (is_sql_null(l) || is_sql_null(r))
      t = Truth::unknown;
    else if (ctx.op <= pred_op::not_said)
      t = pair_test(cmp, l, r, {}, ctx);
    if (t == Truth::true_ && !ctx.every) return Truth::true_;
    if (t == Truth::false_ && ctx.every) return Truth::false_;
    if (t == Truth::unknown) unknown_seen = true;
    if (t != Truth::true_) all_passed = false;
    if (left_level == Removal::end_level && right_level == Removal::end_level) break;
    hold_left = left_level > right_level;
    hold_right = right_level > left_level;
  }
  if (ctx.every) return unknown_seen ? Truth::unknown : of(all_passed);
  return unknown_seen ? Truth::unknown : Truth::false_;
}

}  // namespace kestrune
