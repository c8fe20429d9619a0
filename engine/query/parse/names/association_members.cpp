#include "query/parse/names/association_members.h"

#include <cstdlib>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "file/descriptor.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/query_files.h"
#include "query/parse/sql_actions.h"
#include "sqlcat/lookup.h"

namespace kestrune {

namespace {

std::string field_of_record(STR record, int n) { return dyn_extract(record, n, 0, 0); }

std::string just_phrase(STR name) {
  std::string out = "PH";
  out += mark::field;
  out += name;
  return out;
}

// An association name without the table name and underscore an SQL table puts before it.
std::string bare_association(STR association, const table_ref& table) {
  const std::string prefix = std::string(table_ref_name(table)) + "_";
  if (association.starts_with(prefix)) return std::string(association.substr(prefix.size()));
  return std::string(association);
}

const SICA* catalog_with_columns(const table_ref& table) {
  const SICA* area = table.catalog();
  if (!area || table.view) return nullptr;
  return area->data_column_count() + area->key_column_count() > 0 ? area : nullptr;
}

// The phrase of every member of a catalog association, in member order.
std::string catalog_assoc_phrase(const SICA& area, STR name) {
  const std::optional<sica_assoc> entry = sica_find_entry(area, name);
  if (!entry) return {};
  std::string words;
  for (const int number : entry->member_numbers())
    if (std::optional<sica_column> column =
            DBget_sica_column(area, {.name = std::nullopt, .column_number = number}))
      words += (words.empty() ? "" : " ") + column->name;
  return words.empty() ? std::string() : "PH" + std::string(1, mark::field) + words;
}

// The association "@DCn" that no dictionary record names: the association of the shown A or S
// item of field n, whose members are the shown columns of that association; the name alone when
// nothing shown has it.
std::string dc_phrase(const QueryStatement& statement, const table_ref& table, STR name) {
  const query_block* top = statement.top();
  if (!top) return just_phrase(name);
  const auto item_of = [](const column_spec& shown) -> const dict_item_desc* {
    const column_binding* binding = shown.binding  ? shown.binding
                                    : shown.column ? shown.column->binding
                                                   : nullptr;
    return binding ? &binding->desc : nullptr;
  };
  const std::int32_t field = std::atoi(std::string(name.substr(3)).c_str());
  std::string association(name);
  for (const auto& shown : top->output_columns)
    if (const dict_item_desc* item = item_of(*shown);
        item && (item->item_type == 'A' || item->item_type == 'S') && item->field_number == field &&
        !item->association.empty()) {
      association = bare_association(item->association, table);
      break;
    }
  std::string words;
  for (const auto& shown : top->output_columns)
    if (const dict_item_desc* item = item_of(*shown);
        item && !item->association.empty() && bare_association(item->association, table) == association)
      words += (words.empty() ? "" : " ") + shown->field_id_text;
  return words.empty() ? just_phrase(name) : "PH" + std::string(1, mark::field) + words;
}

}  // namespace

std::string sica_column_to_dict_record(const sica_column& column) {
  std::string record = "D";
  record += mark::field + std::to_string(column.column_number);
  record += mark::field + column.conversion;
  record += mark::field;  // heading
  record += mark::field + column.format;
  record += mark::field;
  record += (column.flags & sica_column_flag::multivalued) ? 'M' : 'S';
  record += mark::field + column.association;
  return record;
}

std::string assoc_member_phrase(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name) {
  std::string phrase;
  if (const SICA* area = catalog_with_columns(table)) {
    phrase = catalog_assoc_phrase(*area, name);
    if (!phrase.empty()) return phrase;
    if (const std::optional<sica_column> column = DBget_sica_column(*area, {.name = name})) {
      if (!(column->flags & sica_column_flag::multivalued)) {
        warning(msg::query_assoc_single_valued, name);
        return {};
      }
      if (column->association.empty()) return just_phrase(name);
      phrase = catalog_assoc_phrase(*area, column->association);
      if (phrase.empty() && table.association.empty())
        phrase = phrase_expand(statement, files, table, column->association, PhraseSource::dictionary_record,
                               {}, false);
      if (phrase.empty()) warning(msg::query_assoc_phrase_missing, column->association, table.display_name);
      return phrase;
    }
  } else if (!table.association.empty() && STR(table.association) != name) {
    return just_phrase(table.association);
  }
  const std::optional<std::string> record = dictionary_item(files, table, name);
  if (!record) {
    if (name.starts_with("@DC")) return dc_phrase(statement, table, name);
    warning(msg::query_assoc_name_unknown, name, table.display_name);
    return {};
  }
  const std::string type = field_of_record(*record, 1);
  if (type.starts_with("PH"))
    return phrase_expand(statement, files, table, name, PhraseSource::dictionary_record, {}, false);
  if (type.empty() || std::string("DIAS").find(type[0]) == std::string::npos) {
    warning(msg::query_assoc_no_association, name);
    return {};
  }
  field_ref ref;
  ref.name = std::string(name);
  ref.record = *record;
  ref.scope = &table;
  const dict_item_desc desc = dict_item_describe({statement, &table}, ref, nullptr);
  if (desc.value_mode != 'M') {
    warning(msg::query_assoc_single_valued, name);
    return {};
  }
  const std::string association = bare_association(desc.association, table);
  if (association.empty() || association == name) return just_phrase(name);
  const std::optional<std::string> assoc_record = dictionary_item(files, table, association);
  if (!assoc_record) {
    if (type[0] == 'A' && association.starts_with("@DC") &&
        association.substr(3) == std::to_string(desc.location))
      return just_phrase(name);
    warning(msg::query_assoc_name_unknown, association, table.display_name);
    return {};
  }
  if (!STR(*assoc_record).starts_with("PH")) {
    warning(msg::query_assoc_no_association, association);
    return {};
  }
  return phrase_expand(statement, files, table, association, PhraseSource::dictionary_record, {}, false);
}

bool assoc_member_bindings(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name,
                           STR phrase, std::vector<column_binding*>& members) {
  const bool inserting =
      statement.kind() == query_stmt_kind::insert_query || statement.kind() == query_stmt_kind::insert_values;
  const SICA* area = catalog_with_columns(table);
  const std::string words = field_of_record(phrase, 2);
  query_block* block = statement.building ? statement.building : statement.top();
  for (const std::string& word : phrase_words(words)) {
    // The expansion of an unnested table's phrase names its row position too; it is no field.
    if (word == "@ASSOC_ROW") continue;
    std::optional<std::string> record;
    if (area) {
      if (const std::optional<sica_column> column = DBget_sica_column(*area, {.name = STR(word)})) {
        record = sica_column_to_dict_record(*column);
        // The catalog keeps no heading; the column's dictionary item has it.
        if (const std::optional<std::string> item = dictionary_item(files, table, word))
          dyn_replace(*record, 4, 0, 0, field_of_record(*item, 4));
      }
    }
    if (!record) record = dictionary_item(files, table, word);
    if (!record) {
      if (word.size() < 3 || !word.starts_with("@DC")) {
        warning(msg::query_assoc_member_unknown, name);
        return false;
      }
      record = "A";
      for (const std::string& f : {word.substr(3), word, std::string("C;"), std::string("M"), std::string(),
                                   std::string(), std::string(), std::string("R"), std::string("10")})
        *record += mark::field + f;
    }
    const char type = record->empty() ? 0 : (*record)[0];
    if (!table.association.empty()) {
      if (type == 'D' || type == 'I') {
        const std::string assoc = std::string(table_ref_name(table)) + "_" + field_of_record(*record, 7);
        if (assoc != std::string(table_ref_name(table)) + "_" + table.association) continue;
      } else if (type != 'A' && type != 'S') {
        continue;
      }
    }
    if (inserting && (type == 'I' || ((type == 'A' || type == 'S') && !field_of_record(*record, 8).empty())))
      continue;
    field_ref ref;
    ref.name = word;
    ref.record = *record;
    ref.scope = &table;
    dict_item_desc desc = dict_item_describe({statement, &table}, ref, nullptr);
    if (desc.value_mode != 'M' || !block) {
      warning(msg::query_assoc_member_unknown, name);
      return false;
    }
    desc.ref_kind = ref_kind::field;
    bool created = false;
    members.insert(members.begin(), qcol_scope(*block, &table, std::move(desc), created));
  }
  if (inserting && members.empty()) {
    warning(msg::query_assoc_nothing_writable, name);
    return false;
  }
  return true;
}

int assoc_restrictions_bind(QueryStatement& statement, QueryFiles& files, query_block& block) {
  for (std::size_t i = 0; i < block.restrictions.size(); ++i) {
    RestrictionEntry& entry = block.restrictions[i];
    if (!entry.table) continue;
    const std::string name = bare_association(entry.name, *entry.table);
    const std::string phrase = assoc_member_phrase(statement, files, *entry.table, name);
    if (phrase.empty()) return -1;
    entry.members.clear();
    if (!assoc_member_bindings(statement, files, *entry.table, name, phrase, entry.members)) return -1;
  }
  return 0;
}

void query_column_register(query_block& top, column_binding* binding) {
  if (!binding || !binding->table || binding->association().empty()) return;
  const STR name = binding->association();
  const table_ref& table = *binding->table;
  // The rows of a table of association rows are its values already.
  if (!table.association.empty() && bare_association(name, table) == table.association) return;
  for (const RestrictionEntry& entry : top.restrictions)
    if (entry.name == name) return;
  if (top.restrictions.size() >= static_cast<std::size_t>(max_restrictions)) return;
  RestrictionEntry entry;
  entry.name = std::string(name);
  entry.table = binding->table;
  entry.references.push_back(binding);
  top.restrictions.push_back(std::move(entry));
  top.current_restriction = static_cast<std::int16_t>(top.restrictions.size() - 1);
}

void query_tree_register(query_block& top, const query_node* tree) {
  std::vector<const query_node*> pending;
  if (tree) pending.push_back(tree);
  while (!pending.empty()) {
    const query_node* node = pending.back();
    pending.pop_back();
    if (node->is_not()) continue;
    if (!node->is_leaf()) {
      if (node->first) pending.push_back(node->first.get());
      if (node->next) pending.push_back(node->next.get());
      continue;
    }
    if (node->value_multi != 'M') continue;
    const query_column* field =
        node->left_col && node->left_col->kind == column_kind::field     ? node->left_col.get()
        : node->right_col && node->right_col->kind == column_kind::field ? node->right_col.get()
                                                                         : nullptr;
    if (field) query_column_register(top, field->binding);
  }
}

int sql_association_setup(QueryStatement& statement, QueryFiles& files) {
  query_block* top = statement.top();
  if (!top) return 0;
  stmt_block& stmt = *top->stmt;
  const query_stmt_kind kind = statement.kind();
  // CREATE VIEW writes its compile result from the statement as parsed.
  if (kind == query_stmt_kind::create_view) return 0;
  const bool inserting = kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query;
  // A view of an association keeps its rows by the key mode of that association.
  if (table_ref* table = inserting ? top->target : top->first_table();
      table && table->open_file && table->open_file->type == DBTYPE::VIEW && !table->association.empty() &&
      assoc_key_mode_load(statement, *table, files) != 0)
    return -1;
  if (stmt.assoc_row_marker == -1) {
    const table_ref* table = inserting ? top->target : top->first_table();
    if (!table || table->association.empty()) {
      warning(msg::sql_assoc_row_unnest);
      return -1;
    }
    if ((table->association_mode & 0x2) || !table->association_key_positions.empty()) {
      warning(msg::sql_assoc_rows_keyed, STR(table->display_name));
      return -1;
    }
    stmt.assoc_row_marker = 0;
  }
  // The associations the statement shows, sets or tests by value.
  for (const std::unique_ptr<column_spec>& shown : top->output_columns)
    if (column_binding* b = shown->binding  ? shown->binding
                            : shown->column ? shown->column->binding
                                            : nullptr;
        b && b->multivalued())
      query_column_register(*top, b);
  if (statement.kind() == query_stmt_kind::update)
    for (const ColumnPtr& target : top->set_list)
      if (target && target->binding && target->binding->multivalued())
        query_column_register(*top, target->binding);
  query_tree_register(*top, top->where.get());
  return assoc_restrictions_bind(statement, files, *top);
}

}  // namespace kestrune
