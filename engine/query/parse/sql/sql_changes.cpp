// SQL INSERT, UPDATE and DELETE: the verbs, the checks of the table a statement changes, the
// target columns, the values and SET actions, and the options of the change statements.

#include <algorithm>
#include <cctype>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "file/descriptor.h"
#include "query/model/block.h"
#include "query/model/column_default.h"
#include "query/model/dict_item.h"
#include "query/model/sql_settings.h"
#include "query/parse/grammar.h"
#include "query/parse/names/association_members.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/sql_actions.h"
#include "sqlcat/lookup.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

std::string field_of_record(STR record, int n) { return dyn_extract(record, n, 0, 0); }

table_ref* value_table(const RuleCall& call, std::size_t index) {
  if (index >= call.values.size()) return nullptr;
  if (auto* table = std::get_if<table_ref*>(&call.values[index]->value)) return *table;
  return nullptr;
}

/// UPDATE, DELETE and INSERT (`sql_update_verb`, `sql_delete_verb`, `sql_insert_verb`): the statement kind
/// and operation; the target is opened next.
int change_verb(QueryParse& parse, query_stmt_kind kind, std::int16_t operation) {
  QueryStatement& statement = sql_statement_of(parse);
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
  // The subqueries of UPDATE and DELETE are read with their FROM clauses first; an INSERT's
  // query is rewritten when it begins (`sql_move_from_first`).
  if (kind == query_stmt_kind::update || kind == query_stmt_kind::delete_) {
    if (parse.lexer.rewrite_after_verb() != 0) return 1;
    stmt.text = parse.lexer.statement;
  }
  return 0;
}

/// The checks of the table a statement changes (`sql_update_target`, `sql_delete_target`,
/// `sql_insert_target`).
int target_checks(QueryParse& parse, table_ref& table) {
  QueryStatement& statement = sql_statement_of(parse);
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
    named_well =
        shown.starts_with(file_name) && (shown == file_name + mark::text + table.association ||
                                         shown == file_name + mark::text + table.qualifier ||
                                         (shown == file_name && file_name.ends_with("_" + table.qualifier)) ||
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

/// The INSERT target leaves the FROM list; a query part reads its own tables.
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

/// What the target of an INSERT cannot be.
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

/// The output columns of INSERT ... SELECT, held against the target's columns in order.
int insert_query_check(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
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
    const ValueClass from = column          ? column->data_class
                            : shown.binding ? shown.binding->desc.data_class
                                            : ValueClass::text;
    const ValueClass to = into.desc.data_class;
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

/// The first-normal-form restriction: SET SQL ONENF, outside CREATE VIEW.
bool first_normal_form(const QueryStatement& statement) {
  return (sql_settings().option_word & sql_option_bit::one_nf) &&
         statement.kind() != query_stmt_kind::create_view;
}

/// The reference of the current field name, scoped to the statement's target.
std::optional<field_ref> target_ref(QueryParse& parse, const field_ref* named = nullptr) {
  const field_ref* ref = named ? named : parse.state.current_field.get();
  if (!ref) return std::nullopt;
  field_ref target = *ref;
  if (sql_statement_of(parse).building->target) target.scope = sql_statement_of(parse).building->target;
  return target;
}

/// One target column of an INSERT: a described item, a column of the catalog of an SQL table,
/// no computed value outside the key, and named once. Returns 0, or the message it warned with.
int dml_target_column(QueryParse& parse, const field_ref& ref) {
  QueryStatement& statement = sql_statement_of(parse);
  table_ref* target = statement.building->target;
  if (!target) return msg::sql_target_not_described.number;
  if (const SICA* area = target->catalog(); area && !sica_column_for_ref(*area, ref, 0, true)) {
    warning(msg::sql_insert_no_catalog_column, ref.name, target->display_name);
    return msg::sql_insert_no_catalog_column.number;
  }
  ColumnPtr column = qcol_make(statement, &ref, nullptr, {}, column_kind::field, 0);
  if (!column || !column->binding || column->binding->desc.item_type == 0) {
    warning(msg::sql_target_not_described, ref.name);
    return msg::sql_target_not_described.number;
  }
  const dict_item_desc& desc = column->binding->desc;
  if (desc.key_part == 0 && desc.item_type == 'I') {
    warning(msg::sql_insert_computed_target, ref.name);
    return msg::sql_insert_computed_target.number;
  }
  if (desc.key_part == 0 && !desc.correlative.empty()) {
    warning(msg::sql_insert_correlative_target, ref.name);
    return msg::sql_insert_correlative_target.number;
  }
  // The binding may be older than the column list (a member of the target's association).
  std::vector<column_binding*>& named = target->target_columns;
  if (std::find(named.begin(), named.end(), column->binding) != named.end()) {
    warning(msg::sql_target_twice, ref.name);
    return msg::sql_target_twice.number;
  }
  named.push_back(column->binding);
  statement.building->set_list.push_back(std::move(column));
  return 0;
}

/// Whether an INSERT without a column list gives a value to the column `name` of the target.
/// Key columns always take one; an unnested table takes only the members of its association,
/// and under the first-normal-form restriction only single-valued columns are taken.
bool default_column_taken(const QueryStatement& statement, table_ref& target, STR name, STR record,
                          const std::optional<sica_column>& column, bool unnested, bool one_nf) {
  if (column) {
    if (column->column_number < 1) return true;
    if (!unnested) return !one_nf || !(column->flags & sica_column_flag::multivalued);
    if (column->association == target.association) return true;
    // An association that the catalog does not record stands for the multivalued column of
    // its name that belongs to no association.
    return !target.association_state && column->association.empty() &&
           (column->flags & sica_column_flag::multivalued) && column->name == target.association;
  }
  const char type =
      record.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(record[0])));
  const std::string location = field_of_record(record, 2);
  const bool a_or_s = type == 'A' || type == 'S';
  const std::string correlative = a_or_s ? field_of_record(record, 8) : std::string();
  if (key_part_position(statement, type, name, correlative, &target) > 0) return true;
  if (type == 'I' || !correlative.empty()) return false;
  if (location == "0") return true;
  if (!unnested && !one_nf) return true;
  std::string association;
  char mode = 0;
  if (a_or_s) {
    association = assoc_label_from_field4(STRtoi(location), field_of_record(record, 4));
    if (!association.empty()) mode = 'M';
  } else {
    association = field_of_record(record, 7);
    if (association.empty() && unnested && !target.association_state) association = std::string(name);
    const std::string given = field_of_record(record, 6);
    mode = given.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(given[0])));
  }
  if (!unnested) return mode != 'M';
  return association == target.association;
}

bool is_item_record(STR record) {
  if (record.empty()) return false;
  const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(record[0])));
  return type == 'A' || type == 'D' || type == 'I' || type == 'S';
}

/// An INSERT that names no columns gives values to the table's default columns: the
/// catalog's columns of an SQL table, else the words of the dictionary phrase "@INSERT".
int insert_default_columns(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  table_ref* target = statement.building->target;
  if (!target) return 1;
  const SICA* area = target->catalog();
  const bool unnested = !target->association.empty();
  const bool one_nf = first_normal_form(statement);
  std::string phrase;
  if (area) {
    phrase = sica_default_phrase(*area);
  } else if (const std::optional<std::string> record = dictionary_item(*parse.files, *target, "@INSERT");
             record && STR(*record).starts_with("PH")) {
    phrase = *record;
  }
  const std::string words = phrase_text_get(phrase);
  if (words.empty()) {
    warning(msg::view_no_column_list);
    return 1;
  }
  for (const std::string& word : phrase_words(words)) {
    const std::optional<std::string> record = dictionary_item(*parse.files, *target, word);
    const std::optional<sica_column> column =
        area ? DBget_sica_column(*area, {.name = STR(word)}) : std::nullopt;
    if (!record || !is_item_record(*record) || (area && !column)) {
      warning(msg::sql_target_not_described, word);
      return 1;
    }
    if (!default_column_taken(statement, *target, word, *record, column, unnested, one_nf)) continue;
    const std::shared_ptr<field_ref> ref =
        field_ref_new(statement, word, *record, target, statement.building, false, false);
    if (!ref) return 1;
    if (dml_target_column(parse, *ref) != 0) return 1;
    // A row of an unnested table takes one value in each of its data columns.
    column_binding* taken = target->target_columns.empty() ? nullptr : target->target_columns.back();
    if (unnested && taken && taken->field_number() > 0) taken->value_mode = 'S';
  }
  return 0;
}

/// A column of an SET action of UPDATE: no correlative or computed value outside the key, and
/// a catalog column of an SQL table.
ColumnPtr set_target_column(QueryParse& parse, const field_ref* named) {
  QueryStatement& statement = sql_statement_of(parse);
  const std::optional<field_ref> ref = target_ref(parse, named);
  if (!ref) return nullptr;
  ColumnPtr column = qcol_make(statement, &*ref, nullptr, {}, column_kind::field, 0);
  if (!column || !column->binding) return nullptr;
  const dict_item_desc& desc = column->binding->desc;
  if (desc.key_part == 0 && !desc.correlative.empty()) {
    warning(msg::sql_update_correlative_target, ref->name);
    return nullptr;
  }
  const table_ref* target = statement.building->target;
  if (const SICA* area = target ? target->catalog() : nullptr;
      area && !sica_column_for_ref(*area, *ref, 0, true)) {
    warning(msg::sql_update_no_catalog_column, ref->name, target->display_name);
    return nullptr;
  }
  if (desc.key_part == 0 && desc.item_type == 'I') {
    warning(msg::sql_update_computed_target, ref->name);
    return nullptr;
  }
  return column;
}

/// An UPDATE of an association table keeps each association key column of the row: a column
/// that SET does not name is assigned to itself.
int update_assoc_key_actions(QueryParse& parse, table_ref& table) {
  QueryStatement& statement = sql_statement_of(parse);
  query_block& block = *statement.building;
  for (const std::int16_t number : table.association_key_positions) {
    const bool named = std::any_of(block.set_list.begin(), block.set_list.end(), [&](const ColumnPtr& c) {
      return c && c->binding && c->binding->table == &table && c->binding->field_number() == number;
    });
    if (named) continue;
    field_ref ref;
    ref.scope = &table;
    const SICA* area = table.catalog();
    if (const std::optional<sica_column> column =
            area ? DBget_sica_column(*area, {.name = std::nullopt, .column_number = number}) : std::nullopt) {
      ref.name = column->name;
      ref.record = sica_column_to_dict_record(*column);
    } else {
      // A field of the association that the dictionary need not name.
      ref.name = "ASSOCmem";
      ref.record = "D";
      for (const std::string& f : {std::to_string(number), std::string(), std::string(), std::string(),
                                   std::string("M"), table.association, std::string("VARCHAR")})
        ref.record += mark::field + f;
    }
    ColumnPtr target = qcol_make(statement, &ref, nullptr, {}, column_kind::field, 0);
    ColumnPtr value = qcol_make(statement, &ref, nullptr, {}, column_kind::field, 0);
    if (!target || !value) return -1;
    target->arg_a = std::move(value);
    block.set_list.push_back(std::move(target));
  }
  return 0;
}

/// SET column = DEFAULT: an empty text for a file without catalog, else the column's default.
ColumnPtr default_value(QueryParse& parse, const query_column& target) {
  QueryStatement& statement = sql_statement_of(parse);
  table_ref* table = statement.building->target;
  const SICA* area = table ? table->catalog() : nullptr;
  if (!area) return qcol_make(statement, nullptr, nullptr, "", column_kind::text_literal, 0);
  field_ref ref;
  ref.name = target.field_id_text;
  const std::optional<sica_column> column = sica_column_for_ref(*area, ref, 0, true);
  if (!column) return nullptr;
  const std::uint32_t kind = (column->flags & sica_column_flag::default_mask) >> 6;
  if ((column->flags & sica_column_flag::key_part) && kind < 2) {
    warning(msg::change_key_needs_value, target.field_id_text);
    return nullptr;
  }
  const std::string value = sql_current_value(*column, statement.building, table);
  const bool number = (target.data_class == ValueClass::integer || target.data_class == ValueClass::number) &&
                      value != sql_null_text();
  ColumnPtr literal = qcol_make(statement, nullptr, nullptr, value,
                                number ? column_kind::literal : column_kind::text_literal, 0);
  if (literal && number) literal->data_class = target.data_class;
  return literal;
}

ColumnPtr assoc_row_set_target(QueryParse& parse);
bool value_fits(const table_ref& target, const query_column& value, const column_binding& into);

bool declares_sql_type(const table_ref& target, const column_binding& into);

/// Whether SET may store `value` in `column`: a column that declares an SQL type by the rules
/// of an INSERT's values; one that declares none takes any value. False after the warning.
bool set_value_fits(QueryParse& parse, const query_column& column, query_column& value) {
  const query_block& block = *sql_statement_of(parse).building;
  const table_ref* table = block.target ? block.target : block.first_table();
  if (!table || !column.binding) return true;
  const column_binding& into = *column.binding;
  if (into.desc.data_class == ValueClass::text) qcol_literals_restore(&value);
  if (!declares_sql_type(*table, into) || value_fits(*table, value, into)) return true;
  const std::string& shown = !value.source_text.empty() ? value.source_text
                             : !value.text.empty()      ? value.text
                                                        : value.field_id_text;
  warning(table->catalog() ? msg::sql_set_class_table : msg::sql_set_class, shown,
          value_class_word(value.data_class), value_class_word(into.desc.data_class));
  return false;
}

/// Whether the multivalued fields in `value` may give their values to the multivalued `target`:
/// a target without association takes any; else each field must be of the target's association,
/// unless that association is the target's own (the table's name, "_" and the target's name).
bool assoc_values_agree(const column_binding& target, const query_column* value, STR own_association) {
  if (!value) return true;
  if (value->is_leaf()) {
    if (value->kind != column_kind::field || !value->binding || !value->binding->multivalued()) return true;
    return value->binding->association() == target.association();
  }
  return assoc_values_agree(target, value->left.get(), own_association) &&
         assoc_values_agree(target, value->right.get(), own_association);
}

/// SET of a multivalued column from fields or expressions: the values must come from its
/// association. False after the warning.
bool set_value_association(QueryParse& parse, const query_column& column, const query_column& value) {
  const column_binding* target = column.binding;
  if (!target || !target->multivalued() || target->association().empty()) return true;
  if (value.is_leaf() && value.kind != column_kind::field) return true;
  const query_block& block = *sql_statement_of(parse).building;
  const table_ref* table = block.target ? block.target : block.first_table();
  const std::string own = (table ? table->display_name : std::string()) + "_" + column.field_id_text;
  if (target->association() == own || assoc_values_agree(*target, &value, own)) return true;
  warning(msg::sql_set_other_association, column.field_id_text, target->association());
  return false;
}

/// What a SET names and gives: a column and a value, the association row, DEFAULT, or a list
/// of values.
enum class SetForm { value, association_row, default_value, value_list };

/// SET column = value, DEFAULT or a list of values.
int set_action(QueryParse& parse, const RuleCall& call, SetForm form) {
  query_block& block = *sql_statement_of(parse).building;
  const bool given = form != SetForm::default_value;
  ColumnPtr value = given ? sql_value_column(call, form == SetForm::value_list ? 3 : 2) : nullptr;
  if (given && !value) return 1;
  ColumnPtr column;
  if (form == SetForm::association_row) {
    sql_statement_of(parse).stmt()->assoc_row_marker = -1;
    column = assoc_row_set_target(parse);
  } else {
    // The column named before "=": the value, read since, may name fields of its own.
    const std::shared_ptr<field_ref> named = retrieval::field_of(parse, *call.values[0]);
    column = set_target_column(parse, named.get());
  }
  if (!column) return 1;
  if (!given && !(value = default_value(parse, *column))) return 1;
  if (!set_value_fits(parse, *column, *value) || !set_value_association(parse, *column, *value)) return 1;
  column->arg_a = std::move(value);
  block.set_list.push_back(std::move(column));
  return 0;
}

bool all_null_text(const query_column& c) {
  if (c.data_class != ValueClass::text || !c.is_leaf()) return false;
  for (const query_column* v = &c; v; v = v->arg_b.get())
    if (v->text.find_first_not_of(sql_null_text()) != std::string::npos) return false;
  return true;
}

/// The values of a multivalued target, all of one class: the first value.
int value_list_first(const RuleCall& call) {
  ColumnPtr first = sql_value_column(call, 0);
  if (!first) return 1;
  if (first->binding) first->binding->value_mode = 'M';
  first->value_list = true;
  call.result = ParseValue{std::move(first)};
  return 0;
}

/// Each further value joins the list's class.
int value_list_next(QueryParse& parse, const RuleCall& call) {
  ColumnPtr list = sql_value_column(call, 0);
  ColumnPtr next = sql_value_column(call, 2);
  if (!list || !next) return 1;
  ValueClass& list_class = list->data_class;
  const ValueClass c = next->data_class;
  bool agrees = c == list_class || all_null_text(*next);
  if (!agrees && all_null_text(*list)) {
    list_class = c;
    agrees = true;
  }
  if (!agrees && list_class == ValueClass::integer && c == ValueClass::number) {
    list_class = ValueClass::number;
    agrees = true;
  }
  if (!agrees && list_class == ValueClass::number && c == ValueClass::integer) agrees = true;
  auto literal = [](const query_column& v) {
    return v.is_leaf() && (v.kind == column_kind::literal || v.kind == column_kind::text_literal);
  };
  if (!agrees && (c == ValueClass::text || list_class == ValueClass::text) && literal(*list) &&
      literal(*next)) {
    // Literals read as numbers or dates go back to the text as written.
    qcol_literals_restore(list.get());
    qcol_literals_restore(next.get());
    list_class = next->data_class = ValueClass::text;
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

/// The target columns of an INSERT, in the order their values come.
std::vector<const column_binding*> insert_targets(const table_ref& target) {
  std::vector<const column_binding*> targets;
  if (!target.target_columns.empty()) return {target.target_columns.begin(), target.target_columns.end()};
  for (const std::unique_ptr<column_binding>& column : target.columns)
    if (column->ref_kind == ref_kind::catalog || column->ref_kind == ref_kind::field)
      targets.push_back(column.get());
  return targets;
}

/// Whether a column of a file declares an SQL type: every column of an SQL table does; a
/// dictionary item does when its type text (field 8 of a D or I item, 6 of an A or S item) is set.
bool declares_sql_type(const table_ref& target, const column_binding& into) {
  if (target.catalog()) return true;
  const char type = into.desc.item_type;
  return !field_of_record(into.desc.record, type == 'D' || type == 'I' ? 8 : 6).empty();
}

bool quoted_literal(const query_column& value) {
  return value.is_leaf() && value.kind == column_kind::text_literal;
}

/// Whether a VALUES item may be stored in `into`: the same class, two numbers, a quoted text
/// that reads as a number for a number column, or any text for a file column that declares no
/// SQL type. Null marks only, parameter markers, and an empty text for a multivalued column fit
/// any column.
bool value_fits(const table_ref& target, const query_column& value, const column_binding& into) {
  const ValueClass from = value.data_class, to = into.desc.data_class;
  if (from == to || (is_number_class(from) && is_number_class(to))) return true;
  if (value.is_leaf() && value.kind == column_kind::marker) return true;
  if (all_null_text(value)) return true;
  if (from == ValueClass::text && !declares_sql_type(target, into)) return true;
  if (!quoted_literal(value)) return false;
  const std::string& written = value.source_text.empty() ? value.text : value.source_text;
  if (is_number_class(to) && numform(written)) return true;
  return value.text.empty() && into.multivalued();
}

/// The values of INSERT ... VALUES, in order, along `arg_a`; each belongs to
/// the next target column and must fit it.
/// The column of a row's position in its association: field -2 of the table, an integer.
column_binding* assoc_row_binding(query_block& block, table_ref& table) {
  dict_item_desc desc;
  desc.field_number = -2;
  desc.item_type = 'D';
  desc.ref_kind = ref_kind::field;
  desc.data_class = ValueClass::integer;
  bool created = false;
  return qcol_scope(block, &table, std::move(desc), created);
}

/// @ASSOC_ROW among an INSERT's columns takes the position of the new association row.
int assoc_row_target(QueryParse& parse) {
  QueryStatement& statement = sql_statement_of(parse);
  statement.stmt()->assoc_row_marker = -1;
  table_ref* target = statement.building->target;
  if (!target || target->association.empty()) {
    warning(msg::sql_assoc_row_unnest);
    return 1;
  }
  std::vector<column_binding*>& named = target->target_columns;
  if (std::any_of(named.begin(), named.end(),
                  [](const column_binding* b) { return b->field_number() == -2; })) {
    warning(msg::sql_target_twice, STR("@ASSOC_ROW"));
    return 1;
  }
  column_binding* binding = assoc_row_binding(*statement.building, *target);
  if (!binding) return 1;
  named.push_back(binding);
  return 0;
}

/// SET @ASSOC_ROW moves the row to another position of its association.
ColumnPtr assoc_row_set_target(QueryParse& parse) {
  query_block& block = *sql_statement_of(parse).building;
  table_ref* table = block.target ? block.target : block.first_table();
  column_binding* binding = table ? assoc_row_binding(block, *table) : nullptr;
  if (!binding) return nullptr;
  auto column = std::make_shared<query_column>();
  column->kind = column_kind::field;
  column->binding = binding;
  column->data_class = ValueClass::integer;
  column->field_id_text = "@ASSOC_ROW";
  return column;
}

/// The value of a refusal as the statement wrote it: a literal, or a negated literal.
std::string value_as_written(const query_column& value) {
  if (value.is_operator(query_token::uminus)) {
    const query_column* operand = value.left ? value.left.get() : value.right.get();
    if (operand && operand->is_leaf()) return "-" + value_as_written(*operand);
  }
  return value.source_text.empty() ? value.text : value.source_text;
}

/// The value at `value_at` joins the values of INSERT ... VALUES.
int insert_value(QueryParse& parse, const RuleCall& call, std::size_t value_at) {
  ColumnPtr value = sql_value_column(call, value_at);
  if (!value) return 1;
  QueryStatement& statement = sql_statement_of(parse);
  stmt_block& stmt = *statement.stmt();
  std::size_t position = 0;
  for (const query_column* v = stmt.value_column.get(); v; v = v->arg_a.get()) ++position;
  if (const table_ref* target = statement.building->target) {
    const std::vector<const column_binding*> targets = insert_targets(*target);
    if (position >= targets.size()) {
      warning(msg::change_value_count);
      return 1;
    }
    const column_binding& into = *targets[position];
    // A row of an unnested table holds one value of each member.
    const bool several = !value->single_valued || (value->binding && value->binding->multivalued());
    if (!target->association.empty() && several) {
      std::string name = value_as_written(*value);
      for (const ColumnPtr& named : statement.building->set_list)
        if (named && named->binding == &into && !named->field_id_text.empty())
          name = "The value of " + named->field_id_text;
      warning(target->catalog() ? msg::sql_insert_query_multivalued_table : msg::sql_insert_query_multivalued,
              name);
      return 1;
    }
    if (into.desc.data_class == ValueClass::text) qcol_literals_restore(value.get());
    if (!value_fits(*target, *value, into)) {
      warning(target->catalog() ? msg::sql_insert_query_class_table : msg::sql_insert_query_class,
              value_as_written(*value), value_class_word(value->data_class),
              value_class_word(into.desc.data_class));
      return 1;
    }
  }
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

namespace {

// The table an UPDATE or DELETE changes. DELETE's is announced as opened for the change here,
// UPDATE's once the whole statement is read.
int change_target(QueryParse& parse, const RuleCall& call, std::size_t table_at, bool announce) {
  table_ref* table = value_table(call, table_at);
  if (!table) return 1;
  if (const int refused = target_checks(parse, *table)) return refused;
  sql_statement_of(parse).building->target = table;
  if (announce && table->open_file && parse.files) parse.files->target_opened(*table->open_file);
  return 0;
}

stmt_block& statement_block(QueryParse& parse) { return *sql_statement_of(parse).stmt(); }

}  // namespace

int sql_update_verb(QueryParse& q, const RuleCall&) {
  return change_verb(q, query_stmt_kind::update, query_token::op_update);
}

int sql_update_statement(QueryParse& parse, const RuleCall&) {
  query_block& block = *sql_statement_of(parse).building;
  table_ref* table = block.target ? block.target : block.first_table();
  if (table && !table->association.empty() && update_assoc_key_actions(parse, *table) != 0) return -1;
  if (table && table->open_file && parse.files) parse.files->target_opened(*table->open_file);
  return 0;
}

int sql_update_target(QueryParse& q, const RuleCall& call) { return change_target(q, call, 0, false); }

int sql_set_column(QueryParse& q, const RuleCall& call) { return set_action(q, call, SetForm::value); }
int sql_set_association_row(QueryParse& q, const RuleCall& call) {
  return set_action(q, call, SetForm::association_row);
}
int sql_set_column_default(QueryParse& q, const RuleCall& call) {
  return set_action(q, call, SetForm::default_value);
}
int sql_set_column_values(QueryParse& q, const RuleCall& call) {
  return set_action(q, call, SetForm::value_list);
}

int sql_delete_verb(QueryParse& q, const RuleCall&) {
  return change_verb(q, query_stmt_kind::delete_, query_token::op_delete);
}

int sql_delete_target(QueryParse& q, const RuleCall& call) { return change_target(q, call, 1, true); }

int sql_change_squawk(QueryParse& q, const RuleCall&) {
  sql_parse_state(q).squawk = true;
  statement_block(q).modes.squawk = true;
  return 0;
}

int sql_change_explain(QueryParse& q, const RuleCall&) {
  statement_block(q).options |= stmt_option::explain;
  return 0;
}

int sql_change_explain_answer(QueryParse& parse, const RuleCall&) {
  // The text after EXPLAIN answers the prompt that EXPLAIN's report asks.
  statement_block(parse).options |= stmt_option::explain;
  if (parse.files) parse.files->data_add(parse.state.saved_lexeme.text);
  return 0;
}

int sql_change_no_optimize(QueryParse& q, const RuleCall&) {
  statement_block(q).options |= stmt_option::no_optimize;
  return 0;
}

int sql_change_nowait(QueryParse& q, const RuleCall&) {
  if (statement_block(q).kind == query_stmt_kind::create_view) return warning(msg::sql_nowait_in_view), 1;
  // A client's statement keeps it for its cursor, whose executions then wait for no lock.
  query_block& top = *sql_statement_of(q).top();
  if (top.sql_statement)
    top.sql_statement_flags |= sql_option_bit::no_wait;
  else
    sql_settings().option_word |= sql_option_bit::no_wait;
  return 0;
}

int sql_insert_verb(QueryParse& q, const RuleCall&) {
  return change_verb(q, query_stmt_kind::insert_values, query_token::op_insert);
}

int sql_insert_statement(QueryParse& q, const RuleCall&) { return insert_checks(q); }

int sql_insert_target_start(QueryParse& q, const RuleCall&) {
  sql_parse_state(q).unnest_target = true;
  return 0;
}

int sql_insert_target_end(QueryParse& q, const RuleCall&) {
  sql_parse_state(q).unnest_target = false;
  return 0;
}

int sql_insert_target(QueryParse& q, const RuleCall& call) { return insert_target(q, call); }
int sql_insert_default_columns(QueryParse& q, const RuleCall&) { return insert_default_columns(q); }

int sql_insert_column(QueryParse& q, const RuleCall&) {
  const std::optional<field_ref> ref = target_ref(q);
  return !ref || dml_target_column(q, *ref) != 0 ? 1 : 0;
}

int sql_insert_association_row(QueryParse& q, const RuleCall&) { return assoc_row_target(q); }

int sql_insert_query(QueryParse& q, const RuleCall&) {
  statement_block(q).kind = query_stmt_kind::insert_query;
  return insert_query_check(q);
}

int sql_insert_default_values(QueryParse& q, const RuleCall&) {
  // The statement names no target: every column takes its default.
  QueryStatement& statement = sql_statement_of(q);
  statement.stmt()->value_column = nullptr;
  statement.building->set_list.clear();
  statement.building->default_values = true;
  if (table_ref* target = statement.building->target) target->target_columns.clear();
  return 0;
}

int sql_insert_sample(QueryParse& q, const RuleCall&) {
  retrieval::sample_interval(q, 10);
  return 0;
}

int sql_insert_sample_given(QueryParse& q, const RuleCall&) {
  retrieval::sample_interval(q, sql_word_number(q));
  return 0;
}

int sql_insert_first(QueryParse& q, const RuleCall&) {
  retrieval::first_limit(q, 10);
  return 0;
}

int sql_insert_first_given(QueryParse& q, const RuleCall&) {
  retrieval::first_limit(q, sql_word_number(q));
  return 0;
}

int sql_insert_first_value(QueryParse& q, const RuleCall& call) { return insert_value(q, call, 0); }
int sql_insert_next_value(QueryParse& q, const RuleCall& call) { return insert_value(q, call, 2); }
int sql_first_list_value(QueryParse&, const RuleCall& call) { return value_list_first(call); }
int sql_next_list_value(QueryParse& q, const RuleCall& call) { return value_list_next(q, call); }

int sql_move_from_first(QueryParse& parse, const RuleCall&) {
  // Before the query of INSERT ... SELECT (or CREATE VIEW): its FROM clause is moved first.
  if (parse.lexer.lex_last_token != T::TK_QSELECT) return 0;
  return parse.lexer.rewrite_rest(parse.lexer.lex_word) == 0 ? 0 : parse.lexer.lex_last_token;
}

}  // namespace kestrune
