// The executor's state of statements and blocks, and the row seams.

#include "exec/rows/run/run_state.h"

#include "base/text/collate.h"

namespace kestrune {

namespace {

QueryRowSink* default_sink = nullptr;
QueryRowChanges* default_changes = nullptr;

}  // namespace

void set_default_row_sink(QueryRowSink* sink) { default_sink = sink; }
void set_default_row_changes(QueryRowChanges* changes) { default_changes = changes; }

bool ValueTree::ValueOrder::operator()(const std::string& a, const std::string& b) const {
  return (numeric ? compare(a, b, 0) : comp(a, b, right ? Justify::right : Justify::left)) < 0;
}

bool ValueTree::insert(STR value) { return values_.emplace(value).second; }

bool ValueTree::contains(STR value) const { return values_.find(std::string(value)) != values_.end(); }

BlockRun& run_of(query_block& block) {
  if (!block.exec) block.exec = std::make_shared<BlockRun>();
  // A plain cast: a cast of the shared pointer would count a reference up and down on every row.
  return *static_cast<BlockRun*>(block.exec.get());
}

query_block& top_of(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  return *top;
}

StatementRun& statement_of(query_block& block) {
  BlockRun& run = run_of(top_of(block));
  if (!run.statement) run.statement = std::make_unique<StatementRun>();
  return *run.statement;
}

bool sql_mode(const query_block& block) {
  const query_block* top = &block;
  while (top->parent) top = top->parent;
  if (top->exec) {
    const auto& run = *static_cast<const BlockRun*>(top->exec.get());
    if (run.statement && run.statement->statement) return run.statement->statement->sql;
  }
  return top->stmt && top->stmt->sql();
}

QueryRowSink* row_sink(query_block& block) {
  StatementRun& run = statement_of(block);
  return run.sink ? run.sink : default_sink;
}

QueryRowChanges* row_changes(query_block& block) {
  StatementRun& run = statement_of(block);
  return run.changes ? run.changes : default_changes;
}

}  // namespace kestrune
