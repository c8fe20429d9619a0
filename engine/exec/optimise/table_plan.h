#pragma once
// What the optimiser knows of each table of a block while it plans: its row estimate, where
// the join tree puts it, and the ids an index gave it. Hung on `table_ref::join`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/model/block.h"

namespace kestrune {

struct IndexRunLookup;

struct TableAccessPlan {
  std::int64_t estimate = 0;
  table_ref* parent = nullptr;  // the primary this table is joined to; null while it is free
  char letter = 0;              // the access chosen for the table
  /// One table joined to this one.
  struct JoinedTable {
    table_ref* table = nullptr;
    char kind = 'C';             // 'T' key join, 'I' index join, 'M' sort/merge, 'C' cartesian
    ColumnPtr primary_column;    // this table's column that leads to the secondary
    ColumnPtr secondary_column;  // the secondary's joined column
    std::string index;           // 'I': the secondary's index on that column
  };
  std::vector<JoinedTable> secondaries;
  bool index_served = false;           // `index_ids` came from an index
  std::vector<std::string> index_ids;  // each once: sorted, or in the index's order for ORDER BY
  std::string index_name;
  bool ids_from_where = false;                       // the explicit ids were taken from the selection
  ColumnPtr generated_key;                           // a column of the enclosing row that gives the key ('E')
  std::shared_ptr<const IndexRunLookup> run_lookup;  // lookups made at each run ('S')
  std::vector<ColumnPtr> generated_parts;            // the primary's columns that give each key part ('E')
};

/// The plan data of `table`, made on first use.
TableAccessPlan& plan_of(table_ref& table);
/// The plan data of `table`, or null when it has none.
const TableAccessPlan* find_plan(const table_ref& table);

/// A plain column of one of `block`'s own tables (not of an enclosing block), or null.
table_ref* column_table(const query_block& block, const query_column* column);
/// Whether `column` is its table's record key as stored (field 0, no conversion).
bool is_key_column(const query_column* column);

/// Slots of the top-level AND chain of `tree`, in order.
void conjunct_slots(QueryNodePtr& tree, std::vector<QueryNodePtr*>& slots);
/// Removes the AND nodes left with an empty operand after conjuncts were taken out.
void tidy_conjuncts(QueryNodePtr& tree);

}  // namespace kestrune
