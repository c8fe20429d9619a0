// Query blocks, table references and their release.

#include "query/model/block.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "file/open/records.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

BlockReleaseListener* release_listener = nullptr;

// The outermost statement running takes @SQL.DATE and @SQL.TIME once; statements run inside it
// share them. This mirrors the @-variables, which are themselves process-wide.
bool statement_date_held = false;

}  // namespace

int read_with_dbread(table_ref& table, STR key, std::string& record) {
  if (!table.open_file) return read_status::unreadable;
  int status = 0;
  record = DBread(*table.open_file, key, status);
  return status;
}

namespace {

void take_statement_date(stmt_block& stmt) {
  if (statement_date_held) return;
  int day = 0, seconds = 0;
  todaytime(day, seconds);
  ATvar[at::sql_date] = VAR::of_integer(day);
  ATvar[at::sql_time] = VAR::of_integer(seconds);
  stmt.owns_statement_date = true;
  statement_date_held = true;
}

// Reads the first id of a list and puts the list back at its start.
[[nodiscard]] bool first_id_readable(SELLIST& list) {
  const std::size_t read_position = list.read_position;
  const std::int64_t spill_read = list.spill_read;
  const std::string read_buffer = list.read_buffer;
  const std::size_t buffer_position = list.read_buffer_position;
  const bool keep_open = list.keep_open;
  list.keep_open = true;
  std::string id;
  const int status = readnext(list, id);
  list.keep_open = keep_open;
  list.read_position = read_position;
  list.spill_read = spill_read;
  list.read_buffer = read_buffer;
  list.read_buffer_position = buffer_position;
  return status == 0 || status == 1;
}

}  // namespace

void set_block_release_listener(BlockReleaseListener* listener) { release_listener = listener; }

QueryStatement::~QueryStatement() { query_block_free(*this); }

STR table_ref_name(const table_ref& table) {
  return table.file ? STR(table.file->name) : STR(table.display_name);
}

query_block* query_block_new(QueryStatement& statement, query_block* parent) {
  auto block = std::make_unique<query_block>();
  if (!parent) {
    statement.sub_blocks = 0;
    block->stmt = std::make_unique<stmt_block>();
    take_statement_date(*block->stmt);
  } else {
    if (parent->children.size() >= static_cast<std::size_t>(max_children)) {
      warning(msg::query_too_many_subqueries, parent->number);
      return nullptr;
    }
    block->number = ++statement.sub_blocks;
    block->parent = parent;
    parent->children.push_back(block.get());
  }
  block->sample_interval = 1;
  if (!statement.blocks.empty()) statement.blocks.back()->next = block.get();
  statement.blocks.push_back(std::move(block));
  return statement.blocks.back().get();
}

table_ref* table_ref_new(QueryStatement& statement, TableRefArgs args) {
  query_block* block = statement.building ? statement.building : statement.top();
  if (!block) return nullptr;
  if (args.inquire) {
    for (const auto& t : block->tables)
      if (t->inquire) {
        warning(msg::query_second_inquire);
        return nullptr;
      }
  }
  auto table = std::make_unique<table_ref>();
  table->file = args.file;
  table->reader = read_with_dbread;
  const STR file_name = args.file ? STR(args.file->name) : STR();
  const std::string qualifier =
      args.voc_record.empty() ? std::string() : dyn_extract(args.voc_record, 9, 0, 0);
  const bool null_qualifier = !args.voc_record.empty() && qualifier == sql_null_text();
  if (args.correlation_name) {
    table->display_name = *args.correlation_name;
    table->correlation_named = true;
  } else if (args.voc_record.empty() || null_qualifier || qualifier.empty() ||
             file_name.ends_with("_" + qualifier))  // TABLE_ASSOC names its association already
    table->display_name = std::string(file_name);
  else
    table->display_name = std::string(file_name) + mark::text + qualifier;
  if (args.using_path) table->using_path = std::move(*args.using_path);
  table->using_dictionary_name = std::move(args.using_dictionary_name);
  table->explicit_ids = std::move(args.explicit_ids);
  table->inquire = args.inquire;

  if (args.list_number != -1 && statement.kind() != query_stmt_kind::create_view) {
    int number = args.list_number;
    if (statement.sql) {
      if (number < 0 || number >= select_list_count || Select[number].state != ListState::active) {
        warning(msg::query_list_not_active, number);
        return nullptr;
      }
    } else if (number < 0 || number >= select_list_count) {
      number = 0;
    }
    table->list_number = static_cast<std::int16_t>(number);
    table->input_list = &Select[number];
    if (!args.association.empty() && !first_id_readable(*table->input_list))
      fatal(msg::query_list_unreadable);
  }
  table->association = std::move(args.association);
  if (!args.voc_record.empty()) {
    if (!null_qualifier) {
      if (!qualifier.empty()) {
        table->qualifier = qualifier;
        table->association = qualifier;
      }
    } else if (table->display_name.size() > 1 && table->display_name[0] == '@') {
      // A pseudo-table: @OLD, @NEW, or @TMP (whose letter T is already taken).
      const char letter = table->display_name[1];
      table->access_method = letter == 'T' ? 'K' : letter;
    }
  }
  block->tables.push_back(std::move(table));
  return block->tables.back().get();
}

void query_block_free(QueryStatement& statement) {
  if (statement.blocks.empty()) return;
  query_block& top = *statement.blocks.front();
  if (release_listener) {
    if (top.stmt && !top.stmt->files.empty()) release_listener->tables_closing(statement);
    for (const auto& block : statement.blocks) {
      for (const auto& table : block->tables) release_listener->table_released(statement, *table);
      if (block->own_target) release_listener->table_released(statement, *block->own_target);
    }
  }
  if (top.stmt && top.stmt->owns_statement_date) statement_date_held = false;
  // Trees and columns point into tables and bindings: release them first.
  for (const auto& block : statement.blocks) {
    block->where.reset();
    block->having.reset();
    block->index_predicates.reset();
    block->when_slot.reset();
    block->exploding.reset();
    block->restrictions.clear();
    block->output_columns.clear();
    block->sort_keys.clear();
    block->set_list.clear();
    block->value_column.reset();
  }
  statement.blocks.clear();
  statement.building = nullptr;
  statement.sub_blocks = 0;
  statement.shared_leaves.clear();
  statement.node_memory = 0;
}

}  // namespace kestrune
