#pragma once
// How each table of a block is reached before any join: keys that the selection names become
// explicit ids, and secondary indexes turn single-table conditions into a list of ids. Index
// access is an accelerator only: the conditions it serves stay in the selection and are decided
// again on every row, so an index can narrow what is read but never change what qualifies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exec/plan/plan_step.h"
#include "query/model/block.h"

namespace kestrune {

struct AKDESC;
struct FDESC;
struct SELLIST;

/// Whether the '=' of `a` and `b` compares two texts by a locale's collation, under which texts
/// of other bytes may be equal ("straße" and "strasse"): then no key read of the bytes decides it.
bool collation_decides(const query_column* a, const query_column* b);

/// Keys compared with literals ('=' or IN with a list, at the top of the selection) become the
/// table's explicit ids; the conjunct leaves the selection. Tables of an outer join, tables
/// with ids or a select list already, and views are left alone.
void plan_explicit_ids(query_block& block);

/// The ids that an index of `table`'s file gives for `condition`, a comparison of one of the
/// table's columns with literals (`=`, IN a list, BETWEEN, `<`, `<=`, `>`, `>=`): a superset of the
/// records that satisfy it, with the index's name in `index_name`. None when no index serves it,
/// or the table may not use its indexes now (NOINDEX, written by the active transaction, changed
/// by the statement, an index that cannot be read).
std::optional<std::vector<std::string>> literal_index_ids(QueryStatement& statement, query_block& block,
                                                          table_ref& table, const query_node& condition,
                                                          std::string& index_name);

/// The ids of the plan's own lookups of `table` read again now, for a later execution of the
/// statement. None when they cannot be read now (an index that cannot be read, a file the
/// transaction has written): the table is then scanned, or read in the order it had.
std::optional<std::vector<std::string>> index_plan_ids(query_block& block, table_ref& table,
                                                       const IndexRunLookup& lookup);

/// The ids of `table` for one run of its block: those of `run`'s lookups with the current
/// values, intersected with `plan_ids` when the plan had some. None when no lookup can serve
/// these values (an empty value, a value left out of an index, an index that cannot be read):
/// the table is then scanned for the run.
std::optional<std::vector<std::string>> index_run_ids(query_block& block, table_ref& table,
                                                      const IndexRunLookup& run,
                                                      const std::vector<std::string>& plan_ids);

/// Gives `table` the ids of its indexes for the top-level conjuncts they serve. Returns 0, -1
/// after warning 20506 when the table asks for an index (REQIDX) and none serves, or -2 for an
/// unsorted retrieval SELECT or SSELECT of the ids whose whole selection the lookups decide: the
/// ids are then in the statement's output list, their count in the run's row count. A conjunct
/// (or a multi-part index's parts) compared with statement parameters or the enclosing row is
/// looked up at each run instead (`IndexRunLookup`). `report` receives the EXPLAIN lines of
/// what the index processed.
int choose_index_access(QueryStatement& statement, query_block& block, table_ref& table, std::string& report);

/// The index of `table`'s file that can find the records holding a value of `column` by a
/// lookup, or null: none exists, the table must not use indexes (NOINDEX, written by the active
/// transaction), or the column is not compared byte for byte with what the index holds.
const AKDESC* index_for_column(const query_block& block, const table_ref& table, const query_column& column);

/// Makes the ids an index gave `table` the statement's whole output list, their number the run's
/// row count. Returns -2, the optimiser's answer when a statement needs no run.
int index_ids_as_output(query_block& block, table_ref& table);

/// As `index_for_column`, for a value known only as the rows are read: an index that leaves
/// records with an empty value out could not find them, so it is not taken.
const AKDESC* index_for_any_value(const query_block& block, const table_ref& table,
                                  const query_column& column);

/// The ids of every record of `table` in the order of the values of `binding`'s field, from an
/// index that holds every record once (single-valued, empty values kept); descending when
/// asked. None when no such index can be used.
std::optional<std::vector<std::string>> ids_in_index_order(const table_ref& table,
                                                           const column_binding& binding, bool descending);
/// Whether `ids_in_index_order` can give the ids, without reading them: false after the same
/// warning when the index is not accessible.
bool index_order_readable(const table_ref& table, const column_binding& binding);

/// A retrieval SELECT or SSELECT whose output list an index gives whole, with no selection,
/// limit or sampling: appends that index's values to `list` in its order. Without output
/// columns or sort keys the index is the one on the record key, with the justification of the
/// dictionary's "@ID" item, and its values are the ids; with SAVING UNIQUE of one plain field it
/// is the field's, and its values, each once, are what the unique sort would save (NO.NULLS
/// leaves the empty value out). Returns the number of values; -1 when the index could not be
/// read (the statement fails); none (nothing appended) when no index gives exactly that list:
/// the caller then runs the statement.
std::optional<std::int64_t> select_from_index(QueryStatement& statement, SELLIST& list);

/// The estimated rows of an open file; -1 for a view.
std::int64_t estimate_row_count(const FDESC& file, const table_ref& table);
/// The width of one row of `table`'s file: the catalog's when it has one, else 100.
std::int64_t file_row_size(const table_ref& table);
/// Sets the row estimate of every table of `block`.
void estimate_tables(query_block& block);

}  // namespace kestrune
