// Retrieval sentences: the verb rules that fix the statement kind, and the file clause that
// opens the file and its dictionary as the top block's only table.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "query/parse/names/file_list.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"

namespace kestrune {

namespace retrieval {

QueryStatement& statement(QueryParse& q) { return *q.statement; }
query_block& top(QueryParse& q) { return *q.statement->top(); }
stmt_block& stmt(QueryParse& q) { return *q.statement->stmt(); }
query_block& building(QueryParse& q) {
  return q.statement->building ? *q.statement->building : *q.statement->top();
}
table_ref* first_table(QueryParse& q) { return top(q).first_table(); }

std::shared_ptr<field_ref> field_of(QueryParse& q, const ParseValue& value) {
  const int index = value.code_or(-1);
  if (index < 0 || index >= static_cast<int>(q.state.fields.size())) return nullptr;
  return q.state.fields[static_cast<std::size_t>(index)];
}

ParseValue field_value(QueryParse& q, std::shared_ptr<field_ref> ref) {
  q.state.fields.push_back(std::move(ref));
  return ParseValue::code(static_cast<int>(q.state.fields.size()) - 1);
}

ColumnClause* qualifiers_of(QueryParse& q, const ParseValue& value) {
  const int index = value.code_or(-1);
  if (index < 0 || index >= static_cast<int>(q.state.qualifier_lists.size())) return nullptr;
  return &q.state.qualifier_lists[static_cast<std::size_t>(index)];
}

bool cursor_statement(QueryParse& q) { return (top(q).sql_statement_flags & 0x100000) != 0; }

std::string echo_text(QueryParse& q) { return q.lexer.query_echo; }

bool pick_syntax(QueryParse& q) { return q.statement->pick_syntax; }

}  // namespace retrieval

namespace {

using namespace retrieval;

void set_kind(QueryParse& q, query_stmt_kind kind, bool sorted = false) {
  stmt(q).kind = kind;
  if (sorted) stmt(q).options |= stmt_option::sorted;
}

void set_filename(STR name) { ATvar[at::filename] = VAR::of_string(name); }

// The file the lexer found: its descriptor, its entry and its table. 0, or 1 after the message.
int file_clause(QueryParse& q, bool dictionary) {
  QueryFiles& files = *q.files;
  QueryStatement& s = statement(q);
  const std::string name = q.lexer.lex_file_word.empty() ? q.lexer.lex_word : q.lexer.lex_file_word;
  file_entry* entry = query_file_entry(s, files, name, dictionary, q.lexer.lex_file_record);
  TableRefArgs args;
  args.file = entry;
  args.list_number = 0;
  args.voc_record = q.lexer.lex_file_record;
  if (!q.lexer.lex_using_word.empty()) args.using_path = q.lexer.lex_using_dict;
  table_ref* table = table_ref_new(s, std::move(args));
  if (!table) return 1;
  set_filename(name);
  stmt(q).file_name = dictionary ? "DICT " + name : name;

  const std::string data_path = dictionary ? q.lexer.lex_dict_path : q.lexer.lex_data_path;
  table->open_file = files.open_path(data_path);
  if (!table->open_file) {
    warning(msg::file_unreachable, stmt(q).file_name);
    return 1;
  }
  if (files.catalog_refuses(*table->open_file)) {
    warning(msg::not_permitted);
    table->open_file.reset();
    return 1;
  }
  table->has_updates = files.has_updates(*table->open_file);

  if (!q.lexer.lex_using_word.empty()) {
    table->using_dictionary = files.open_path(q.lexer.lex_using_dict);
    if (!table->using_dictionary) {
      warning(msg::file_unreachable, q.lexer.lex_using_word);
      return 1;
    }
    table->using_dictionary_name = q.lexer.lex_using_word;
    stmt(q).report_dict_name = q.lexer.lex_using_word;
  } else if (!dictionary) {
    if (!entry->dictionary) entry->dictionary = files.open_path(q.lexer.lex_dict_path);
    if (!entry->dictionary) {
      warning(msg::query_dictionary_unopened, stmt(q).file_name);
      return 1;
    }
    stmt(q).report_dict_name = stmt(q).file_name;
  } else {
    const char* dict_name = q.lexer.lex_dict_is_pick ? "DICT.PICK" : "DICT.DICT";
    if (!entry->dictionary) {
      const std::optional<std::string> path = files.voc_path(dict_name, "");
      if (path) entry->dictionary = files.open_path(*path);
    }
    if (!entry->dictionary) {
      warning(msg::file_missing_or_unopenable, dict_name);
      return 1;
    }
    stmt(q).report_dict_name = dict_name;
  }
  return 0;
}

// What the file clause does once the dictionary is settled.
void file_clause_complete(QueryParse& q) {
  table_ref* table = first_table(q);
  const query_stmt_kind kind = stmt(q).kind;
  const int k = static_cast<int>(kind);
  if (k > 9 || kind == query_stmt_kind::sum_stat) query_key_columns(statement(q), *q.files, true);
  q.lexer.file_expected = false;
  switch (kind) {
    case query_stmt_kind::tdump:
    case query_stmt_kind::sreformat:
    case query_stmt_kind::reformat: table->whole_record = true; break;
    case query_stmt_kind::select:
      if (stmt(q).modes.search) table->text_search = true;
      break;
    case query_stmt_kind::sort:
    case query_stmt_kind::list:
      if (stmt(q).modes.item) table->whole_record = true;
      break;
    default: break;
  }
}

int xmldata_file(QueryParse& q) {
  if (stmt(q).kind != query_stmt_kind::list) {
    query_syntax_error(q, "XMLDATA only accepted by LIST command");
    return 1;
  }
  QueryFiles& files = *q.files;
  QueryStatement& s = statement(q);
  const std::string name = "XMLDATA:" + q.state.saved_lexeme.text + "," + q.state.saved_literal.text;
  file_entry* entry = query_file_entry(s, files, name, false, {});
  entry->data_path = name;
  TableRefArgs args;
  args.file = entry;
  args.list_number = 0;
  table_ref* table = table_ref_new(s, std::move(args));
  if (!table) return 1;
  set_filename(name);
  stmt(q).file_name = name;
  table->open_file = files.open_path(name);
  if (!table->open_file) {
    warning(msg::file_unreachable, name);
    return 1;
  }
  if (files.catalog_refuses(*table->open_file)) {
    warning(msg::not_permitted);
    table->open_file.reset();
    return 1;
  }
  table->has_updates = files.has_updates(*table->open_file);
  top(q).all_columns = true;
  const std::string dict_name = files.xml_dictionary(*table->open_file);
  table->using_dictionary_name = dict_name;
  if (!dict_name.empty()) {
    if (const std::optional<std::string> path = files.voc_path(dict_name, "DICT"))
      entry->dictionary = files.open_path(*path);
    if (entry->dictionary) stmt(q).report_dict_name = dict_name;
  }
  return 0;
}

int xmldata_dictionary(QueryParse& q) {
  QueryFiles& files = *q.files;
  table_ref* table = first_table(q);
  if (!q.lexer.lex_using_word.empty()) {
    table->file->dictionary.reset();
    table->using_dictionary = files.open_path(q.lexer.lex_using_dict);
    if (!table->using_dictionary) {
      warning(msg::file_unreachable, q.lexer.lex_using_word);
      return 1;
    }
    stmt(q).report_dict_name = q.lexer.lex_using_word;
  } else if (table->using_dictionary_name.empty()) {
    warning(msg::query_xml_no_dictionary);
    return 1;
  } else if (!table->file->dictionary) {
    warning(msg::query_xml_dictionary_unopened, table->using_dictionary_name);
    table->using_dictionary_name.clear();
    return 1;
  }
  file_clause_complete(q);
  return 0;
}

}  // namespace

namespace {

int tape_verb(QueryParse& q, query_stmt_kind kind) {
  stmt_block& st = stmt(q);
  set_kind(q, kind);
  st.options &= ~stmt_option::no_page;
  if (Flavor == flavour::reality) st.options &= ~stmt_option::id_only;
  if (Flavor == flavour::pick) st.modes.id_suppressed = false;
  return 0;
}

int reformat_verb(QueryParse& q, query_stmt_kind kind, bool sorted) {
  set_kind(q, kind, sorted);
  stmt(q).modes.reformat = true;
  return 0;
}

// SUM (field 6 of its totals) and STAT (field 8, with the count and average).
int sum_verb(QueryParse& q, bool stat) {
  stmt_block& st = stmt(q);
  set_kind(q, query_stmt_kind::sum_stat);
  st.sum_stat = stat ? 8 : 6;
  st.modes.stat = stat;
  return 0;
}

int kind_verb(QueryParse& q, query_stmt_kind kind, bool sorted = false) {
  set_kind(q, kind, sorted);
  return 0;
}

int label_verb(QueryParse& q, query_stmt_kind kind, bool sorted) {
  set_kind(q, kind, sorted);
  stmt(q).options |= stmt_option::label;
  return 0;
}

int item_verb(QueryParse& q, query_stmt_kind kind, bool sorted) {
  set_kind(q, kind, sorted);
  stmt(q).modes.item = true;
  return 0;
}

int file_name(QueryParse& q, bool dictionary) {
  if (const int end = file_clause(q, dictionary)) return end;
  file_clause_complete(q);
  return 0;
}

}  // namespace

int retrieval_tape_dump(QueryParse& q, const RuleCall&) { return tape_verb(q, query_stmt_kind::tdump); }
int retrieval_tape_load(QueryParse& q, const RuleCall&) { return tape_verb(q, query_stmt_kind::tload); }
int retrieval_sorted_reformat(QueryParse& q, const RuleCall&) {
  return reformat_verb(q, query_stmt_kind::sreformat, true);
}
int retrieval_reformat(QueryParse& q, const RuleCall&) {
  return reformat_verb(q, query_stmt_kind::reformat, false);
}
int retrieval_sum(QueryParse& q, const RuleCall&) { return sum_verb(q, false); }
int retrieval_stat(QueryParse& q, const RuleCall&) { return sum_verb(q, true); }
int retrieval_count(QueryParse& q, const RuleCall&) { return kind_verb(q, query_stmt_kind::count); }
int retrieval_sorted_select(QueryParse& q, const RuleCall&) {
  return kind_verb(q, query_stmt_kind::sselect, true);
}

int retrieval_search(QueryParse& q, const RuleCall&) {
  set_kind(q, query_stmt_kind::select);
  stmt(q).modes.search = true;
  return 0;
}

int retrieval_select(QueryParse& q, const RuleCall&) { return kind_verb(q, query_stmt_kind::select); }
int retrieval_sort(QueryParse& q, const RuleCall&) { return kind_verb(q, query_stmt_kind::sort, true); }
int retrieval_list(QueryParse& q, const RuleCall&) { return kind_verb(q, query_stmt_kind::list); }
int retrieval_sort_label(QueryParse& q, const RuleCall&) {
  return label_verb(q, query_stmt_kind::sort, true);
}
int retrieval_list_label(QueryParse& q, const RuleCall&) {
  return label_verb(q, query_stmt_kind::list, false);
}
int retrieval_checksum(QueryParse& q, const RuleCall&) { return kind_verb(q, query_stmt_kind::checksum); }
int retrieval_sort_item(QueryParse& q, const RuleCall&) { return item_verb(q, query_stmt_kind::sort, true); }
int retrieval_list_item(QueryParse& q, const RuleCall&) { return item_verb(q, query_stmt_kind::list, false); }
int retrieval_dictionary_file(QueryParse& q, const RuleCall&) { return file_name(q, true); }
int retrieval_file(QueryParse& q, const RuleCall&) { return file_name(q, false); }
int retrieval_xmldata_file(QueryParse& q, const RuleCall&) { return xmldata_file(q); }
int retrieval_xmldata_dictionary(QueryParse& q, const RuleCall&) { return xmldata_dictionary(q); }

}  // namespace kestrune
