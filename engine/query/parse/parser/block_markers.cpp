// What the marker rules do to the block under construction, and the check of set functions
// against plain columns that the `chkset` marker runs.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/parse/parser/markers.h"
#include "query/parse/parser/parser.h"
#include "query/parse/retrieval_actions.h"

namespace kestrune {

namespace {

using namespace retrieval;

struct ColumnCounts {
  int set_functions = 0, fields = 0, others = 0;
};

// Counts the set functions and leaves of an expression, not descending into set functions.
void count_column(const query_column* column, ColumnCounts& counts) {
  std::vector<const query_column*> pending{column};
  while (!pending.empty()) {
    const query_column* c = pending.back();
    pending.pop_back();
    if (!c) continue;
    if (c->set_function != 0) {
      ++counts.set_functions;
    } else if (c->is_leaf()) {
      if (c->kind == column_kind::field)
        ++counts.fields;
      else
        ++counts.others;
    } else {
      pending.push_back(c->left.get());
      pending.push_back(c->right.get());
    }
  }
}

}  // namespace

bool select_check_set_functions(query_block& block) {
  if ((block.grouping & 1) || block.all_columns) return true;
  ColumnCounts counts;
  for (const auto& shown : block.output_columns) {
    if (shown->column)
      count_column(shown->column.get(), counts);
    else if (shown->kind == 'F')
      ++counts.fields;
  }
  if (counts.set_functions == 0 && !block.having) return true;
  if (counts.set_functions > 0 && counts.fields == 0) {
    block.set_functions = true;  // one result row
    return true;
  }
  warning(msg::query_set_functions_mixed);
  return false;
}

int block_check_set_functions(QueryParse& q) { return select_check_set_functions(building(q)) ? 0 : 1; }

int block_output_column_start(QueryParse& q) {
  building(q).last_output_column = nullptr;
  return 0;
}

int block_selection_start(QueryParse& q) {
  building(q).every = false;
  return 0;
}

int block_group_by_start(QueryParse& q) {
  query_block& block = building(q);
  block.grouping |= 1;
  if (block.sql_statement) block.sql_statement_flags |= 0x4000 | 0x8000;
  return 0;
}

}  // namespace kestrune
