#pragma once
// The executor's working state of a running statement and of each of its blocks, hung on the
// model's opaque `exec` slots, and the seams through which rows leave the row engine: the
// report writer or an SQL cursor takes finished rows, the SQL row changes take rows to write.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/str.h"
#include "exec/change/scan_errors.h"
#include "exec/rows/run/group_replay.h"
#include "query/model/block.h"

namespace kestrune {

struct SELLIST;
class RowSort;
struct HashedGroups;

/// Where the rows of a top block go. `row` is null when the row is the current rows of the
/// block's tables (a plain row), else a finished row whose field n is output column n (a group
/// row, a UNION row, a sorted row read back).
class QueryRowSink {
 public:
  virtual ~QueryRowSink() = default;
  /// The report writer's output of one row. Returns 0, or a message number that ends the run.
  virtual int output_record(query_block& block, const std::string* row) = 0;
  /// An SQL cursor's row: stored in the statement cursor, which then marks it delivered.
  virtual int put_row(query_block& block, const std::string* row) = 0;
};

/// The SQL row changes of INSERT ... SELECT, UPDATE and DELETE for the current row. Each
/// returns 0, or -1 after its own message.
class QueryRowChanges {
 public:
  virtual ~QueryRowChanges() = default;
  /// INSERT from a query: `source` is 'L' for a plain row (the output columns' values), 'O'
  /// for a finished row `row`.
  virtual int write_row(query_block& block, char source, const std::string* row) = 0;
  virtual int delete_current(query_block& block) = 0;
  virtual int update_current(query_block& block) = 0;
};

/// The process's defaults, which the report writer and the row changes plug in. A statement's
/// own choice (`StatementRun`) overrides them.
void set_default_row_sink(QueryRowSink* sink);
void set_default_row_changes(QueryRowChanges* changes);

/// What belongs to one run of a statement, on its top block.
struct StatementRun {
  QueryStatement* statement = nullptr;
  std::int64_t row_count = 0;  // the rows selected, listed or counted
  QueryRowSink* sink = nullptr;
  QueryRowChanges* changes = nullptr;
  SELLIST* output_list = nullptr;           // where SELECT and SSELECT put their ids
  bool unique_sort = false;                 // a sorted row whose keys repeat is dropped
  std::vector<std::string> search_strings;  // SEARCH and ESEARCH
  bool delivered = false;                   // a row went to the statement cursor since the flag was cleared
  bool cursor_done = false;                 // the cursor's rows are all delivered
  bool delivered_any = false;               // a source cursor was executed for this run
  std::optional<int> planned;               // what `query_plan` gave, until the run takes it
};

/// The row images a DISTINCT block or an IN subquery has met: an ordered set under the
/// comparison the values were given.
class ValueTree {
 public:
  explicit ValueTree(bool numeric = false, bool right = false) : numeric_(numeric), right_(right) {}
  /// True when `value` is new (and is now kept).
  bool insert(STR value);
  bool contains(STR value) const;
  std::size_t size() const { return values_.size(); }
  bool null_seen = false;

 private:
  struct ValueOrder {
    bool numeric, right;
    bool operator()(const std::string& a, const std::string& b) const;
  };
  bool numeric_, right_;
  std::set<std::string, ValueOrder> values_{ValueOrder{numeric_, right_}};
};

/// One GROUP BY key while groups are cut.
struct GroupKeyState {
  std::string previous, current, closed;
  bool right = false;
};

/// The executor's working state of one block.
/// A leaf as it stood before an uncorrelated subquery's answer was folded into it.
struct FoldedLeaf {
  query_node* leaf = nullptr;
  pred_op op = pred_op::none;
  ColumnPtr left, right, upper;
  column_binding* binding = nullptr;
  std::shared_ptr<void> subquery_root;
  bool single_pair = false;
  bool all_values = false;
};

struct BlockRun {
  std::uint16_t group_flags = 0;  // `group_flag`
  std::vector<GroupKeyState> group_keys;
  std::shared_ptr<RowSort> group_sort;  // rows gathered in group order
  std::shared_ptr<RowSort> order_sort;  // output rows gathered for ORDER BY
  // An UPDATE or DELETE that decides all its rows before it changes any: the rows its
  // condition took, in the order they came (exec/rows/run/engine.cpp).
  bool changes_after_rows = false;
  std::shared_ptr<RowSort> decided_rows;
  // The sort keys and row image of the row going into `order_sort`, kept for their room.
  std::vector<std::string> order_keys;
  std::string order_image;
  std::vector<std::string> remembered;  // output columns without a value tree: the group's value
  std::vector<double> running_totals;   // PERCENT: each output column's total over the rows taken
  std::vector<const query_column*> stepped_columns;  // scratch of `set_functions_step`
  bool group_started = false;                        // a row of the current group has been taken
  bool rows_are_group_rows = false;                  // `order_sort` holds finished rows, not row images
  std::unordered_set<std::string> distinct_images;
  std::shared_ptr<ValueTree> values;        // an IN subquery's values
  std::string left_value;                   // a correlated subquery: the outer value compared
  std::vector<FoldedLeaf> folded;           // an uncorrelated subquery: the leaves it was folded into
  std::unique_ptr<StatementRun> statement;  // top blocks: the run of the statement
  GroupReplayState replay;                  // the group replay after a lock abort
  std::shared_ptr<HashedGroups> hashed;     // GROUP BY by hash (exec/rows/run/grouping.h)
  bool hash_given_up = false;               // the groups by hash outgrew their memory
};

/// Bits of `BlockRun::group_flags`.
namespace group_flag {
inline constexpr std::uint16_t sorting = 2;   // the group sort is running
inline constexpr std::uint16_t in_order = 4;  // rows arrive in group order
inline constexpr std::uint16_t no_row = 8;    // no row has arrived yet (with `in_order`)
}  // namespace group_flag

/// The state of `block`, made on first use.
BlockRun& run_of(query_block& block);
/// The run of the statement `block` belongs to, made on first use on its top block.
StatementRun& statement_of(query_block& block);
/// The top block of `block`'s statement.
query_block& top_of(query_block& block);
/// Whether the statement `block` belongs to is SQL.
bool sql_mode(const query_block& block);

/// The sink and row changes in force for `block`'s statement.
QueryRowSink* row_sink(query_block& block);
QueryRowChanges* row_changes(query_block& block);

}  // namespace kestrune
