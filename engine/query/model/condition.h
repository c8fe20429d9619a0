#pragma once
// Condition trees: every selection (WHERE, HAVING and ON, WITH and WHEN, the condition of
// JOIN ... USING) is a tree of `query_node`s. The grammar's actions build leaves and connectives;
// the rewrites here give the trees the shape that the optimiser and the evaluator expect. Also
// the key layout and row key images that sort and select lists carry.

#include <cstdint>
#include <memory>
#include <string>

#include "base/str.h"
#include "query/model/column.h"
#include "query/model/tokens.h"

namespace kestrune {

struct query_node;
struct query_block;
struct QueryStatement;

/// Nodes are shared: the optimiser hangs one leaf in several trees (a shared leaf), and a rewrite
/// moves nodes between trees. An absent tree (null) means TRUE; `false_node()` is FALSE.
using QueryNodePtr = std::shared_ptr<query_node>;

/// A leaf's operator. The values are those the executor's tables and EXPLAIN use.
enum class pred_op : std::int16_t {
  none = 0,
  greater = 1,
  equal = 2,
  greater_equal = 3,
  less = 4,
  not_equal = 5,
  less_equal = 6,
  matches = 7,
  not_matches = 8,
  said = 9,
  not_said = 10,
  is_null = 11,
  is_not_null = 12,
  in_list = 13,
  not_in_list = 14,
  in_subquery = 15,
  not_in_subquery = 16,
  true_ = 17,
  false_ = 18,
  unknown = 19,
  between = 20,
  not_between = 21,
  bounds = 22,  // BETWEEN formed from two bound comparisons
  exists = 526,
};
/// A comparison against a subquery arrives with this added to its operator.
inline constexpr int subquery_op_flag = 0x1000;

/// The comparisons 1 to 6.
constexpr bool is_comparison(pred_op op) { return op >= pred_op::greater && op <= pred_op::less_equal; }

/// The clause a node was made in; rewrites combine nodes only within one clause.
/// Retrieval selection: 1 joins phrases, 2 phrases inside parentheses, 3 the conditions of one
/// phrase, 4 the further values of one comparison.
enum class ClauseKind : std::uint8_t {
  none = 0,
  where = 1,
  with = 2,
  phrase = 3,
  values = 4,
  default_or = 5
};

/// A node. A connective has `first` and `next` (NOT only `first`); a leaf has its columns or
/// binding and value.
struct query_node {
  QueryNodePtr next;                  // second child of a connective
  QueryNodePtr first;                 // first child; for NOT its only child
  column_binding* binding = nullptr;  // the compared column's binding
  std::int16_t connective = 0;        // `query_token::or_`, `and_`, `not_`; 0 in a leaf
  pred_op op = pred_op::none;
  char value_multi = 'S';  // the left column is 'S' single- or 'M' multivalued
  bool right_justified = false;
  bool block_mode = false;  // EVERY: the comparison must hold for every value
  bool subquery_correlated = false;
  bool leaf_flag = false;         // SQL: both sides are fields of one table and one association
  bool single_pair = false;       // both sides single-valued
  bool all_values = false;        // the left value must hold against every right value (ALL)
  std::int16_t result_cache = 0;  // the evaluator's cached result
  ClauseKind clause = ClauseKind::none;
  std::string value;       // the comparison value in internal form
  std::string conversion;  // the column's conversion code
  ColumnPtr left_col;      // SQL leaves; an EXISTS leaf holds the subquery column here
  ColumnPtr right_col;
  ColumnPtr upper_col;                  // upper bound of BETWEEN
  ColumnPtr list_col;                   // first literal of an IN list, chained through `right`
  std::shared_ptr<void> subquery_root;  // op 15: the in-memory list IN (subquery) fills
  ColumnIndexInfo index_info;
  std::string work_buffer;                       // the evaluator's
  column_binding* substitute_binding = nullptr;  // set by the optimiser
  bool shared_leaf = false;                      // on the statement's list of shared leaves

  query_node() = default;
  query_node(const query_node&) = delete;
  query_node& operator=(const query_node&) = delete;
  /// Releases long OR and AND chains without recursion.
  ~query_node();

  bool is_leaf() const { return connective == 0; }
  bool is_and() const { return connective == query_token::and_; }
  bool is_or() const { return connective == query_token::or_; }
  bool is_not() const { return connective == query_token::not_; }
};

/// The one FALSE node (op 18). It is never freed and may hang in any number of trees.
const QueryNodePtr& false_node();
/// True for a null tree or a leaf with op 17 (TRUE); `is_false` for the FALSE node or op 18.
bool is_true(const query_node* node);
bool is_false(const query_node* node);

/// A connective over `first` and `next`. Without `first`: an OR over the FALSE node, clause 5.
QueryNodePtr qtree_node_new(QueryNodePtr first, std::int16_t connective, QueryNodePtr next,
                            ClauseKind clause);

/// The parameter markers of a leaf's operands: a marker takes the class, floating flag and scale
/// of the other side (of the left side for the bounds and the items of an IN list, of the list's
/// first item for a marker on the left). False after warning 930107 when a marker on the left
/// meets one on the right or in a bound.
bool dml_operand_check(query_column* left, query_column* right, query_column* upper, query_column* list);

/// An SQL leaf comparing `left` with `right` (and `upper` for BETWEEN), or testing null when
/// `null_test`; `list` is the IN list's first literal or the IN subquery's list root. Null after
/// a warning (950043, 950044, 950048, 950052, or an operand check of the statement).
QueryNodePtr sql_pred_leaf(QueryStatement& statement, ColumnPtr left, ColumnPtr right, ColumnPtr upper,
                           int op, bool null_test, ColumnPtr list, std::shared_ptr<void> subquery_root);

/// What a retrieval comparison carries besides its field and value.
struct WithLeafOptions {
  bool in_when = false;                             // the leaf is made inside a WHEN clause
  const ColumnClause* qualifiers = nullptr;         // the field's qualifiers (CONV, FMT ...)
  const ColumnClause* second_qualifiers = nullptr;  // the second field's
};

/// A retrieval leaf: `ref` compared by `op` with `value` (wildcards allowed), or with the field
/// `second` when given. Fatal 20178 for a single-valued field in WHEN; warning 20198 (the value
/// kept as written) for a value that does not convert.
QueryNodePtr with_pred_leaf(QueryStatement& statement, const field_ref& ref, pred_op op, STR value,
                            const field_ref* second, WithLeafOptions options);

/// Drops one reference to a tree; a shared leaf leaves the statement's list with its last one.
void qtree_free(QueryStatement& statement, QueryNodePtr& tree);

/// NOT pushed through a tree: complements each leaf's operator and swaps AND with OR; TRUE and
/// FALSE change places.
QueryNodePtr qtree_negate(QueryNodePtr tree);

/// Makes AND bind tighter than OR in a tree the grammar joined from left to right.
void qtree_and_precedence(QueryNodePtr& tree);

/// Every BETWEEN formed from two bounds (op 22) becomes an AND over its two comparisons.
void qtree_between_to_and(query_node* tree);

/// Folds TRUE and FALSE children of AND and OR away.
QueryNodePtr qtree_fold_constants(QueryNodePtr tree);

/// Pairs a lower and an upper bound on one single-valued column into one BETWEEN (op 22), lower
/// bound first. Multivalued columns are left alone: their bounds may hold on different values.
void qtree_bounds_to_between(QueryNodePtr& tree);

/// Files the leaves of a WHEN clause under their associations in the block's restriction table,
/// joining with an entry's earlier condition by `connective`. False after warning 950200,
/// 950201, 950205 or 950206.
[[nodiscard]] bool when_clause_assoc(QueryStatement& statement, QueryNodePtr tree, std::int16_t connective);

/// Checks that the multivalued columns of an expression share one association (950201) and
/// that no single-valued column is its table's association key (950205). `first` receives the
/// first multivalued binding met.
[[nodiscard]] bool assoc_column_check(const query_column* column, column_binding*& first);

/// Adds the binding to the reference list of the block's current restriction entry.
void query_ref_track(query_block& block, column_binding* binding);

/// Turns retrieval wildcards ('^' one character, a leading '[' any prefix, a trailing ']' any
/// suffix) into a MATCHES pattern; a text with none is returned as it is.
std::string match_pattern_from_wildcards(STR text);

/// Whether classes `left` and `right` may meet under `op`. False after warning 950043 or 950044.
[[nodiscard]] bool sql_type_compatible(const QueryStatement& statement, ValueClass left, pred_op op,
                                       ValueClass right);

/// The key layout stored at the head of sort and select lists: FF FF 00 01, the table count
/// (2 bytes, big-endian), 00 00, then per table its name's length (2 bytes), name, four 00 bytes.
std::string query_key_layout(const query_block& block);

/// The key image of the current row over the block's tables (read back by the row work lists).
std::string qcols_key_image(const query_block& block);

}  // namespace kestrune
