// UNION rows.

#include "exec/rows/union_rows.h"

#include "base/collate.h"
#include "base/dynamic_array.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/engine.h"
#include "exec/rows/row_sort.h"
#include "exec/rows/run_state.h"
#include "exec/rows/subquery.h"

namespace kestrune {

namespace {

// Keeps the finished rows of a member.
class member_rows : public query_row_sink {
 public:
  int output_record(query_block& block, const std::string* row) override {
    rows.push_back(row ? *row : output_row(block));
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }
  std::vector<std::string> rows;
};

int member_run(query_statement& member, std::vector<std::string>& rows) {
  member_rows sink;
  query_block* top = member.top();
  if (!top) return -1;
  statement_run& run = statement_of(*top);
  run.statement = &member;
  run.sink = &sink;
  int result = optimize_query(member);
  if (result == 0) result = query_prepare_tree(*top);
  if (result == 0) result = qengine(*top);
  if (result != 0) return result;
  rows = std::move(sink.rows);
  return 0;
}

// The rows once each, in byte order: the whole row is the key, its fields parted by text
// marks so that rows compare field by field.
std::vector<std::string> distinct_rows(std::vector<std::string> rows) {
  row_sort sort({false}, {false}, true);
  for (const std::string& row : rows) {
    std::string key = row;
    for (char& ch : key)
      if (ch == mark::field) ch = mark::text;
    sort.add({key}, row);
  }
  return sort.finish();
}

int node_rows(const union_node& node, std::vector<std::string>& rows) {
  if (node.leaf()) {
    const union_node* only = node.left ? node.left.get() : node.right.get();
    if (only) return node_rows(*only, rows);
    return node.member ? member_run(*node.member, rows) : -1;
  }
  std::vector<std::string> right;
  if (const int r = node_rows(*node.left, rows); r != 0) return r;
  if (const int r = node_rows(*node.right, right); r != 0) return r;
  for (std::string& row : right) rows.push_back(std::move(row));
  if (!node.all) rows = distinct_rows(std::move(rows));
  return 0;
}

std::vector<std::string> ordered(const query_block& block, std::vector<std::string> rows) {
  if (block.sort_keys.empty()) return rows;
  std::vector<int> positions;
  std::vector<bool> right, descending;
  for (const sort_key& key : block.sort_keys) {
    int at = 0;
    for (std::size_t i = 0; i < block.output_columns.size(); ++i)
      if (block.output_columns[i].get() == key.output_column) at = static_cast<int>(i) + 1;
    positions.push_back(at);
    const column_spec* spec = key.output_column;
    right.push_back(spec && spec->column && spec->column->is_number);
    descending.push_back(key.descending);
  }
  row_sort sort(std::move(right), std::move(descending));
  for (const std::string& row : rows) {
    std::vector<std::string> keys;
    for (const int at : positions) keys.push_back(at > 0 ? dyn_extract(row, at, 0, 0) : std::string());
    sort.add(keys, row);
  }
  return sort.finish();
}

}  // namespace

int union_rows_output(query_block& block, const union_node& tree) {
  std::vector<std::string> rows;
  if (const int r = node_rows(tree, rows); r != 0) return r;
  for (const std::string& row : ordered(block, std::move(rows)))
    if (const int r = row_deliver(block, &row); r != 0) return r;
  return 0;
}

}  // namespace kestrune
