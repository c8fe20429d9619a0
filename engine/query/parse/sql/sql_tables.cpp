// SQL FROM lists: the files named, table references with their options, joins, and select
// lists as input. Each table is opened for the query through `SqlTableFiles` and checked
// against the user's rights.

#include <algorithm>
#include <charconv>
#include <memory>
#include <tuple>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/access/kept_open.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/net_file.h"
#include "query/model/block.h"
#include "query/model/condition.h"
#include "query/model/sql_settings.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"
#include "query/parse/names/association_members.h"
#include "query/parse/names/file_list.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/sql_actions.h"
#include "record/files/kept_records.h"
#include "sqlcat/lookup.h"

namespace kestrune {

namespace {

// The value of a join word (JOIN, INNER JOIN, LEFT OUTER JOIN) for the join rule to read.
enum class JoinKind { inner, outer };

/// The file layer's own access to a table's files.
class FileLayerTables : public SqlTableFiles {
 public:
  // The last holder lets the file go: it stays open for the next statement when it may
  // (file/access/kept_open.h), and is closed otherwise.
  std::shared_ptr<FDESC> open(STR path, bool /*for_writing*/) override {
    int status = 0;
    if (path.empty()) return nullptr;
    return open_kept(std::string(path), open_flag::view, status);
  }
  std::shared_ptr<FDESC> open_for_view(STR path) override {
    int status = 0;
    if (path.empty()) return nullptr;
    return open_kept(std::string(path), open_flag::view | open_flag::sql_keep_state, status);
  }
  // A dictionary's records (the key's description, the columns' items) are kept for the next
  // statements while its change count stands (record/files/kept_records.h).
  std::optional<std::string> read(FDESC& file, STR id) override { return read_kept(file, id); }
};

FileLayerTables file_layer_tables;
SqlTableFiles* plugged_tables = nullptr;
ViewTableRights view_rights = nullptr;

int value_code(const RuleCall& call, std::size_t index, int otherwise = 0) {
  return index < call.values.size() ? call.values[index]->code_or(otherwise) : otherwise;
}

table_ref* value_table(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* table = std::get_if<table_ref*>(&call.values[index]->value)) return *table;
  return nullptr;
}

file_entry* value_file(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* file = std::get_if<file_entry*>(&call.values[index]->value)) return *file;
  return nullptr;
}

bool is_number_text(STR text) {
  if (text.empty()) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

/// The statement's entry for the file just named: shared by every table that names it.
file_entry* file_entry_for(QueryParse& parse, const std::string& name, bool dictionary) {
  stmt_block& stmt = *sql_statement_of(parse).stmt();
  // The lexer found the paths as it read the name; a name it did not take as a file pointer
  // is looked up by its word.
  const std::string& word = parse.state.saved_lexeme.text;
  std::string data_path = parse.lexer.lex_data_path, dict_path = parse.lexer.lex_dict_path;
  if (data_path.empty()) data_path = parse.host.file_path(word, "", false);
  if (dict_path.empty()) dict_path = parse.host.file_path(word, "DICT", false);
  const std::string& data = dictionary ? dict_path : data_path;
  for (const auto& entry : stmt.files)
    if (entry->name == name && entry->dictionary_as_data == dictionary && entry->data_path == data) {
      ++entry->use_count;
      return entry.get();
    }
  auto entry = std::make_unique<file_entry>();
  entry->name = name;
  entry->dictionary_as_data = dictionary;
  entry->data_path = data;
  // The columns of a dictionary read as data are the items of DICT.DICT.
  entry->dictionary_path = dictionary ? parse.host.file_path("DICT.DICT", "", false) : dict_path;
  stmt.files.push_back(std::move(entry));
  return stmt.files.back().get();
}

/// UNNEST is allowed in a query, a view, a subquery, and an INSERT's query
/// part; the tables a statement changes cannot be unnested.
int unnest_check(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  const SqlParseState& sql = sql_parse_state(parse);
  const query_stmt_kind kind = statement.kind();
  const bool allowed = !statement.building->is_top() || kind == query_stmt_kind::sort ||
                       kind == query_stmt_kind::list || kind == query_stmt_kind::create_view ||
                       ((kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query) &&
                        !sql.unnest_target);
  if (!parse.lexer.lex_file_record.empty()) {
    warning(msg::sql_unnest_qualified, parse.state.saved_lexeme.text);
    return 1;
  }
  if (allowed) return 0;
  switch (kind) {
    case query_stmt_kind::delete_: warning(msg::sql_unnest_delete); break;
    case query_stmt_kind::insert_values:
    case query_stmt_kind::insert_query: warning(msg::sql_unnest_insert); break;
    case query_stmt_kind::update: warning(msg::sql_unnest_update); break;
    default: break;
  }
  return 1;
}

/// What stands between a table's name and its USING clause.
enum class TableForm { plain, explicit_ids, inquire, select_list };

/// Makes the table, opens it and checks the user's right to read it.
int table_reference(QueryParse& parse, const RuleCall& call, TableForm form) {
  QueryStatement& statement = sql_statement_of(parse);
  SqlParseState& sql = sql_parse_state(parse);
  file_entry* file = value_file(call, 0);
  if (!file) return 1;
  const std::size_t options = form == TableForm::plain ? 1 : 2;  // where udict stands
  if (form == TableForm::select_list && !parse.lexer.lex_file_record.empty() &&
      statement.kind() == query_stmt_kind::insert_values) {
    warning(msg::sql_insert_list_qualified,
            file->name + "_" + std::string(field_of(parse.lexer.lex_file_record, 9)));
    return 1;
  }
  TableRefArgs args;
  args.file = file;
  if (!sql.using_path.empty()) args.using_path = sql.using_path;
  if (value_code(call, options + 1) == 1) args.correlation_name = sql.correlation_name;
  if (form == TableForm::explicit_ids) args.explicit_ids = std::move(sql.explicit_ids);
  args.inquire = form == TableForm::inquire;
  args.list_number = form == TableForm::select_list ? value_code(call, 1, -1) : -1;
  args.association = parse.state.saved_keyword.text;
  args.voc_record = parse.lexer.lex_file_record;
  args.using_dictionary_name = std::move(sql.using_dictionary_name);
  sql.using_path.clear();
  sql.explicit_ids.clear();
  sql.using_dictionary_name.clear();
  table_ref* table = table_ref_new(statement, std::move(args));
  if (!table) return 1;
  table->no_index = form == TableForm::inquire || value_code(call, options + 2) == 1;
  if (sql_table_resolve(statement, *table, sql.opening_target, &parse.host) != 0) return 1;
  if (sql_table_open(statement, *table, parse.files) != 0) return 1;
  parse.state.saved_keyword.text.clear();
  call.result = ParseValue{table};
  return 0;
}

/// XMLDATA 'document' 'mapping' in FROM, a table of the prepared document's records,
/// described by the dictionary that USING or the mapping names.
int xmldata_table(QueryParse& parse, const RuleCall& call) {
  QueryStatement& statement = sql_statement_of(parse);
  SqlParseState& sql = sql_parse_state(parse);
  parse.lexer.from_seen = true;
  parse.lexer.hints.table_context = false;
  const std::string name = "XMLDATA:" + parse.state.saved_lexeme.text + "," + parse.state.saved_literal.text;
  file_entry* file = query_file_entry(statement, *parse.files, name, false, {});
  if (!file) return 1;
  file->data_path = name;
  TableRefArgs args;
  args.file = file;
  if (!sql.using_path.empty()) args.using_path = sql.using_path;
  args.using_dictionary_name = std::move(sql.using_dictionary_name);
  sql.using_path.clear();
  sql.using_dictionary_name.clear();
  table_ref* table = table_ref_new(statement, std::move(args));
  if (!table) return 1;
  table->no_index = false;
  if (sql_table_resolve(statement, *table, false, &parse.host) != 0 || !table->open_file) return 1;
  if (table->using_path.empty()) {
    const std::string dictionary = parse.files->xml_dictionary(*table->open_file);
    if (dictionary.empty()) return warning(msg::query_xml_no_dictionary), 1;
    const std::optional<std::string> path = parse.files->voc_path(dictionary, "DICT");
    if (!path) return warning(msg::xml_dictionary_not_found, dictionary), 1;
    table->using_path = *path;
    table->using_dictionary_name = dictionary;
  }
  if (sql_table_open(statement, *table, parse.files) != 0) return 1;
  call.result = ParseValue{table};
  return 0;
}

/// The right table joins the left one. The planner decides the access when it plans
/// the statement; the parser records the join as a cartesian step.
int join(QueryParse& parse, const RuleCall& call) {
  table_ref* left = value_table(call, 0);
  table_ref* right = value_table(call, 2);
  if (!left || !right) return 1;
  right->outer_join = value_code(call, 1) != static_cast<int>(JoinKind::inner);
  if (auto* on = std::get_if<QueryNodePtr>(&call.values[3]->value)) right->on_condition = *on;
  if (left->inquire || right->inquire) {
    warning(msg::sql_inquire_join);
    return 1;
  }
  left->join_partners.push_back({right, 'C'});
  right->join_parent = left;
  if (right->on_condition) right->on_condition = qtree_fold_constants(right->on_condition);
  (void)parse;
  call.result = ParseValue{right};
  return 0;
}

/// One column of JOIN ... USING: the column of the table just joined equals
/// the column of the first earlier table that has it. The column joins the block's USING list;
/// the leaf is ANDed to the condition of the columns before it.
int join_using_condition(QueryParse& parse, const RuleCall& call, QueryNodePtr previous) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  const std::string name = parse.state.saved_lexeme.text;
  if (block.tables.size() < 2) return 1;
  const auto field_column = [&](table_ref& table) -> std::pair<ColumnPtr, std::string> {
    const std::optional<std::string> record = dictionary_item(*parse.files, table, name);
    if (!record) return {};
    const std::shared_ptr<field_ref> ref =
        field_ref_new(statement, name, *record, &table, &block, false, true);
    if (!ref) return {};
    ColumnPtr column = qcol_make(statement, ref.get(), nullptr, {}, column_kind::field, 0);
    if (!column || !column->binding || column->binding->desc.item_type == 0) return {};
    return {std::move(column), *record};
  };
  table_ref& joined = *block.tables.back();
  const auto [right, unused] = field_column(joined);
  if (!right) {
    warning(msg::sql_using_not_a_column, name, joined.display_name);
    return 1;
  }
  ColumnPtr left;
  std::string record;
  table_ref* earlier = nullptr;
  for (std::size_t i = 0; i + 1 < block.tables.size() && !left; ++i) {
    std::tie(left, record) = field_column(*block.tables[i]);
    if (left) earlier = block.tables[i].get();
  }
  if (!left) {
    std::string before;
    for (std::size_t i = 0; i + 1 < block.tables.size(); ++i)
      before += (i ? ", " : "") + block.tables[i]->display_name;
    warning(msg::sql_using_not_a_column, name, before);
    return 1;
  }
  std::vector<UsingColumn>& listed = block.using_columns;
  if (std::any_of(listed.begin(), listed.end(), [&](const UsingColumn& c) { return c.name == name; })) {
    warning(msg::sql_using_column_twice, name);
    return 1;
  }
  const std::size_t table_index =
      static_cast<std::size_t>(std::find_if(block.tables.begin(), block.tables.end(),
                                            [&](const auto& t) { return t.get() == earlier; }) -
                               block.tables.begin());
  const auto table_index_of = [&](const UsingColumn& c) {
    return static_cast<std::size_t>(std::find_if(block.tables.begin(), block.tables.end(),
                                                 [&](const auto& t) { return t.get() == c.table; }) -
                                    block.tables.begin());
  };
  UsingColumn entry{earlier, name, record, left->field_number};
  const auto place = std::find_if(listed.begin(), listed.end(), [&](const UsingColumn& c) {
    const std::size_t at = table_index_of(c);
    return at > table_index || (at == table_index && c.field_number > entry.field_number);
  });
  listed.insert(place, std::move(entry));
  QueryNodePtr leaf = sql_pred_leaf(statement, std::move(left), right, nullptr,
                                    static_cast<int>(pred_op::equal), false, nullptr, nullptr);
  if (!leaf) return 1;
  if (previous)
    leaf = qtree_node_new(std::move(previous), query_token::and_, std::move(leaf), ClauseKind::where);
  call.result = ParseValue{std::move(leaf)};
  return 0;
}

/// The FROM list is complete.
int from_list(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  parse.lexer.from_seen = true;
  parse.lexer.hints.table_context = false;
  query_block& block = *statement.building;
  table_ref* first = block.first_table();
  if (!first) return 1;
  // The statement's file, as messages and @FILENAME name it, is the first table of its top block.
  if (block.is_top()) {
    statement.stmt()->file_name = first->display_name;
    ATvar[at::filename] = VAR::of_string(first->display_name);
  }
  const bool view = first->open_file && first->open_file->type == DBTYPE::VIEW;
  if (view && !(first->view_definition_flags & 0x8)) {
    if (!first->explicit_ids.empty()) return warning(msg::sql_view_explicit_ids), 1;
    if (first->list_number >= 0) return warning(msg::sql_view_select_list), 1;
    if (first->inquire) return warning(msg::sql_view_inquire), 1;
  }
  if (!first->association.empty()) {
    const std::size_t key_columns = first->catalog() ? std::max<std::size_t>(1, first->key_part_count) : 1;
    for (const ColumnPtr& id : first->explicit_ids) {
      if (id->kind == column_kind::marker) continue;
      std::size_t parts = 1;
      for (char c : id->text)
        if (c == mark::text) ++parts;
      if (parts <= key_columns) {
        warning(msg::sql_assoc_id_parts, id->text);
        return -1;
      }
    }
  }
  return 0;
}

/// The table reads the file's records through a name given in FROM.
int file_name(QueryParse& parse, const RuleCall& call, bool data_part) {
  std::string name = parse.state.saved_lexeme.text;
  if (data_part) name += "," + parse.state.saved_literal.text;
  call.result = ParseValue{file_entry_for(parse, name, false)};
  return 0;
}

/// UNNEST: a table of an association's values, in a query part that may unnest.
int unnest_name(QueryParse& parse, const RuleCall& call, bool data_part) {
  if (const int refused = unnest_check(parse)) return refused;
  return file_name(parse, call, data_part);
}

}  // namespace

int sql_from_list(QueryParse& q, const RuleCall&) { return from_list(q); }
int sql_from_xmldata(QueryParse& q, const RuleCall& call) { return xmldata_table(q, call); }
int sql_join(QueryParse& q, const RuleCall& call) { return join(q, call); }

int sql_join_without_condition(QueryParse&, const RuleCall&) {
  warning(msg::sql_join_needs_on);
  return 1;
}

int sql_join_using_open(QueryParse& q, const RuleCall&) {
  q.lexer.hints.table_context = false;
  q.lexer.hints.using_list = true;
  return 0;
}

int sql_join_using_close(QueryParse& q, const RuleCall& call) {
  q.lexer.hints.table_context = true;
  q.lexer.hints.using_list = false;
  call.result = *call.values[3];
  return 0;
}

int sql_join_on_open(QueryParse& q, const RuleCall&) {
  q.lexer.hints.table_context = false;
  return 0;
}

int sql_join_on_close(QueryParse& q, const RuleCall& call) {
  q.lexer.hints.table_context = true;
  call.result = *call.values[2];
  return 0;
}

int sql_using_first_column(QueryParse& q, const RuleCall& call) {
  return join_using_condition(q, call, nullptr);
}

int sql_using_next_column(QueryParse& q, const RuleCall& call) {
  const QueryNodePtr* previous = std::get_if<QueryNodePtr>(&call.values[0]->value);
  if (!previous || !*previous) return 1;
  return join_using_condition(q, call, *previous);
}

namespace {

int join_word(QueryParse& q, const RuleCall& call, JoinKind kind) {
  call.result = ParseValue::code(static_cast<int>(kind));
  q.lexer.hints.join_context = true;
  return 0;
}

}  // namespace

int sql_inner_join(QueryParse& q, const RuleCall& call) { return join_word(q, call, JoinKind::inner); }
int sql_left_join(QueryParse& q, const RuleCall& call) { return join_word(q, call, JoinKind::outer); }

int sql_right_join(QueryParse&, const RuleCall&) {
  warning(msg::sql_right_join);
  return 1;
}

int sql_full_join(QueryParse&, const RuleCall&) {
  warning(msg::sql_full_join);
  return 1;
}

int sql_table(QueryParse& q, const RuleCall& call) { return table_reference(q, call, TableForm::plain); }
int sql_table_of_ids(QueryParse& q, const RuleCall& call) {
  return table_reference(q, call, TableForm::explicit_ids);
}
int sql_table_inquired(QueryParse& q, const RuleCall& call) {
  return table_reference(q, call, TableForm::inquire);
}
int sql_table_of_list(QueryParse& q, const RuleCall& call) {
  return table_reference(q, call, TableForm::select_list);
}

int sql_table_name_start(QueryParse& q, const RuleCall&) {
  // The paths of the name about to be read; none left from an earlier name.
  q.lexer.lex_data_path.clear();
  q.lexer.lex_dict_path.clear();
  q.lexer.file_expected = true;
  q.lexer.hints.table_name = true;
  return 0;
}

int sql_table_name_end(QueryParse& q, const RuleCall&) {
  q.lexer.file_expected = false;
  q.lexer.hints.table_name = false;
  return 0;
}

int sql_file_name(QueryParse& q, const RuleCall& call) {
  sql_parse_state(q).explicit_ids.clear();
  return file_name(q, call, false);
}

int sql_data_part_name(QueryParse& q, const RuleCall& call) {
  sql_parse_state(q).explicit_ids.clear();
  return file_name(q, call, true);
}

int sql_dictionary_name(QueryParse& q, const RuleCall& call) {
  if (q.lexer.lex_file_from_catalog || !q.lexer.lex_file_record.empty()) {
    warning(msg::sql_dict_of_catalog_table);
    return 1;
  }
  call.result = ParseValue{file_entry_for(q, q.state.saved_lexeme.text, true)};
  return 0;
}

int sql_unnest_name(QueryParse& q, const RuleCall& call) { return unnest_name(q, call, false); }
int sql_unnest_data_part_name(QueryParse& q, const RuleCall& call) { return unnest_name(q, call, true); }

int sql_correlation_name(QueryParse& q, const RuleCall& call) {
  if (is_number_text(q.state.saved_lexeme.text)) {
    warning(msg::sql_numeric_correlation, q.state.saved_lexeme.text);
    return 1;
  }
  sql_parse_state(q).correlation_name = q.state.saved_lexeme.text;
  call.result = ParseValue::code(1);
  return 0;
}

int sql_using_dictionary(QueryParse& q, const RuleCall&) {
  SqlParseState& sql = sql_parse_state(q);
  sql.using_dictionary_name = q.lexer.lex_word;
  sql.using_path = q.host.file_path(q.lexer.lex_word, "DICT", false);
  return 0;
}

int sql_using_open(QueryParse& q, const RuleCall&) {
  q.lexer.lex_inject_count = 2;
  return 0;
}

int sql_explicit_id(QueryParse& q, const RuleCall&) {
  // A bit string's text begins with the letter of its radix.
  const char radix = q.state.saved_lexeme_radix;
  const std::string text =
      radix ? std::string(1, radix) + q.state.saved_lexeme.text : q.state.saved_lexeme.text;
  ColumnPtr id =
      qcol_make(sql_statement_of(q), nullptr, nullptr, text, column_kind::explicit_id, radix ? 'B' : 'L');
  if (!id) return 1;
  sql_parse_state(q).explicit_ids.push_back(std::move(id));
  return 0;
}

int sql_select_list_number(QueryParse& parse, const RuleCall& call) {
  SqlParseState& sql = sql_parse_state(parse);
  const QueryStatement& statement = sql_statement_of(parse);
  const int n = sql_word_number(parse);
  if (n == 0 && (statement.top()->sql_statement_flags & 0x100000))
    return warning(msg::sql_list_zero_cursor), 1;
  if (n < 0 || n > 10 || !is_number_text(parse.lexer.lex_word)) return warning(msg::sql_list_number, n), 1;
  if (sql.lists_taken[n]) return warning(msg::sql_list_taken, n), 1;
  sql.lists_taken[n] = true;
  call.result = ParseValue::code(n);
  return 0;
}

int sql_saved_list(QueryParse& parse, const RuleCall& call) {
  SqlParseState& sql = sql_parse_state(parse);
  if (!parse.state.saved_lexeme_quoted) return warning(msg::sql_list_name_quoted), 1;
  if (sql.lists_taken[0]) return warning(msg::sql_list_taken, 0), 1;
  // The saved list becomes select list 0, which the table then reads.
  if (!parse.files) return warning(msg::sql_saved_list_unreadable, parse.state.saved_lexeme.text), 1;
  if (parse.files->get_list(parse.state.saved_lexeme.text) < 0) return 1;
  sql.lists_taken[0] = true;
  call.result = ParseValue::code(0);
  return 0;
}

void set_sql_table_files(SqlTableFiles* files) { plugged_tables = files; }
void set_view_table_rights(ViewTableRights check) { view_rights = check; }
SqlTableFiles& sql_table_files() { return plugged_tables ? *plugged_tables : file_layer_tables; }

int sql_table_resolve(QueryStatement& statement, table_ref& table, bool target, LexerHost* host) {
  file_entry& file = *table.file;
  SqlTableFiles& files = sql_table_files();
  // SQL reads no file of another host.
  if (net_remote_name(file.data_path)) {
    warning(msg::sql_remote_file, file.name);
    return -1;
  }
  const bool in_view = view_rights && statement.top() && statement.top()->view_cursor_for_table;
  table.open_file = in_view ? files.open_for_view(file.data_path) : files.open(file.data_path, target);
  // A pointer the catalog made may name where the table was: the catalog says where it is now.
  // A table read by its keys alone (@TMP) needs no file now: its rows are looked for as its
  // keys are read, and those not found are reported. A table read through a select list still
  // needs its file, or every row would go unread without a word.
  if (!table.open_file && !in_view && table.access_method == 'K' && !table.explicit_ids.empty()) return 0;
  if (!table.open_file && host && !file.dictionary_as_data)
    if (const std::optional<std::string> pointer = host->catalog_refresh(file.name)) {
      const std::string data(field_of(*pointer, 2));
      if (data != file.data_path) {
        file.data_path = data;
        file.dictionary_path = std::string(field_of(*pointer, 3));
        file.dictionary = nullptr;
        table.open_file = files.open(file.data_path, target);
      }
    }
  if (!table.open_file) {
    warning(msg::file_unreachable, file.name);
    return -1;
  }
  table.sql = table.open_file->sql.get();
  if (in_view) return view_rights(statement, table);
  if (const sql_state* state = table.sql) {
    // The table a statement changes has its own right tested by the statement; every other
    // table of it, like every table of a query, must be readable by the user.
    if (!target && !(state->rights & sql_right::select)) {
      warning(msg::not_permitted);
      return -1;
    }
  }
  (void)statement;
  return 0;
}

namespace {

STR trim_blanks(STR text) {
  const std::size_t from = text.find_first_not_of(' ');
  if (from == STR::npos) return {};
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

std::vector<STR> split_words(STR text) {
  std::vector<STR> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = text.find_first_not_of(' ', at);
    if (from == STR::npos) break;
    const std::size_t to = std::min(text.find(' ', from), text.size());
    words.push_back(text.substr(from, to - from));
    at = to;
  }
  return words;
}

std::int16_t field_number_of(STR text) {
  int n = 0;
  const STR t = trim_blanks(text);
  std::from_chars(t.data(), t.data() + t.size(), n);
  return static_cast<std::int16_t>(n);
}

// The field numbers of an association the catalog does not describe, from its dictionary
// record: a field, a controlling field and its dependants, or a phrase of member fields.
int association_positions_load(SqlTableFiles& files, FDESC& dictionary, table_ref& table) {
  const std::optional<std::string> record = files.read(dictionary, table.association);
  if (!record) return warning(msg::query_assoc_missing, table.association), -1;
  const STR type = field_of(*record, 1);
  std::vector<std::int16_t>& positions = table.association_positions;
  positions.clear();
  if (type.starts_with("D") || type.starts_with("I")) {
    positions.push_back(field_number_of(field_of(*record, 2)));
    return 0;
  }
  const STR controls = field_of(*record, 4);
  if ((type.starts_with("A") || type.starts_with("S")) && controls.size() >= 3 && controls[0] == 'C') {
    const std::int16_t field = field_number_of(field_of(*record, 2));
    positions.push_back(field);
    for (std::size_t at = controls.find(';'); at != STR::npos; at = controls.find(';', at + 1))
      positions.push_back(field_number_of(controls.substr(at + 1, controls.find(';', at + 1) - at - 1)));
    table.association = assoc_label_from_field4(field, controls);
    return 0;
  }
  const std::string names = phrase_text_get(*record);
  for (const STR name : split_words(names)) {
    const std::optional<std::string> member = files.read(dictionary, name);
    if (!member) return warning(msg::query_assoc_member_unknown, table.association), 1;
    const STR kind = field_of(*member, 1);
    if ((kind.starts_with("D") && field_of(*member, 7) == table.association) ||
        (kind.starts_with("I") && positions.empty()))
      positions.push_back(field_number_of(field_of(*member, 2)));
  }
  if (positions.empty()) return warning(msg::query_assoc_no_fields, table.association), -1;
  return 0;
}

}  // namespace

int assoc_key_mode_load(QueryStatement& statement, table_ref& table, QueryFiles& query_files) {
  (void)statement;
  const std::string id = "@ASSOC_KEY." + table.association;
  const std::optional<std::string> record = dictionary_item(query_files, table, id);
  if (!record) return 0;
  const std::string text = phrase_text_get(*record);
  const std::vector<STR> words = split_words(text);
  if (words.size() == 1 && words[0] == "STABLE") {
    table.association_mode |= 0x1 | 0x8;
    return 0;
  }
  if (words.size() == 1 && words[0] == "UNSTABLE") {
    table.association_mode |= 0x1;
    return 0;
  }
  if (words.empty() || words[0] != "KEY") return 0;
  table.association_key_positions.clear();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::optional<std::string> field = dictionary_item(query_files, table, words[i]);
    const STR kind = field ? field_of(*field, 1) : STR();
    const std::int16_t number = field ? field_number_of(field_of(*field, 2)) : 0;
    const bool member = std::find(table.association_positions.begin(), table.association_positions.end(),
                                  number) != table.association_positions.end();
    if (!field || !(kind.starts_with("D") || kind.starts_with("A") || kind.starts_with("S")) || !member) {
      warning(msg::query_assoc_key_field, words[i], id, table.association);
      return -1;
    }
    table.association_key_positions.push_back(number);
  }
  return 0;
}

int sql_table_open(QueryStatement& statement, table_ref& table, QueryFiles* query_files) {
  file_entry& file = *table.file;
  SqlTableFiles& files = sql_table_files();
  const std::string& path = !table.using_path.empty() ? table.using_path : file.dictionary_path;
  std::shared_ptr<FDESC> dictionary;
  if (!table.using_path.empty()) {
    dictionary = files.open(path, false);
    table.using_dictionary = dictionary;
  } else if (file.dictionary) {
    dictionary = file.dictionary;
  } else if (!path.empty()) {
    dictionary = file.dictionary = files.open(path, false);
  }
  if (!dictionary && !path.empty()) {
    warning(msg::file_unreachable, file.name);
    return -1;
  }
  table.key_part_count = 1;
  table.key_separator = mark::text;
  if (!dictionary) return 0;
  if (std::optional<std::string> key = files.read(*dictionary, "@KEY")) {
    std::string columns(field_of(*key, 2));
    const std::size_t from = columns.find_first_not_of(' ');
    const std::size_t to = columns.find_last_not_of(' ');
    table.key_columns = from == std::string::npos ? std::string() : columns.substr(from, to - from + 1);
  }
  const bool view = table.open_file && table.open_file->type == DBTYPE::VIEW;
  // Empty values read as null in a table whose dictionary asks for it, while SET SQL EMPTYNULL is on.
  if (!view && (sql_settings().option_word & sql_option_bit::empty_null) &&
      files.read(*dictionary, "@EMPTY.NULL"))
    table.empty_is_null = true;
  if (const SICA* area = table.catalog()) {
    table.key_part_count = static_cast<std::int16_t>(std::max<int>(1, area->key_column_count()));
  } else {
    for (std::size_t at = table.key_columns.find(' '); at != std::string::npos;
         at = table.key_columns.find(' ', at + 1))
      if (at + 1 < table.key_columns.size() && table.key_columns[at + 1] != ' ') ++table.key_part_count;
    if (std::optional<std::string> separator = files.read(*dictionary, "@KEY_SEPARATOR")) {
      const STR given = field_of(*separator, 2);
      const STR first = given.substr(0, given.find_first_of(std::string{mark::value, mark::subvalue}));
      const unsigned char byte = first.size() == 1 ? static_cast<unsigned char>(first[0]) : 0;
      if (byte == 0 || !(byte < static_cast<unsigned char>(sql_null_text().front()) || byte == 0xFB)) {
        warning(msg::sql_bad_key_separator, table.display_name);
        return -1;
      }
      table.key_separator = static_cast<char>(byte);
    }
  }
  if (!statement.sql || table.association.empty() || !query_files) return 0;
  // A table named by a member of an association (TABLE_FIELD) stands for the whole association.
  if (const SICA* area = table.catalog(); area && !table.view && !sica_find_entry(*area, table.association))
    if (const std::optional<sica_column> member = DBget_sica_column(*area, {.name = STR(table.association)});
        member && !member->association.empty())
      table.association = member->association;
  // The catalog describes the associations of its tables; others come from the dictionary.
  if (const SICA* area = table.catalog(); area && !table.association_state && !table.view) {
    if (std::optional<sica_assoc> entry = sica_find_entry(*area, table.association)) {
      // Its members marked as the association's key name each row within its record.
      table.association_positions.clear();
      table.association_key_positions.clear();
      const std::vector<int> members = entry->member_numbers();
      for (std::size_t i = 0; i < members.size(); ++i) {
        table.association_positions.push_back(static_cast<std::int16_t>(members[i]));
        if (i < entry->roles.size() && entry->roles[i] == '1')
          table.association_key_positions.push_back(static_cast<std::int16_t>(members[i]));
      }
      table.association_state = std::move(*entry);
    } else {
      table.association_setup = -1;
    }
  }
  if (!table.association_state)
    if (const int failed = association_positions_load(files, *dictionary, table)) return failed;
  table.association_setup = 2;
  const std::string phrase = assoc_member_phrase(statement, *query_files, table, table.association);
  if (phrase.empty()) return -1;
  table.explode_columns.clear();
  if (!assoc_member_bindings(statement, *query_files, table, table.association, phrase,
                             table.explode_columns))
    return -1;
  for (column_binding* member : table.explode_columns) member->pick = true;
  table.value_mode = 1;
  table.needs_record = table.read_record = true;  // its rows are counted in the record
  table.association_setup = 1;
  return assoc_key_mode_load(statement, table, *query_files);
}

}  // namespace kestrune
