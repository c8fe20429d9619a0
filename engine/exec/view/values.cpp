// Values between a view and its base table: column defaults through any number of views, a
// view row mapped onto its base row, the CHECK OPTION, the base row an INSERT starts from and
// the slots in which base rows are kept around a change.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "exec/change/row_change.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/predicate.h"
#include "exec/view/view_internal.h"
#include "query/model/column_default.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"
#include "vec/vec.h"

namespace kestrune {

namespace {

bool is_insert(query_stmt_kind kind) {
  return kind == query_stmt_kind::insert_query || kind == query_stmt_kind::insert_values;
}

// The default a catalog column gives a new row, as written: its literal, or the date, time or
// user for a default of the special kind; nothing without a default.
std::string column_default_value(const sica_column& column) {
  const std::uint32_t kind = (column.flags & sica_column_flag::default_mask) >> 6;
  if (kind < 2) return {};
  return sql_current_value(column, nullptr, nullptr);
}

// The position code of a designation in an UPDATE column list: a field, 30001 for the key,
// 30000 + d for key part d.
int update_list_code(ColumnDesignation column) {
  if (column.c > 0) return column.c;
  if (column.c == 0) return view_position::first_key;
  return view_position::key + column.d;
}

ColumnDesignation designation_of(int base_position) {
  if (base_position == view_position::key) return {0, 1};
  if (base_position > view_position::key) return {-1, base_position - view_position::key};
  return {base_position, 0};
}

// Gives `value` to a base position and to the entry's links.
void map_entry(view_state& view, const ViewColumnMap& entry, STR value, bool with_record) {
  if (entry.base_position != 0) view_map_value(view, entry.base_table, entry.base_position, value);
  for (const int link : entry.links) {
    if (link < view_position::key && !with_record) continue;
    view_map_value(view, entry.base_table, link, value);
  }
}

bool empty_as_null(const table_ref& base) { return base.empty_is_null && !table_is_view(base); }

// What a data column of the base row holds when the view's INSERT gives it nothing: its default,
// else the null value, as for an INSERT into the table itself (an empty value would read as 0
// and satisfy NOT NULL).
std::string omitted_data_value(const table_ref& base, const sica_column& column) {
  const std::uint32_t kind = (column.flags & sica_column_flag::default_mask) >> 6;
  if (kind >= 2) return sql_default_stored_form(column, column_default_value(column));
  return empty_as_null(base) ? std::string() : std::string(sql_null_text());
}

}  // namespace

int get_column_default(ColumnDesignation column, STR name, table_ref& table, std::string& value,
                       query_stmt_kind kind) {
  value.clear();
  if (kind == query_stmt_kind::update && table.sql && (table.sql->rights & sql_right::update_columns)) {
    const std::vector<std::int16_t>& allowed = table.sql->privileges.update_columns;
    if (std::find(allowed.begin(), allowed.end(), update_list_code(column)) == allowed.end()) {
      warning(msg::view_column_not_updatable, name, table.display_name);
      return -1;
    }
  }
  if (!table_is_view(table)) {
    if (!is_insert(kind)) return 0;
    const SICA* area = table.catalog();
    SicaSelector which;
    if (column.c > 0) which.column_number = column.c;
    if (column.c <= 0) which.key_position = std::max(1, column.d);
    const std::optional<sica_column> defined = area ? DBget_sica_column(*area, which) : std::nullopt;
    if (defined)
      value = column_default_value(*defined);
    else if (column.c == 0)
      value = std::string(sql_null_text());
    return 0;
  }
  view_state* view = table.view.get();
  const int position = column.c > 0 ? column.c : view_position::key + (column.c == 0 ? 0 : column.d);
  const int index = view ? view_find_column(*view, position) : -1;
  if (index < 0 || view->map[static_cast<std::size_t>(index)].base_position == 0) {
    if (kind == query_stmt_kind::update) warning(msg::view_column_derived, name);
    return -1;
  }
  const ViewColumnMap& entry = view->map[static_cast<std::size_t>(index)];
  table_ref* base = view->base_tables[static_cast<std::size_t>(entry.base_table)];
  if (!base) return -1;
  return get_column_default(designation_of(entry.base_position), name, *base, value, kind);
}

void view_map_copy_values(view_state& view, STR key, const std::string* record, char separator, bool clear) {
  table_ref* base = view.base();
  if (!base) return;
  if (clear) {
    base->key.clear();
    base->record.clear();
  }
  const std::size_t last = record ? view.map.size() : static_cast<std::size_t>(view.key_columns);
  for (std::size_t i = 0; i < last && i < view.map.size(); ++i) {
    const ViewColumnMap& entry = view.map[i];
    std::string value;
    if (entry.view_position == view_position::key) {
      value = std::string(key);
    } else if (entry.view_position > 0 && entry.view_position < view_position::first_key) {
      if (const std::optional<STR> v = dyn_xtract(*record, entry.view_position, 0, 0))
        value = std::string(*v);
    } else if (entry.view_position > view_position::key) {
      if (const std::optional<STR> v =
              delim_extract(key, separator, entry.view_position - view_position::key))
        value = std::string(*v);
    } else {
      continue;
    }
    map_entry(view, entry, value, record != nullptr);
  }
  // A view without key columns shows no key; its rows keep their base key then.
  if (view.key_columns == 0 && !key.empty()) base->key = std::string(key);
  for (const ViewConstant& constant : view.constants)
    view_map_value(view, 0, constant.position, constant.value);
}

void view_map_value(view_state& view, int table, int position, STR value) {
  table_ref* base = view.base_tables[static_cast<std::size_t>(table)];
  if (!base) return;
  std::string v(value);
  if (empty_as_null(*base)) v = vec1(v, "", 0, 0, 0, Vec1Op::null_to_empty);
  if (position == view_position::key || (position == view_position::first_key && base->key.empty())) {
    base->key = v;
  } else if (position > view_position::key) {
    delim_replace(base->key, v, base->key_separator, position - view_position::key);
  } else if (position > 0) {
    dyn_replace(base->record, position, 0, 0, v);
  }
  view.base_mapped[static_cast<std::size_t>(table)] = true;
}

int view_check_option(view_state& view, STR name) {
  const view_state* top = &view;
  while (top->enclosing) top = top->enclosing;
  if (!name.empty()) {
    if (&view == top) {
      // For a change the outermost view decides whether the views below it are tested too.
      view.nested_check = false;
      if (!view.check_option) return 0;
      view.nested_check = !(view.definition_flags & view_flag::local);
    } else if (!top->nested_check) {
      return 0;
    }
  }
  if (!view.condition) return 0;
  query_block& block = *view.block();
  for (const std::unique_ptr<table_ref>& t : block.tables) table_release_values(*t);
  if (view.base()) table_release_values(*view.base());
  block_release_values(block);
  const Truth result = eval_predicate(block, view.condition.get(), {}, false, true);
  if (result == Truth::true_) return 0;
  if (!name.empty()) warning(msg::view_check_failed, name);
  return -1;
}

int view_default_row(view_state& view, std::string& key, std::string& record, bool build) {
  table_ref* base = view.base();
  if (!base) return msg::view_not_readable.number;
  if (table_is_view(*base)) {
    view_state* inner = base->view.get();
    if (!inner || inner->not_updatable) {
      warning(msg::view_not_readable);
      return -1;
    }
    inner->row_state = 0;
    if (const int failed = view_default_row(*inner, base->key, base->record, true)) return failed;
  } else if (const SICA* area = base->catalog()) {
    base->key.clear();
    base->record.clear();
    const std::vector<STR> entries = area->entries(SicaSection::columns);
    if (entries.empty()) {
      warning(msg::view_no_column_list);
      return msg::view_no_column_list.number;
    }
    for (const STR entry : entries) {
      const std::optional<sica_column> column = sica_decode_column(entry);
      if (!column) continue;
      const std::string value = (column->flags & sica_column_flag::multivalued) ? std::string()
                                : column->column_number > 0
                                    ? omitted_data_value(*base, *column)
                                    : sql_default_stored_form(*column, column_default_value(*column));
      if (column->key_position > 0)
        delim_replace(base->key, value, base->key_separator, column->key_position);
      else if (column->column_number > 0)
        dyn_replace(base->record, column->column_number, 0, 0, value);
    }
  } else {
    base->key.clear();
    base->record.clear();
  }
  table_release_values(*base);
  if (build) {
    if (view_row_build(view, true) != 0) return -1;
    key = std::move(view.row_key);
    record = std::move(view.row_record);
  }
  return 0;
}

void view_value_slot(view_state& view, int table, int operation) {
  table_ref* base = view.base_tables[static_cast<std::size_t>(table)];
  if (!base) return;
  ViewRowSlot& old = view.old[static_cast<std::size_t>(table)];
  ViewRowSlot& kept = view.kept[static_cast<std::size_t>(table)];
  ViewRowSlot& second = view.second_kept[static_cast<std::size_t>(table)];
  switch (operation) {
    case 1:
      base->key = std::move(old.key);
      base->record = std::move(old.record);
      old = {};
      break;
    case 3: old = {base->key, base->record}; break;
    case 4:
      std::swap(base->key, kept.key);
      std::swap(base->record, kept.record);
      break;
    case 5: kept = {std::move(base->key), std::move(base->record)}; break;
    case 6:
      std::swap(base->key, second.key);
      std::swap(base->record, second.record);
      break;
    case 7: second = {std::move(base->key), std::move(base->record)}; break;
    default: return;
  }
  table_release_values(*base);
}

}  // namespace kestrune
