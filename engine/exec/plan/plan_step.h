#pragma once
// The join plan of a block: one step for each table, the first the outermost. The planner
// chooses each step's access letter; the join driver (exec/rows/run/join.h) keeps the per-step
// state while rows are fetched.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/model/block.h"
#include "record/scan.h"

namespace kestrune {

class RecordFilter;
struct StepHold;

/// Index lookups made again at each run of a block, with the values that statement parameters
/// and the enclosing row have then. Made by the optimiser; run by the join driver.
struct IndexRunLookup {
  /// A multi-part index read by the key its parts' values make.
  struct MultipartRead {
    std::string index_name;
    std::vector<ColumnPtr> parts;  // the value of each part, in part order
  };
  std::vector<MultipartRead> multiparts;  // their lists intersected
  std::vector<QueryNodePtr> conditions;   // conjuncts served by single-field indexes, intersected
  bool with_plan_ids = false;             // intersected with the ids the plan's own lookups gave
  // What the plan's own ids were read by, read again when the plan serves a later execution of
  // the statement: conjuncts and multi-part keys of literals, or the order of an index.
  std::vector<QueryNodePtr> plan_conditions;
  std::vector<MultipartRead> plan_multiparts;
  const column_binding* order_key = nullptr;  // ORDER BY or GROUP BY read in this key's index order
  bool descending = false;
  // The ORDER BY keys that the index order stands for: a run that cannot read the order again
  // sorts by them instead.
  std::vector<SortKey> replaced_order;
  // The order's ids were not read by the plan, which nothing showed: they are read when the
  // rows are first wanted in that order (`groups_ids_read`), and not at all for groups by hash.
  bool ids_at_run = false;
  // The table is a view whose rows an index of its base table found, found again for each
  // execution of the statement before its views run (`table_ref::view_keys`).
  bool view_keys = false;

  bool has_run_values() const { return !multiparts.empty() || !conditions.empty(); }
  bool has_plan_lookups() const {
    return !plan_multiparts.empty() || !plan_conditions.empty() || order_key || view_keys;
  }
};

/// How a step's table is read.
namespace access {
inline constexpr char inquire = 'A';
inline constexpr char copy_primary = 'D';
inline constexpr char explicit_ids = 'E';
inline constexpr char file_scan = 'F';
inline constexpr char index_join = 'I';
inline constexpr char key_only = 'K';
inline constexpr char merge_probed = 'M';
inline constexpr char trigger_new = 'N';  // the running trigger's new row
inline constexpr char trigger_old = 'O';  // the running trigger's old row
inline constexpr char merge_driving = 'P';
inline constexpr char select_list = 'S';
inline constexpr char primary_key = 'T';
}  // namespace access

/// `plan_step::status`.
enum class StepStatus : std::int16_t { unpositioned = 0, positioned = 1, stopped = 8 };

/// The state of an outer join's inner table for the current outer row.
enum class OuterState : std::int8_t { no_match = 0, matched = 1, null_row_given = -1 };

struct plan_step {
  table_ref* table = nullptr;
  table_ref* primary = nullptr;  // D and T: the outer table the step reads through
  std::shared_ptr<plan_step> next;
  StepStatus status = StepStatus::unpositioned;
  char letter = access::file_scan;
  ColumnPtr join_column;     // T: the primary's column whose value is this table's key
  bool outer_inner = false;  // the inner side of a left outer join
  OuterState outer = OuterState::no_match;
  // The running position of the letters that walk a list.
  std::vector<std::string> key_names;  // T over a multivalued column: the keys still to try
  std::size_t id_cursor = 0;           // E: the next explicit id
  std::vector<std::string> used_ids;   // E: ids already delivered (repeat check)
  bool repeat_check = false;
  std::unique_ptr<ScanState> scan;  // F
  // F of a block's one table: its selection compiled for the scan (exec/rows/run/record_filter.h),
  // when it compiles; made at the first scan.
  std::shared_ptr<const RecordFilter> filter;
  bool filter_tried = false;
  bool filter_passed = false;  // the row just scanned is one that `filter` let through
  // S without a select list: the ids an index gave the table, read again for each outer row;
  // S of an inner step or a subquery: the ids of its select list, read from it once.
  std::vector<std::string> index_ids;
  std::size_t index_next = 0;
  // S whose lookups are made again: at each run with the values of that run (`run_ids`, or a
  // scan when no lookup can serve them), and the plan's own (`index_ids`) once for each later
  // execution of the statement (a scan for that execution when they cannot be read then).
  std::shared_ptr<const IndexRunLookup> run_lookup;
  std::vector<std::string> run_ids;
  bool run_scan = false;
  bool plan_scan = false;
  std::uint64_t plan_ids_execution = 0;  // the execution the plan's ids were read for; 0 the plan's own
  bool list_read = false;                // S: the select list is read into `index_ids`
  std::string index_name;                // I: the index looked up with the primary's `join_column` value
  std::vector<ColumnPtr> key_parts;      // E: the primary's columns whose values make up the key
  // M: this table's rows ordered by the merge column's value, made once; the driving side's
  // value is `primary_merge`'s for the outer row.
  ColumnPtr merge_column, primary_merge;
  struct MergeEntry {
    std::string value, key;
  };
  std::vector<MergeEntry> merge_rows;
  bool merge_built = false;
  std::size_t merge_next = 0, merge_end = 0;
  // T over a table that the optimiser's estimate finds no larger than its primary and small
  // enough to hold in memory: the join driver may read its records once for each execution and
  // look them up by key.
  bool hold_keyed = false;
  // S of an index order that only served GROUP BY, whose groups are made by hash: the file is
  // scanned, which reads the same records.
  bool scan_for_groups = false;
  // The join driver's memory of the step (exec/rows/run/join.cpp): the selection's conditions on
  // this table alone, and the rows or records it holds.
  std::shared_ptr<StepHold> hold;
};

/// The steps of `block`'s plan in order; empty when it has none.
std::vector<plan_step*> plan_steps(const query_block& block);

/// The step that reads `table`, or null.
plan_step* plan_step_of(const query_block& block, const table_ref* table);

/// Gives `block` the plan that reads its tables in the order written, each by the access its
/// own settings ask for: explicit ids, its input select list, or a file scan. `outer_inner`
/// marks the tables that are the inner side of a left outer join.
void plan_in_written_order(query_block& block);

/// The optimiser's entry for a statement (exec/optimise/optimise.cpp): plans every block.
/// Returns 0 to run, -1 on failure, or -2 when a retrieval SELECT or SSELECT needs no run: an
/// index gave its whole output list, already in the statement's output list with its count in
/// the run's row count. Under NOOPTIMIZE every block is planned in written order.
int optimize_query(QueryStatement& statement);

}  // namespace kestrune
