// The cursor of a view: the view's own statement, parsed from the text its catalog area keeps,
// run once before the statement that names the view reads it; its rows are kept with the base
// rows they came from, so that a change through the view finds its base row.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/run_state.h"
#include "exec/view/view.h"
#include "exec/view/view_internal.h"
#include "file/open/records.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

std::vector<view_state*> opening_views;
NestedQueryParser view_query_parser = nullptr;

std::unique_ptr<QueryStatement> parse_view_query(STR text, QueryStatement& outer,
                                                 const std::function<void(QueryStatement&)>& prepare) {
  if (!view_query_parser) {
    warning(msg::view_not_readable);
    return nullptr;
  }
  return view_query_parser(text, outer, prepare);
}

// While a view's query is parsed, the tables it names are opened for the view's owner.
struct OpeningScope {
  explicit OpeningScope(view_state& view) { opening_views.push_back(&view); }
  ~OpeningScope() { opening_views.pop_back(); }
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
};

// Every row of the view's query becomes a view row kept with its base row.
class ViewRowCollector : public QueryRowSink {
 public:
  explicit ViewRowCollector(view_state& view) : view_(view) {}
  int output_record(query_block& /*block*/, const std::string* row) override {
    if (view_row_build(view_, true, row) != 0) return -1;
    ViewFetchedRow fetched;
    fetched.key = std::move(view_.row_key);
    fetched.record = std::move(view_.row_record);
    if (!row && view_.base()) fetched.base = {view_.base()->key, view_.base()->record};
    view_.rows.push_back(std::move(fetched));
    view_.row_key.clear();
    view_.row_record.clear();
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }

 private:
  view_state& view_;
};

std::vector<table_ref*> tables_of(QueryStatement& statement) {
  std::vector<table_ref*> out;
  for (const std::unique_ptr<query_block>& block : statement.blocks) {
    for (const std::unique_ptr<table_ref>& table : block->tables) out.push_back(table.get());
    if (block->target && std::find(out.begin(), out.end(), block->target) == out.end())
      out.push_back(block->target);
  }
  return out;
}

query_block* block_of(QueryStatement& statement, const table_ref& table) {
  for (const std::unique_ptr<query_block>& block : statement.blocks) {
    if (block->target == &table) return block.get();
    for (const std::unique_ptr<table_ref>& t : block->tables)
      if (t.get() == &table) return block.get();
  }
  return statement.top();
}

int open_views(QueryStatement& statement, view_state* enclosing);

int open_one(QueryStatement& statement, query_block& block, table_ref& table, view_state* enclosing) {
  const SICA* area = table.catalog();
  const std::optional<ViewDefinition> definition = area ? view_definition_of(*area) : std::nullopt;
  if (!definition) {
    warning(msg::view_not_readable);
    return -1;
  }
  std::string text = definition->text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty() || text.back() != ';') text += ';';

  auto view = std::make_shared<view_state>();
  view->table = &table;
  view->outer_block = &block;
  view->enclosing = enclosing;
  view->definition_flags = definition->flags;
  view->name = table.display_name.empty() && table.file ? table.file->name : table.display_name;
  {
    const OpeningScope scope(*view);
    view->query = parse_view_query(
        text, statement, [](QueryStatement& nested) { nested.top()->view_cursor_for_table = true; });
  }
  if (!view->query) return -1;
  if (view->query->kind() != query_stmt_kind::list || !view->block()) {
    warning(msg::view_not_readable);
    return -1;
  }
  table.view_definition_flags = static_cast<std::uint8_t>(definition->flags);
  table.view = view;
  table.reader = &view_read_by_key;
  (void)view_state_build(*view);
  return open_views(*view->query, view.get());
}

int open_views(QueryStatement& statement, view_state* enclosing) {
  for (table_ref* table : tables_of(statement)) {
    if (!table_is_view(*table) || table->view) continue;
    if (const int failed = open_one(statement, *block_of(statement, *table), *table, enclosing))
      return failed;
  }
  return 0;
}

int execute(view_state& view) {
  if (view.executed) return 0;
  view.rows.clear();
  view.next_row = 0;
  view_find_index_keys(view);
  if (view.table && view.table->view_keys) {
    // Its rows are read by the keys the index found, each when the statement wants it.
    view.executed = true;
    return 0;
  }
  if (query_views_execute(*view.query) != 0) return -1;
  view.rows.clear();
  ViewRowCollector collector(view);
  if (query_run(*view.query, &collector) < 0) return -1;
  view.executed = true;
  view.next_row = 0;
  return 0;
}

}  // namespace

void set_nested_query_parser(NestedQueryParser parser) { view_query_parser = parser; }

view_state* view_being_opened() { return opening_views.empty() ? nullptr : opening_views.back(); }

int view_cursor_open(QueryStatement& statement, query_block& block, table_ref& table) {
  return open_one(statement, block, table, view_being_opened());
}

int query_views_open(QueryStatement& statement) { return open_views(statement, nullptr); }

int query_views_execute(QueryStatement& statement) {
  for (table_ref* table : tables_of(statement))
    if (table->view && execute(*table->view) != 0) return -1;
  return 0;
}

void query_views_reset(QueryStatement& statement) {
  for (table_ref* table : tables_of(statement))
    if (table->view) {
      table->view->executed = false;
      table->view_keys.reset();
      if (table->view->query) query_views_reset(*table->view->query);
    }
}

void view_cursor_release(table_ref& table) {
  table.view.reset();
  table.view_keys.reset();
  table.reader = nullptr;
}

int view_cursor_fetch(table_ref& table, bool first) {
  view_state* view = table.view.get();
  if (!view) return -1;
  if (first) view->next_row = 0;
  if (table.view_keys) {
    // The rows an index found: each read by its key.
    const std::vector<std::string>& keys = table.view_keys->keys;
    while (view->next_row < keys.size()) {
      const std::string key = keys[view->next_row++];
      std::string record;
      if (view_read_by_key(table, key, record) != read_status::found) continue;
      table.key = key;
      table.record = std::move(record);
      return 0;
    }
    return -1;
  }
  if (view->next_row >= view->rows.size()) return -1;
  if (view->keep_aside) view_value_slot(*view, 0, 5);
  const ViewFetchedRow& row = view->rows[view->next_row++];
  view_row_current(*view, row);
  table.key = row.key;
  table.record = row.record;
  return 0;
}

int view_read_by_key(table_ref& table, STR key, std::string& record) {
  view_state* view = table.view.get();
  if (!view || !view->key_readable) {
    warning(msg::view_not_keyed, view ? STR(view->name) : STR(table.display_name));
    return read_status::not_found;
  }
  if (table.view_keys) {
    // The view's query did not run: the row is read from the base table by its key.
    int status = read_status::not_found;
    record = view_read_row(*view->block(), table, key, status, 0);
    return status;
  }
  for (const ViewFetchedRow& row : view->rows) {
    if (row.key != key) continue;
    view_row_current(*view, row);
    record = row.record;
    return read_status::found;
  }
  return read_status::not_found;
}

void view_row_current(view_state& view, const ViewFetchedRow& row) {
  if (table_ref* base = view.base()) {
    base->key = row.base.key;
    base->record = row.base.record;
    base->null_row = false;
    table_release_values(*base);
    // A view over another view: the row of the view below is current too, and so on down to
    // the table, so that a change reaches the table's row that this row came from.
    if (view_state* below = base->view.get())
      for (const ViewFetchedRow& under : below->rows)
        if (under.key == row.base.key && under.record == row.base.record) {
          view_row_current(*below, under);
          break;
        }
  }
  view.row_key = row.key;
  view.row_record = row.record;
  view.row_built = true;
}

}  // namespace kestrune
