#pragma once
// The selection of a one-table block compiled for its scan. When every comparison of the
// selection is a stored field (or the key) against a constant, joined by AND, OR and NOT, the
// scan decides each record on its bytes as they lie in the group, and only records that pass go
// on to the row engine, which evaluates the selection again in full, except where the row is
// only counted (`decides`). The comparisons are the
// row engine's own (`mv_compare`), given the operands the row engine would give them, so that
// nulls, multivalues, numbers stored as text and collations decide as they do there.

#include <memory>
#include <string>
#include <vector>

#include "base/records/record_fields.h"
#include "base/str.h"
#include "exec/rows/mv_compare.h"

namespace kestrune {

struct query_block;
struct query_node;
struct table_ref;

class RecordFilter {
 public:
  /// The selection `where` of `block` compiled for the records of `table`, or null when a
  /// part of it needs the row engine (a subquery, an expression, a conversion of an operand, a
  /// field of another table, an I-descriptor or correlative, a table read without its records).
  static std::unique_ptr<RecordFilter> compile(query_block& block, const table_ref& table,
                                               const query_node* where);

  /// False only when the selection is not true for the record `record` of `key`.
  bool may_pass(STR key, STR record) const {
    ask_collation();
    return passes(key, record);
  }
  /// The collation in force, asked once for the records that `passes` decides next: nothing
  /// runs between the records that a scan passes over that could change it.
  void ask_collation() const;
  /// `may_pass` under the collation last asked.
  bool passes(STR key, STR record) const;

  /// Whether this is the compiled form of the selection `where`: a record that it lets through
  /// is one that `where` takes, so a row that is only counted need not be decided again.
  bool decides(const query_node* where) const { return where && where == where_; }

  struct Leaf {
    int field = 0;  // 0: the key
    ValueComparer cmp;
    PairContext ctx;
    std::string conversion;  // the left operand's output conversion, for `ctx`
    std::string right;
    bool sql = true;
    bool empty_is_zero = false;  // an empty value compares as "0"
    bool single = false;         // the two values as they are, not value by value
    bool pair = false;           // single, under a comparison operator: decided by the pair
    bool by_position = false;    // values paired position by position
    bool all = false;            // the value must hold against every right value
    // A comparison operator against a right value of one value: decided by `constant` alone
    // (`by_pair`), or when the left value is one value too (`by_pair_if_one`).
    ConstantComparison constant;
    bool by_pair = false;
    bool by_pair_if_one = false;
  };
  enum class Kind { leaf, constant, all, any, negation };
  struct Node {
    Kind kind = Kind::constant;
    Truth constant = Truth::true_;
    std::size_t leaf = 0;
    std::vector<std::size_t> operands;  // nodes
  };

 private:
  Truth eval(std::size_t node, STR key, STR record) const;
  Truth eval_operand(std::size_t node, STR key, STR record) const {
    const Node& n = nodes_[node];
    return n.kind == Kind::leaf ? eval_leaf(leaves_[n.leaf], key, record) : eval(node, key, record);
  }
  Truth eval_leaf(const Leaf& leaf, STR key, STR record) const {
    STR left = leaf.field == 0 ? key : fields_.field(record, leaf.field);
    if (leaf.empty_is_zero && left.empty()) left = "0";
    // Two single values under a comparison operator, the usual condition, need only the pair.
    if (leaf.by_pair || (leaf.by_pair_if_one && is_one_value(left))) return leaf.constant.test(left, bytes_);
    return eval_values(leaf, left);
  }
  Truth eval_values(const Leaf& leaf, STR left) const;

  // The usual selection, one comparison or a chain of them under one AND or OR: its leaves in
  // order, decided without walking the tree. Empty otherwise.
  std::vector<std::size_t> chain_;  // leaves
  bool chain_is_or_ = false;
  std::vector<Leaf> leaves_;
  std::vector<Node> nodes_;
  std::size_t root_ = 0;
  const query_node* where_ = nullptr;  // the selection compiled
  int last_field_ = 0;                 // the highest field a leaf reads
  bool compares_text_ = false;         // a leaf compares left-justified texts
  // The record being decided: where its fields lie and whether its texts compare by bytes.
  mutable RecordFields fields_;
  mutable bool bytes_ = false;
  friend class FilterCompiler;
};

}  // namespace kestrune
