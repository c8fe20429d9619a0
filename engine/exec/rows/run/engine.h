#pragma once
// The row loops of the query engine: a block's combined rows pulled from its join plan one at
// a time, each qualified and routed by per-row processing, and the block finished when the
// rows run out.

#include <string>
#include <vector>

#include "base/str.h"

#include "query/model/block.h"

namespace kestrune {

/// Runs `block` to its end. Returns 0; -1 when a subquery or an SQL row change failed;
/// 950251 when a lock abort ended the run; or the message number that per-row processing or
/// the row output returned.
int qengine(query_block& block);

/// `cursor_qengine` mode flag: rewind the plan and return.
inline constexpr int cursor_rewind = 2;

/// Delivers the next row of `block` into its statement cursor: 0 when a row was delivered (or
/// after a rewind), -1 at the end of the rows, -8 when a scan stopped at a group end, else the
/// failure's message number. Rows that exist only once all rows are read (groups, an
/// aggregate, sorted rows) all go to the cursor with the call that finds the end.
int cursor_qengine(query_block& block, int mode_flags);

/// Qualifies and routes the block's current row. Returns 0 when the row was taken or
/// rejected, else as `qengine`; for a subquery block, 1 when its predicate is decided.
int process_selected_row(query_block& block);

/// Runs a whole statement whose blocks are parsed: plans it (no optimiser: written order),
/// runs its uncorrelated subqueries ahead, runs the top block and replays its sorted output.
/// `sink` takes the rows (null: the process's default). Returns the count of the statement
/// (rows output, selected or counted), or -1 on failure; the count is also in @SELECTED. The
/// explicit ids that were not found stay in the first table's list for the caller to report.
std::int64_t query_run(QueryStatement& statement, class QueryRowSink* sink);

/// Plans the statement ahead of its run, so that a report shows the plan (and EXPLAIN's
/// question) before its first page: 0 to run, -2 when an index gave the whole output list,
/// -1 when planning failed or EXPLAIN was told to stop. `query_run` then runs the plan made.
int query_plan(QueryStatement& statement);

/// The values of the block's output columns for the current row, one a field.
std::string output_row(query_block& block);
/// The same into `row`, in place of what it held, in the room it keeps.
void output_row_into(query_block& block, std::string& row);
/// The same values, one an element of `values` (resized to the output columns).
void output_values(query_block& block, std::vector<std::string>& values);
/// The same values, each into the text `texts` gives at its place (one an output column); a
/// text past the output columns is emptied.
void output_values(query_block& block, const std::vector<std::string*>& texts);
/// The value of one output column of the block for the current row.
std::string output_column_value(query_block& block, const column_spec& shown);

/// Whether an output column's values are numbers (they sort and compare as numbers).
bool output_column_numeric(const column_spec& shown);

/// Whether `block` is a report over a UNION with PERCENT columns: each of their values is a
/// share of the column's total over every row the UNION gives.
bool union_shares_percent(query_block& block);

/// While a UNION's rows are gathered for such a report, its members hand the values of those
/// columns as they stand rather than as shares of their own rows' totals.
class UnionPercentScope {
 public:
  explicit UnionPercentScope(query_block& block);
  ~UnionPercentScope();
  UnionPercentScope(const UnionPercentScope&) = delete;
  UnionPercentScope& operator=(const UnionPercentScope&) = delete;

 private:
  std::vector<bool> whole_;
  const std::vector<bool>* outer_;
};

/// Takes the grand totals of `block`'s PERCENT columns over the gathered `rows` (field n is
/// output column n) for the report.
void union_percent_rows(query_block& block, const std::vector<std::string>& rows);

/// A numeric value as DISTINCT compares it: each value (split at subvalue marks, joined by
/// value marks) normalised, so that equal numbers give equal images; the null value as it is.
std::string mv_numeric_image(STR value);

/// Whether the DISTINCT image of `row` (output values, one a field) is new to the block.
bool row_image_build(query_block& block, const std::string& row);

/// Hands a finished row (field n is output column n) or, with null, the current rows to the
/// consumer of the block: a subquery's predicate, an INSERT, the statement cursor or the
/// report writer. DISTINCT blocks drop repeated rows here.
int row_deliver(query_block& block, const std::string* row);

}  // namespace kestrune
