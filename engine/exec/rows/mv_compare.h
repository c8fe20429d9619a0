#pragma once
// Comparisons with multivalued operands in three-valued logic: every value of the left
// operand against every value of the right one under the EVERY and ALL quantifiers, two single
// values, or two operands position by position.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "query/model/condition.h"

namespace kestrune {

/// The comparison of a leaf: `compare` (numbers by value) or `comp` with a justification.
/// `bytes` says that left-justified texts compare by their bytes, as `comp` compares them while
/// no collation is in force (`texts_compare_by_bytes`).
struct ValueComparer {
  bool numeric = false;
  bool right = false;
  bool bytes = false;
  int operator()(STR left, STR right_value) const;
};

/// Whether `comp` orders left-justified texts by their bytes now: no collation is installed, or
/// the locale's own is, while the locale collates nothing.
bool texts_compare_by_bytes();

/// A three-valued answer.
enum class Truth { false_ = 0, true_ = 1, unknown = 2 };

/// What a comparison needs of its leaf besides the values.
struct PairContext {
  pred_op op = pred_op::equal;
  bool every = false;                // every left value must pass
  bool single_left = false;          // the left value is not split
  bool sql = true;                   // SQL: an empty left compared numerically counts as "0"
  STR conversion;                    // the left operand's output conversion, for MATCHES and SAID
  const query_node* list = nullptr;  // IN (list): the leaf, whose `list_col` chain holds it
};

/// Every value of `left` against every value of `right` (and `upper` for BETWEEN). `all`:
/// a left value must pass with every right value.
Truth mv_compare(const ValueComparer& cmp, STR left, STR right, STR upper, const PairContext& ctx, bool all);

/// A comparison operator (`is_comparison`) on two single values: unknown when either is null.
Truth compare_pair(const ValueComparer& cmp, STR left, STR right, pred_op op);

/// Whether `value` is one value to `mv_compare`: it holds no mark at or above a subvalue mark,
/// at which its values are split.
inline bool is_one_value(STR value) {
  for (const char c : value)
    if (is_mark_at_least(c, mark::subvalue)) return false;
  return true;
}

/// A comparison operator (`is_comparison`) on single left values against one constant right
/// value, with what the constant allows found once: `test` gives what `compare_pair` gives.
class ConstantComparison {
 public:
  ConstantComparison() = default;
  ConstantComparison(const ValueComparer& cmp, std::string right, pred_op op);
  /// `compare_pair` of `left` and the constant, left-justified texts by their bytes if `bytes`.
  Truth test(STR left, bool bytes) const {
    // Two texts of different lengths, neither of them the null value, are not equal by their
    // bytes: the usual refusal, decided here.
    if (equality_ && bytes && left.size() != right_.size() && left.size() != 1 && right_.size() != 1)
      return op_ == pred_op::equal ? Truth::false_ : Truth::true_;
    return test_whole(left, bytes);
  }

 private:
  Truth test_whole(STR left, bool bytes) const;

  ValueComparer cmp_;
  std::string right_;
  pred_op op_ = pred_op::equal;
  bool equality_ = false;      // = or <> of left-justified texts
  bool right_digits_ = false;  // a whole number of one to nine digits, `right_value_`
  std::int32_t right_value_ = 0;
};

/// The two values as they are.
Truth mv_compare_single(const ValueComparer& cmp, STR left, STR right, STR upper, const PairContext& ctx);

/// The values of the two operands paired position by position.
Truth mv_compare_remove(const ValueComparer& cmp, STR left, STR right, const PairContext& ctx);

}  // namespace kestrune
