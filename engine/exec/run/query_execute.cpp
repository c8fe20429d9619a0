#include "exec/run/query_execute.h"

#include <memory>
#include <vector>

#include "base/at_variables.h"
#include "base/dynamic_array.h"
#include "base/fatal.h"
#include "base/layer.h"
#include "base/msg.h"
#include "exec/change/row_change.h"
#include "exec/report/report.h"
#include "exec/rows/column_value.h"
#include "exec/rows/engine.h"
#include "exec/rows/run_state.h"
#include "file/descriptor.h"
#include "file/keyfile.h"
#include "file/open.h"
#include "file/records.h"
#include "interp/itype.h"
#include "interp/program.h"
#include "query/model/block.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser.h"
#include "query/parse/query_files.h"
#include "record/open_by_name.h"
#include "record/select.h"
#include "vec/correlatives.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

query_command_services* services = nullptr;

std::optional<std::string> read_record(FDESC& file, STR id) {
  int status = 0;
  std::string record = DBread(file, id, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

// The lexer's view of the account: the VOC, the dictionaries of the statement's tables and the
// command level's services.
class EngineLexerHost : public LexerHost {
 public:
  EngineLexerHost(FDESC& voc, query_statement& statement) : voc_(voc), statement_(statement) {}
  QueryParse* parse = nullptr;

  std::optional<std::string> dictionary_record(STR word) override {
    FDESC* dictionary = dictionary_of(current_table());
    if (!dictionary) return std::nullopt;
    return read_record(*dictionary, word);
  }
  std::optional<std::string> voc_record(STR word, bool sql) override {
    if (auto found = read_record(voc_, word)) return found;
    if (!sql) return std::nullopt;
    std::string upper(word);
    ltu(upper);
    if (upper == word) return std::nullopt;
    return read_record(voc_, upper);
  }
  std::optional<std::string> remote_record(STR file, STR id) override {
    FDESC target;
    if (DBopenfile(target, voc_, "", file) != open_by_name::opened) return std::nullopt;
    std::optional<std::string> record = read_record(target, id);
    DBclose(target);
    return record;
  }
  std::string file_path(STR word, STR part, bool in_dictionary) override {
    FDESC* holder = in_dictionary ? dictionary_of(current_table()) : &voc_;
    if (!holder) return {};
    KeyFile found = DBkeyfile(*holder, part, word);
    return found.path ? *found.path : std::string();
  }
  int flavour_keyword(STR /*name*/) override { return 0; }

  int statement_kind() override { return static_cast<int>(statement_.kind()); }
  std::uint32_t statement_options() override { return statement_.stmt() ? statement_.stmt()->options : 0; }
  void set_tape_mode(int mode) override {
    if (statement_.stmt()) statement_.stmt()->tape_mode = static_cast<std::int16_t>(mode);
  }
  void set_record_tree_field(int field) override {
    if (statement_.stmt()) statement_.stmt()->record_tree_field = static_cast<std::int16_t>(field);
  }
  bool dictionary_open() override { return dictionary_of(current_table()) != nullptr; }

  std::string expand_prompts(STR text) override {
    return services ? services->expand_prompts(text) : std::string(text);
  }
  std::optional<std::string> continuation_line() override {
    return services ? services->continuation_line() : std::nullopt;
  }
  void keep_sentence(STR sentence) override {
    if (services) services->keep_sentence(sentence);
  }

  // A column of SQL: a dictionary item of a table of the block being read or of a block it
  // lies in; TABLE.COLUMN names the table by its name or correlation name.
  std::optional<ResolvedName> sql_column(STR word) override {
    const std::size_t dot = word.find('.');
    for (query_block* block = statement_.building; block; block = block->parent) {
      for (const auto& table : block->tables) {
        FDESC* dictionary = dictionary_of(table.get());
        if (!dictionary) continue;
        if (dot != STR::npos && dot > 0 && names_table(*table, word.substr(0, dot)))
          if (auto record = read_record(*dictionary, word.substr(dot + 1)))
            return ResolvedName{T::TK_FIELDNM, std::move(*record)};
        if (auto record = read_record(*dictionary, word)) return ResolvedName{T::TK_FIELDNM, std::move(*record)};
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> catalog_table(STR /*word*/) override { return std::nullopt; }
  std::optional<std::string> trigger_table(STR /*word*/) override {
    warning(msg::query_trigger_table_outside);
    return std::nullopt;
  }
  int sql_rewrite(std::string& /*statement*/, bool /*text_owned*/) override { return 0; }

 private:
  table_ref* current_table() {
    if (parse && parse->state.current_table) return parse->state.current_table;
    query_block* block = statement_.building ? statement_.building : statement_.top();
    return block ? block->first_table() : nullptr;
  }
  static FDESC* dictionary_of(table_ref* table) {
    if (!table) return nullptr;
    if (table->using_dictionary) return table->using_dictionary.get();
    if (table->file && table->file->dictionary) return table->file->dictionary.get();
    return nullptr;
  }
  static bool names_table(const table_ref& table, STR name) {
    if (table.file && table.file->name == name) return true;
    return table.display_name == name;
  }

  FDESC& voc_;
  query_statement& statement_;
};

// The row engine's rows go to the report writer.
class report_row_sink : public query_row_sink {
 public:
  int output_record(query_block& block, const std::string* row) override {
    query_block* up = &block;
    while (up->parent) up = up->parent;
    query_block& top = *up;
    const std::string line = row ? *row : output_row(block);
    std::vector<std::string> values;
    for (std::size_t from = 0;;) {
      const std::size_t at = line.find(mark::field, from);
      values.emplace_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    values.resize(top.output_columns.size());
    const table_ref* first = top.first_table();
    report_output_record(top, {first ? STR(first->key) : STR(), first ? STR(first->record) : STR(), &values});
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }
};

// The SQL row changes of the row loops.
class engine_row_changes : public query_row_changes {
 public:
  int write_row(query_block& block, char source, const std::string* row) override {
    return sql_write_row(block, source, row);
  }
  int delete_current(query_block& block) override { return sql_delete_current(block); }
  int update_current(query_block& block) override { return sql_update_current(block); }
};

// Dictionary items the row engine cannot read as fields.
class engine_item_code : public query_item_code {
 public:
  std::string eval_itype(const column_binding& binding, STR key, STR record, bool /*expression*/) override {
    ProgramRef code = binding.desc.compiled_code;
    if (!code) code = loaditype(binding.desc.record);
    if (!code) fatal(msg::itype_has_no_code);
    return EvalItype(code, record, key);
  }
  std::string apply_correlatives(const column_binding& binding, STR key, STR record, STR value) override {
    return kestrune::apply_correlatives(key, record, value, binding.desc.correlative);
  }
};

engine_row_changes row_changes_instance;
engine_item_code item_code_instance;

bool is_report(const stmt_block& stmt) {
  switch (stmt.kind) {
    case query_stmt_kind::list:
    case query_stmt_kind::sort:
    case query_stmt_kind::sum_stat: return true;
    default: return false;
  }
}

// The closing message of a report: the records listed, or the rows of a query.
void report_closing(query_block& top, std::int64_t count) {
  const stmt_block& stmt = *top.stmt;
  const auto n = static_cast<std::int32_t>(count);
  if (stmt.sql()) {
    warning(msg::query_records_listed, n);
  } else if (stmt.kind == query_stmt_kind::sum_stat) {
    warning(msg::query_records_summed, n);
  } else {
    warning(msg::query_records_listed, n);
  }
}

// The message of the rows a change made.
void change_closing(const stmt_block& stmt, std::int32_t rows) {
  switch (stmt.kind) {
    case query_stmt_kind::insert_values:
    case query_stmt_kind::insert_query:
      if (rows == 1) warning(msg::query_row_inserted);
      else warning(msg::query_rows_inserted, rows);
      break;
    case query_stmt_kind::delete_:
      if (rows == 1) warning(msg::query_row_deleted);
      else warning(msg::query_rows_deleted, rows);
      break;
    default:
      if (rows == 1) warning(msg::query_row_updated);
      else warning(msg::query_rows_updated, rows);
      break;
  }
}

report_settings settings_for(const query_statement& statement) {
  report_settings settings;
  settings.pick_syntax = statement.pick_syntax;
  settings.item_mode = statement.stmt()->modes.item;
  settings.ids_suppressed = statement.stmt()->modes.id_suppressed;
  return settings;
}

// A report: the writer laid out over the statement's print channel, fed by the row engine.
std::int64_t run_report(query_statement& statement) {
  query_block& top = *statement.top();
  const std::unique_ptr<report_sink> sink = channel_sink(top.stmt->print_channel);
  report_hooks hooks;
  report_begin(top, *sink, hooks, settings_for(statement));
  if (report_refused(top)) return -1;
  if (!statement.stmt()->modes.item && !report_format(top)) return -1;
  report_row_sink rows;
  const std::int64_t count = query_run(statement, &rows);
  if (count < 0) return -1;
  report_finish(top);
  if (!top.stmt->summary_suppressed) report_closing(top, count);
  return count;
}

// SELECT and SSELECT: the ids go to the select list the sentence names.
std::int64_t run_select(query_statement& statement) {
  query_block& top = *statement.top();
  const int number = top.stmt->output_list;
  SELLIST list{};
  SELinit(list);
  if (SELmake(list, list_kind::memory) != 0) return -1;
  statement_of(top).output_list = &list;
  const std::int64_t count = query_run(statement, nullptr);
  statement_of(top).output_list = nullptr;
  if (count < 0) {
    SELclose(list);
    return -1;
  }
  SELclose(Select[number]);
  if (count > 0) {
    SELcpy(Select[number], list);
    if (SELactivate(Select[number]) != 0) return -1;
  } else {
    SELclose(list);
  }
  if (!top.stmt->summary_suppressed) warning(msg::list_selected, static_cast<std::int32_t>(count), number);
  return count;
}

// INSERT, UPDATE and DELETE inside the statement's own transaction; a failure rolls it back.
std::int64_t run_change(query_statement& statement) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  if (sql_check_statement_locks(top) != 0) return -1;
  if (sql_statement_begin(top) != 0) return -1;
  std::int64_t result = 0;
  if (stmt.kind == query_stmt_kind::insert_values) {
    result = sql_write_row(top, 'E', nullptr) == 0 ? 1 : -1;
    if (result == 1) stmt.rows_changed = 1;
  } else {
    statement_of(top).changes = &row_changes_instance;
    result = query_run(statement, nullptr) < 0 ? -1 : 0;
  }
  if (result < 0) {
    (void)sql_statement_end(top, false);
    return -1;
  }
  if (sql_statement_end(top, true) != 0) return -1;
  const std::int32_t rows = stmt.kind == query_stmt_kind::insert_values ? 1 : stmt.rows_changed;
  change_closing(stmt, rows);
  return rows;
}

std::int64_t run_parsed(query_statement& statement) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  switch (stmt.kind) {
    case query_stmt_kind::set_sql:
    case query_stmt_kind::call:
    case query_stmt_kind::create_view: return 0;
    case query_stmt_kind::insert_values:
    case query_stmt_kind::insert_query:
    case query_stmt_kind::delete_:
    case query_stmt_kind::update: return run_change(statement);
    case query_stmt_kind::select:
    case query_stmt_kind::sselect:
      if (!stmt.sql()) return run_select(statement);
      return run_report(statement);
    case query_stmt_kind::count: {
      const std::int64_t count = query_run(statement, nullptr);
      if (count >= 0 && !stmt.summary_suppressed) warning(msg::query_records_counted, static_cast<std::int32_t>(count));
      return count;
    }
    default:
      if (is_report(stmt)) return run_report(statement);
      warning(msg::query_kind_not_closed, static_cast<int>(stmt.kind));
      return -1;
  }
}

// What a statement leaves behind, run or failed: the report's @-variables.
void clear_row_variables() {
  str_store(STR(), ATvar[at::filename]);
  str_store(STR(), ATvar[at::id]);
  str_store(STR(), ATvar[at::record]);
}

}  // namespace

void set_query_command_services(query_command_services* given) { services = given; }

void plug_query_execution() {
  set_query_item_code(&item_code_instance);
  set_default_row_changes(&row_changes_instance);
}

std::int64_t query_execute(STR verb, STR text, STR /*second*/, bool pick_syntax, std::uint32_t flags) {
  FDESC* voc = services ? services->voc() : nullptr;
  if (!voc) {
    warning(msg::queries_unavailable, verb);
    ATvar[at::selected].store_integer(-1);
    return -1;
  }
  query_statement statement;
  statement.pick_syntax = pick_syntax;
  query_block* top = query_block_new(statement, nullptr);
  statement.building = top;
  top->stmt->text = std::string(text);
  top->stmt->text_copy = std::string(text);

  EngineLexerHost host(*voc, statement);
  const std::unique_ptr<QueryFiles> files = engine_query_files(*voc);
  QueryParse parse(host);
  host.parse = &parse;
  parse.statement = &statement;
  parse.files = files.get();

  std::int64_t count = -1;
  const auto work = [&] {
    parse.lexer.start(text, verb, pick_syntax);
    if (query_parse(parse) != 0) return;
    statement.building = statement.top();
    count = run_parsed(statement);
  };
  if (flags & query_call::own_layer) {
    if (run_in_layer(LayerKind::query, work)) {
      count = -1;
      if (query_block* t = statement.top(); t && t->stmt->statement_transaction) (void)sql_statement_end(*t, false);
    }
  } else {
    work();
  }
  if (count < 0) ATvar[at::selected].store_integer(-1);
  else ATvar[at::selected].store_integer(static_cast<std::int32_t>(count));
  query_block_free(statement);
  clear_row_variables();
  return count;
}

}  // namespace kestrune
