// SQL INSERT, UPDATE and DELETE: the verbs, the checks of the table a statement changes, the
// target columns, the values and SET actions, and the options of the change statements.

#include "base/fatal.h"
#include "base/msg.h"
#include "base/strings.h"
#include "file/descriptor.h"
#include "query/model/block.h"
#include "query/model/sql_settings.h"
#include "query/parse/grammar.h"
#include "query/parse/parser.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

constexpr std::uint32_t nowait_bit = 0x200;

table_ref* value_table(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* table = std::get_if<table_ref*>(&call.values[index]->value)) return *table;
  return nullptr;
}

/// Rules 17, 27 and 39: the statement kind and operation; the target is opened next.
int change_verb(QueryParse& parse, query_stmt_kind kind, std::int16_t operation) {
  query_statement& statement = sql_statement_of(parse);
  stmt_block& stmt = *statement.stmt();
  stmt.kind = kind;
  stmt.sql_operation = operation;
  parse.lexer.hints.table_context = true;
  parse.lexer.query_sql_mode = true;
  stmt.text = parse.lexer.statement;
  stmt.text_copy = stmt.text;
  sql_parse_state(parse).opening_target = true;
  const std::size_t last = stmt.text.find_last_not_of(" \t");
  if (last == std::string::npos || stmt.text[last] != ';') {
    parse.lexer.continuation = true;
    if (parse.lexer.query_continue_line() != 0) return 1;
    stmt.text = parse.lexer.statement;
  }
  return 0;
}

/// The checks of the table a statement changes (rules 19, 29 and 44).
int target_checks(QueryParse& parse, table_ref& table) {
  query_statement& statement = sql_statement_of(parse);
  sql_parse_state(parse).opening_target = false;
  parse.lexer.hints.table_context = false;
  const query_stmt_kind kind = statement.kind();
  const bool deleting = kind == query_stmt_kind::delete_;
  const bool inserting = kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query;
  // The file must be open for writing: an ordinary file, a dictionary or an SQL table.
  if (!table.open_file || !table.open_file->writable()) {
    warning(deleting ? msg::delete_read_only : msg::write_read_only);
    return 1;
  }
  // The user's rights on the table, as its SQL state worked them out (PUBLIC, owner and
  // administrator included). A file without SQL state restricts nobody.
  if (const sql_state* state = table.sql) {
    const std::uint32_t needed = inserting  ? sql_right::insert
                                 : deleting ? sql_right::delete_
                                            : sql_right::update;
    if (!(state->rights & needed)) {
      warning(inserting  ? msg::sql_no_insert_right
              : deleting ? msg::sql_no_delete_right
                         : msg::sql_no_update_right,
              table.display_name);
      return 1;
    }
  }
  const std::string& file_name = table.file->name;
  const std::string& shown = table.display_name;
  bool named_well = shown == file_name;
  if (!table.association.empty())
    named_well = shown.starts_with(file_name) && (shown == file_name + mark::text + table.association ||
                                                  table.association.starts_with("@DC"));
  if (!named_well) {
    warning(inserting  ? msg::sql_insert_target_name
            : deleting ? msg::sql_delete_target_name
                       : msg::sql_update_target_name,
            shown);
    return 1;
  }
  if (is_directory_type(table.open_file->type)) {
    warning(inserting  ? msg::sql_insert_directory
            : deleting ? msg::sql_delete_directory
                       : msg::sql_update_directory,
            shown);
    return 1;
  }
  return 0;
}

/// Rule 44: the INSERT target leaves the FROM list; a query part reads its own tables.
int insert_target(QueryParse& parse, const RuleCall& call) {
  table_ref* table = value_table(call, 2);
  if (!table) return 1;
  if (const int refused = target_checks(parse, *table)) return refused;
  query_block& block = *sql_statement_of(parse).building;
  for (auto it = block.tables.begin(); it != block.tables.end(); ++it)
    if (it->get() == table) {
      block.own_target = std::move(*it);
      block.tables.erase(it);
      break;
    }
  block.target = table;
  return 0;
}

/// Rule 40: what the target of an INSERT cannot be.
int insert_checks(QueryParse& parse) {
  query_block& block = *sql_statement_of(parse).building;
  const table_ref* target = block.target;
  if (!target) return 1;
  if (target->inquire) return warning(msg::sql_insert_inquire), 1;
  if (target->list_number >= 0) return warning(msg::sql_insert_select_list), 1;
  if (!target->explicit_ids.empty()) return warning(msg::sql_insert_explicit_ids), 1;
  if (target->association.empty())
    for (const auto& table : block.tables)
      if (table->file == target->file) return warning(msg::sql_insert_from_itself), 1;
  return 0;
}

/// Rule 52: the output columns of INSERT ... SELECT, held against the target's columns in order.
int insert_query_check(QueryParse& parse) {
  query_statement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  const table_ref* target = block.target;
  if (!target) return 1;
  std::vector<const column_binding*> targets;
  for (const std::unique_ptr<column_binding>& column : target->columns)
    if (column->ref_kind == ref_kind::catalog || column->ref_kind == ref_kind::field)
      targets.push_back(column.get());
  // Without a column list the targets are known only when the row is built, which counts them.
  if (targets.empty()) return 0;
  if (block.output_columns.size() > targets.size()) {
    warning(msg::change_value_count);
    return 1;
  }
  const bool unnested = !target->association.empty();
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec& shown = *block.output_columns[i];
    const column_binding& into = *targets[i];
    const query_column* column = shown.column.get();
    const value_class from = column          ? column->data_class
                             : shown.binding ? shown.binding->desc.data_class
                                             : value_class::text;
    const value_class to = into.desc.data_class;
    const std::string& name = !shown.field_id_text.empty()               ? shown.field_id_text
                              : column && !column->field_id_text.empty() ? column->field_id_text
                              : column                                   ? column->text
                                                                         : shown.heading;
    if (unnested && ((column && column->binding && column->binding->multivalued()) ||
                     (shown.binding && shown.binding->multivalued()))) {
      warning(target->catalog() ? msg::sql_insert_query_multivalued_table : msg::sql_insert_query_multivalued,
              name);
      return 1;
    }
    if (from == to || (is_number_class(from) && is_number_class(to))) continue;
    if (column && column->is_leaf() && column->kind == column_kind::text_literal) {
      const bool nulls_only =
          !column->text.empty() && column->text.find_first_not_of(sql_null_text()) == std::string::npos;
      const bool empty_allowed = column->text.empty() && (into.multivalued() || !target->catalog());
      if (nulls_only || empty_allowed) continue;
    }
    warning(target->catalog() ? msg::sql_insert_query_class_table : msg::sql_insert_query_class, name,
            value_class_word(from), value_class_word(to));
    return 1;
  }
  return 0;
}

/// A column of the target named in an INSERT column list or a SET action.
column_ptr target_column(QueryParse& parse) {
  query_statement& statement = sql_statement_of(parse);
  const std::shared_ptr<field_ref>& ref = parse.state.current_field;
  if (!ref) return nullptr;
  field_ref target = *ref;
  if (statement.building->target) target.scope = statement.building->target;
  return qcol_make(statement, &target, nullptr, {}, column_kind::field, 0);
}

/// Rules 23 to 26: SET column = value, DEFAULT or a list of values.
int set_action(QueryParse& parse, const RuleCall& call) {
  query_block& block = *sql_statement_of(parse).building;
  column_ptr value = call.rule == 25 ? nullptr : sql_value_column(call, call.rule == 26 ? 3 : 2);
  if (call.rule != 25 && !value) return 1;
  column_ptr column;
  if (call.rule == 24) {
    sql_statement_of(parse).stmt()->assoc_row_marker = -1;
    column = qcol_make(sql_statement_of(parse), nullptr, nullptr, "@ASSOC_ROW", column_kind::runtime, 'N');
  } else {
    column = target_column(parse);
  }
  if (!column) return 1;
  column->arg_a = std::move(value);  // the value, null for DEFAULT
  block.set_list.push_back(std::move(column));
  return 0;
}

bool all_null_text(const query_column& c) {
  if (c.data_class != value_class::text || !c.is_leaf()) return false;
  for (const query_column* v = &c; v; v = v->arg_b.get())
    if (v->text.find_first_not_of(sql_null_text()) != std::string::npos) return false;
  return true;
}

/// Rules 67 and 68: the values of a multivalued target, all of one class.
int value_list(QueryParse& parse, const RuleCall& call) {
  if (call.rule == 67) {
    column_ptr first = sql_value_column(call, 0);
    if (!first) return 1;
    if (first->binding) first->binding->value_mode = 'M';
    call.result = ParseValue{std::move(first)};
    return 0;
  }
  column_ptr list = sql_value_column(call, 0);
  column_ptr next = sql_value_column(call, 2);
  if (!list || !next) return 1;
  value_class& list_class = list->data_class;
  const value_class c = next->data_class;
  bool agrees = c == list_class || all_null_text(*next);
  if (!agrees && all_null_text(*list)) {
    list_class = c;
    agrees = true;
  }
  if (!agrees && list_class == value_class::integer && c == value_class::number) {
    list_class = value_class::number;
    agrees = true;
  }
  if (!agrees && list_class == value_class::number && c == value_class::integer) agrees = true;
  auto literal = [](const query_column& v) {
    return v.is_leaf() && (v.kind == column_kind::literal || v.kind == column_kind::text_literal);
  };
  if (!agrees && (c == value_class::text || list_class == value_class::text) && literal(*list) &&
      literal(*next)) {
    // Literals read as numbers or dates go back to the text as written.
    qcol_literals_restore(list.get());
    qcol_literals_restore(next.get());
    list_class = next->data_class = value_class::text;
    agrees = true;
  }
  if (!agrees) {
    warning(msg::sql_value_list_classes, parse.lexer.query_echo);
    return 1;
  }
  query_column* last = list.get();
  while (last->arg_b) last = last->arg_b.get();
  last->arg_b = std::move(next);
  call.result = ParseValue{std::move(list)};
  return 0;
}

/// Rules 63 and 64: the values of INSERT ... VALUES, in order, along `arg_a`.
int insert_value(QueryParse& parse, const RuleCall& call) {
  column_ptr value = sql_value_column(call, call.rule == 63 ? 0 : 2);
  if (!value) return 1;
  stmt_block& stmt = *sql_statement_of(parse).stmt();
  if (!stmt.value_column) {
    stmt.value_column = std::move(value);
    return 0;
  }
  query_column* last = stmt.value_column.get();
  while (last->arg_a) last = last->arg_a.get();
  last->arg_a = std::move(value);
  return 0;
}

}  // namespace

int sql_change_action(QueryParse& parse, const RuleCall& call) {
  query_statement& statement = sql_statement_of(parse);
  stmt_block& stmt = *statement.stmt();
  query_block& block = *statement.building;
  switch (call.rule) {
    case 17: return change_verb(parse, query_stmt_kind::update, query_token::op_update);
    case 18: return 0;
    case 19:
    case 29: {
      table_ref* table = value_table(call, call.rule == 19 ? 0 : 1);
      if (!table) return 1;
      if (const int refused = target_checks(parse, *table)) return refused;
      block.target = table;
      return 0;
    }
    case 23:
    case 24:
    case 25:
    case 26: return set_action(parse, call);
    case 27: return change_verb(parse, query_stmt_kind::delete_, query_token::op_delete);
    case 32: sql_parse_state(parse).squawk = true; return 0;
    case 33:
    case 34: stmt.options |= stmt_option::explain; return 0;
    case 35:
    case 36: stmt.options |= stmt_option::no_optimize; return 0;
    case 38:
      if (stmt.kind == query_stmt_kind::create_view) return warning(msg::sql_nowait_in_view), 1;
      sql_settings().option_word |= nowait_bit;
      return 0;
    case 39: return change_verb(parse, query_stmt_kind::insert_values, query_token::op_insert);
    case 40: return insert_checks(parse);
    case 41: return 0;
    case 42: sql_parse_state(parse).unnest_target = true; return 0;
    case 43: sql_parse_state(parse).unnest_target = false; return 0;
    case 44: return insert_target(parse, call);
    case 45: return 0;
    case 49: {
      column_ptr column = target_column(parse);
      if (!column) return 1;
      block.set_list.push_back(std::move(column));
      return 0;
    }
    case 50: stmt.assoc_row_marker = -1; return 0;
    case 52: stmt.kind = query_stmt_kind::insert_query; return insert_query_check(parse);
    case 53:
      stmt.value_column = nullptr;
      block.set_list.clear();
      return 0;
    case 58: block.sample_interval = 10; return 0;
    case 59:
    case 60: block.sample_interval = sql_word_number(parse); return 0;
    case 61: block.first_limit = 10; return 0;
    case 62: block.first_limit = sql_word_number(parse); return 0;
    case 63:
    case 64: return insert_value(parse, call);
    case 67:
    case 68: return value_list(parse, call);
    case 69:
      // Before the query of INSERT ... SELECT (or CREATE VIEW): its FROM clause is moved first.
      if (parse.lexer.lex_last_token != T::TK_QSELECT) return 0;
      return parse.lexer.rewrite_rest(parse.lexer.lex_word) == 0 ? 0 : parse.lexer.lex_last_token;
    default: warning(msg::query_phrase_not_built, call.rule); return 1;
  }
}

}  // namespace kestrune
