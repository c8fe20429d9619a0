// The executor's state of statements and blocks, and the row seams.

#include "exec/rows/run/run_state.h"

#include "base/text/collate.h"

namespace kestrune {

namespace {

query_row_sink* default_sink = nullptr;
query_row_changes* default_changes = nullptr;

}  // namespace

void set_default_row_sink(query_row_sink* sink) { default_sink = sink; }
void set_default_row_changes(query_row_changes* changes) { default_changes = changes; }

bool value_tree::order::operator()(const std::string& a, const std::string& b) const {
  return (numeric ? compare(a, b, 0) : comp(a, b, right ? Justify::right : Justify::left)) < 0;
}

bool value_tree::insert(STR value) { return values_.emplace(value).second; }

bool value_tree::contains(STR value) const { return values_.find(std::string(value)) != values_.end(); }

block_run& run_of(query_block& block) {
  if (!block.exec) block.exec = std::make_shared<block_run>();
  // A plain cast: a cast of the shared pointer would count a reference up and down on every row.
  return *static_cast<block_run*>(block.exec.get());
}

query_block& top_of(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  return *top;
}

statement_run& statement_of(query_block& block) {
  block_run& run = run_of(top_of(block));
  if (!run.statement) run.statement = std::make_unique<statement_run>();
  return *run.statement;
}

bool sql_mode(const query_block& block) {
  const query_block* top = &block;
  while (top->parent) top = top->parent;
  if (top->exec) {
    const auto& run = *static_cast<const block_run*>(top->exec.get());
    if (run.statement && run.statement->statement) return run.statement->statement->sql;
  }
  return top->stmt && top->stmt->sql();
}

query_row_sink* row_sink(query_block& block) {
  statement_run& run = statement_of(block);
  return run.sink ? run.sink : default_sink;
}

query_row_changes* row_changes(query_block& block) {
  statement_run& run = statement_of(block);
  return run.changes ? run.changes : default_changes;
}

}  // namespace kestrune
