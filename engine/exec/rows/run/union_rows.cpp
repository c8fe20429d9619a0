// UNION rows.

#include "exec/rows/run/union_rows.h"

#include <optional>

#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/row_sort.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/run_state.h"
#include "exec/rows/run/subquery.h"
#include "query/model/cursor_hooks.h"

namespace kestrune {

namespace {

// Keeps the finished rows of a member.
class MemberRows : public QueryRowSink {
 public:
  int output_record(query_block& block, const std::string* row) override {
    rows.push_back(row ? *row : output_row(block));
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }
  std::vector<std::string> rows;
};

int member_run(QueryStatement& member, std::vector<std::string>& rows) {
  MemberRows sink;
  query_block* top = member.top();
  if (!top) return -1;
  StatementRun& run = statement_of(*top);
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
  RowSort sort({false}, {false}, true);
  for (const std::string& row : rows) {
    std::string key = row;
    for (char& ch : key)
      if (ch == mark::field) ch = mark::text;
    sort.add({key}, row);
  }
  return sort.finish();
}

int node_rows(const UnionNode& node, std::vector<std::string>& rows) {
  if (node.leaf()) {
    const UnionNode* only = node.left ? node.left.get() : node.right.get();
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
  for (const SortKey& key : block.sort_keys) {
    int at = 0;
    for (std::size_t i = 0; i < block.output_columns.size(); ++i)
      if (block.output_columns[i].get() == key.output_column) at = static_cast<int>(i) + 1;
    positions.push_back(at);
    const column_spec* shown = key.output_column;
    right.push_back(shown && output_column_numeric(*shown));
    descending.push_back(key.descending);
  }
  RowSort sort(std::move(right), std::move(descending));
  for (const std::string& row : rows) {
    std::vector<std::string> keys;
    for (const int at : positions) keys.push_back(at > 0 ? dyn_extract(row, at, 0, 0) : std::string());
    sort.add(keys, row);
  }
  return sort.finish();
}

// Hands one combined row on. The top block stands for the whole UNION, so the DISTINCT of
// its first member does not apply to the combined rows.
int deliver_union_row(query_block& block, const std::string& row) {
  const bool distinct = block.distinct;
  block.distinct = false;
  const int result = row_deliver(block, &row);
  block.distinct = distinct;
  return result;
}

// Executes the source cursor when it is not running yet.
int source_start(query_block& block, SqlCursorHooks& hooks) {
  StatementRun& run = statement_of(block);
  if (run.cursor_done) return -1;
  const int executed = hooks.cursor_execute(*block.union_tree);
  return executed == 0 ? 0 : (executed == -2 ? -1 : executed);
}

// Every row of the source cursor, in the order of the block's sort keys.
int source_all_rows(query_block& block, SqlCursorHooks& hooks, std::vector<std::string>& rows) {
  std::string row;
  for (;;) {
    const int fetched = hooks.cursor_fetch(*block.union_tree, row);
    if (fetched == -1) break;
    if (fetched != 0) {
      hooks.cursor_close(*block.union_tree);
      return fetched == -2 ? -1 : fetched;
    }
    rows.push_back(std::move(row));
  }
  hooks.cursor_close(*block.union_tree);
  if (srverrflg.lockabort) {
    srverrflg.lockabort = false;
    return 950251;
  }
  rows = ordered(block, std::move(rows));
  return 0;
}

}  // namespace

std::vector<std::string> union_distinct_rows(std::vector<std::string> rows) {
  return distinct_rows(std::move(rows));
}

int union_cursor_rows(query_block& block) {
  SqlCursorHooks* hooks = cursor_hooks();
  if (!hooks || !block.union_tree) return -1;
  // PERCENT shares a value out over every row the UNION gives: the rows are all read first.
  const bool percent = union_shares_percent(block);
  std::optional<UnionPercentScope> whole;
  if (percent) whole.emplace(block);
  if (const int started = source_start(block, *hooks); started != 0) return started;
  std::vector<std::string> rows;
  if (block.sort_keys.empty() && !percent) {
    std::string row;
    for (;;) {
      const int fetched = hooks->cursor_fetch(*block.union_tree, row);
      if (fetched == -1) break;
      if (fetched != 0) {
        hooks->cursor_close(*block.union_tree);
        return fetched == -2 ? -1 : fetched;
      }
      if (const int r = deliver_union_row(block, row); r != 0) {
        hooks->cursor_close(*block.union_tree);
        return r;
      }
    }
    hooks->cursor_close(*block.union_tree);
    if (srverrflg.lockabort) {
      srverrflg.lockabort = false;
      return 950251;
    }
    return 0;
  }
  if (const int r = source_all_rows(block, *hooks, rows); r != 0) return r;
  whole.reset();
  if (percent) union_percent_rows(block, rows);
  for (const std::string& row : rows)
    if (const int r = deliver_union_row(block, row); r != 0) return r;
  return 0;
}

int union_cursor_next(query_block& block) {
  SqlCursorHooks* hooks = cursor_hooks();
  if (!hooks || !block.union_tree) return -1;
  StatementRun& run = statement_of(block);
  if (run.cursor_done) return -1;
  if (!block.sort_keys.empty()) {
    if (const int started = source_start(block, *hooks); started != 0) return started;
    std::vector<std::string> rows;
    if (const int r = source_all_rows(block, *hooks, rows); r != 0) return r;
    run.cursor_done = true;
    for (const std::string& row : rows)
      if (const int r = deliver_union_row(block, row); r != 0) return r;
    return rows.empty() ? -1 : 0;
  }
  if (!run.delivered_any) {
    if (const int started = source_start(block, *hooks); started != 0) return started;
    run.delivered_any = true;
  }
  std::string row;
  const int fetched = hooks->cursor_fetch(*block.union_tree, row);
  if (fetched != 0) {
    hooks->cursor_close(*block.union_tree);
    run.cursor_done = true;
    return fetched == -2 ? -1 : fetched;
  }
  return deliver_union_row(block, row);
}

int union_rows_output(query_block& block, const UnionNode& tree) {
  std::vector<std::string> rows;
  if (const int r = node_rows(tree, rows); r != 0) return r;
  for (const std::string& row : ordered(block, std::move(rows)))
    if (const int r = row_deliver(block, &row); r != 0) return r;
  return 0;
}

}  // namespace kestrune
