// The runtime state of a view: its definition read from the catalog area, the map of its
// columns onto the base table, and the view row built from the current row of its query.

#include <algorithm>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "exec/change/row_change.h"
#include "exec/expr/value_expr.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/engine.h"
#include "exec/view/view.h"
#include "file/descriptor.h"
#include "sqlcat/bytes.h"
#include "vec/vec.h"

namespace kestrune {

namespace {

// The text up to the next NUL from `at`, moving `at` past it; nothing when no NUL ends it.
std::optional<std::string> nul_text(STR bytes, std::size_t& at) {
  const std::size_t end = bytes.find('\0', at);
  if (end == STR::npos) return std::nullopt;
  std::string text(bytes.substr(at, end - at));
  at = end + 1;
  return text;
}

struct MapTriple {
  int view = 0, table = 0, base = 0;
};

std::optional<int> number_of(STR text) {
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The triples of a map text; a malformed triple is skipped.
std::vector<MapTriple> map_triples(STR text) {
  std::vector<MapTriple> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const STR word = text.substr(at, end - at);
    at = end + 1;
    const std::size_t h1 = word.find('-');
    const std::size_t h2 = h1 == STR::npos ? STR::npos : word.find('-', h1 + 1);
    if (h2 == STR::npos) continue;
    const auto v = number_of(word.substr(0, h1));
    const auto t = number_of(word.substr(h1 + 1, h2 - h1 - 1));
    const auto b = number_of(word.substr(h2 + 1));
    if (v && t && b) out.push_back({*v, *t, *b});
  }
  return out;
}

// The statement that names the outermost view of `view`'s chain.
const view_state& outermost_of(const view_state& view) {
  const view_state* v = &view;
  while (v->enclosing) v = v->enclosing;
  return *v;
}

bool is_association_view(const view_state& view) {
  return view.table && (!view.table->association.empty() || view.table->association_state.has_value());
}

bool sorts_or_selects(query_stmt_kind kind) {
  return kind == query_stmt_kind::sort || kind == query_stmt_kind::sselect;
}

// Whether the row build uses only the key entries. The rows of a view are built once, when its
// query runs, so a DELETE whose condition reads the view's columns needs them all, and so do
// the rows of a view under another, from which the query of the view above makes its rows.
bool keys_only(const view_state& view) {
  const bool delete_by_key = view.outer_kind == query_stmt_kind::delete_ && view.outermost &&
                             view.outer_block && !view.outer_block->where && !is_association_view(view);
  // A sorted statement carries each row through its sort and does not read a view row again by
  // its key, so the rows of a view it sorts are built whole.
  return delete_by_key;
}

// The base position of a field operand of the view's condition; 0 for a computed field.
int base_position_of(const query_column* column) {
  if (!column || !column->is_leaf() || column->kind != column_kind::field || !column->binding) return 0;
  const column_binding& b = *column->binding;
  if (b.desc.key_part > 0) return view_position::key + b.desc.key_part;
  if (b.field_number() == 0) return view_position::key;
  return b.field_number() > 0 ? b.field_number() : 0;
}

bool is_literal(const query_column* column) {
  return column && column->is_leaf() &&
         (column->kind == column_kind::text_literal || column->kind == column_kind::literal);
}

ViewColumnMap* entry_with_base(view_state& view, int position) {
  for (ViewColumnMap& entry : view.map)
    if (entry.base_position == position) return &entry;
  return nullptr;
}

// One equality that the whole condition implies.
void collect_equality(view_state& view, const query_node& leaf) {
  const query_column* left = leaf.left_col.get();
  const query_column* right = leaf.right_col.get();
  const int l = base_position_of(left), r = base_position_of(right);
  if (l && r) {
    if (ViewColumnMap* entry = entry_with_base(view, r)) entry->links.push_back(l);
    return;
  }
  const int field = l ? l : r;
  const query_column* literal = l ? right : left;
  if (!field || !is_literal(literal)) return;
  if (entry_with_base(view, field)) return;
  const std::string value = !leaf.value.empty() ? leaf.value : literal->text;
  view.constants.insert(view.constants.begin(), ViewConstant{field, value});
}

// Equalities under OR are not implied by the condition (WHERE h = 1 OR h = 2 fixes h to
// neither), so only the terms of top-level ANDs count, seen through NOT as De Morgan allows.
void collect_equalities(view_state& view, const query_node* node, bool negated) {
  if (!node) return;
  if (node->is_not()) return collect_equalities(view, node->first.get(), !negated);
  if ((node->is_and() && !negated) || (node->is_or() && negated)) {
    collect_equalities(view, node->first.get(), negated);
    collect_equalities(view, node->next.get(), negated);
    return;
  }
  if (!node->is_leaf()) return;
  if ((node->op == pred_op::equal && !negated) || (node->op == pred_op::not_equal && negated))
    collect_equality(view, *node);
}

// The kind of the outermost statement, and whether it only reads the view.
void find_outer_statement(view_state& view, QueryStatement& outer) {
  const view_state& top = outermost_of(view);
  const QueryStatement* statement = &outer;
  if (&top != &view && top.query) statement = top.query->outer ? top.query->outer : statement;
  view.outer_kind = statement->kind();
  const int k = static_cast<int>(view.outer_kind);
  const query_block* first_block = statement->top();
  view.read_use = (k >= 8 && k <= 11) || (view.outer_kind == query_stmt_kind::insert_query && first_block &&
                                          first_block->first_table() == top.table);
}

// Whether the data entry at `position` is a field the statement reads of the view: one the outer
// block lists, or one its selection, its order, its groups or a subquery name.
bool listed_by_outer_block(const view_state& view, int position) {
  if (!view.outer_block) return false;
  for (const std::unique_ptr<column_spec>& shown : view.outer_block->output_columns) {
    const column_binding* b = shown->binding                            ? shown->binding
                              : shown->column && shown->column->binding ? shown->column->binding
                                                                        : nullptr;
    if (b && b->table == view.table && b->field_number() == position) return true;
  }
  return view.table && std::any_of(view.table->columns.begin(), view.table->columns.end(),
                                   [&](const std::unique_ptr<column_binding>& b) {
                                     return b && b->desc.key_part == 0 && b->field_number() == position;
                                   });
}

void mark_included(view_state& view) {
  const bool grouping = view.outer_block && (view.outer_block->grouping & 1);
  const bool whole = view.key_readable || (!sorts_or_selects(view.outer_kind) && !grouping);
  const bool only_keys = keys_only(view);
  for (std::size_t i = 0; i < view.map.size(); ++i) {
    ViewColumnMap& entry = view.map[i];
    const bool key_entry = static_cast<int>(i) < view.key_columns;
    if (key_entry) {
      entry.included = true;
    } else if (whole) {
      // A column the view works out has no base position yet has a value to show.
      entry.included = !only_keys && (entry.base_position != 0 || entry.mapped_column >= 0);
    } else {
      entry.included = listed_by_outer_block(view, entry.view_position);
    }
  }
}

void parse_map(view_state& view, STR text) {
  for (const MapTriple& t : map_triples(text)) {
    int index = -1, position = t.view;
    if (t.view == view_position::key || (t.view == view_position::first_key && view.key_columns == 1)) {
      index = 0;
      position = view_position::key;
    } else if (t.view > view_position::key) {
      index = t.view - view_position::first_key;
    } else if (t.view > 0) {
      index = t.view + view.key_columns - 1;
    }
    if (index < 0 || index >= static_cast<int>(view.map.size())) continue;
    view.map[index].view_position = position;
    view.map[index].base_table = std::clamp(t.table - 1, 0, max_view_tables - 1);
    view.map[index].base_position = t.base;
  }
}

// The output columns of the view's query, each given to its map entry.
void attach_columns(view_state& view) {
  query_block& block = *view.block();
  int next_data = view.key_columns;
  const auto take_next = [&](int column) {
    if (next_data >= static_cast<int>(view.map.size())) fatal(msg::view_too_many_columns);
    view.map[next_data++].mapped_column = column;
  };
  for (std::size_t i = 0; i < block.output_columns.size(); ++i) {
    const column_spec& shown = *block.output_columns[i];
    const column_binding* b = shown.binding;
    if (!b && shown.column && shown.column->is_leaf()) b = shown.column->binding;
    const bool field = b && b->ref_kind != ref_kind::expression && b->table;
    int wanted = -1;
    if (field && view.key_readable && b->desc.key_part > 0) {
      for (int k = 0; k < view.key_columns; ++k)
        if (view.map[k].base_position == view_position::key + b->desc.key_part) wanted = k;
    } else if (field && b->field_number() == 0 && b->desc.key_part == 0 && view.key_columns > 0) {
      wanted = 0;
    }
    if (wanted >= 0 && view.map[wanted].mapped_column < 0)
      view.map[wanted].mapped_column = static_cast<int>(i);
    else
      take_next(static_cast<int>(i));
  }
}

// The value of output column `i` of the view's query for its current row.
std::string output_value(query_block& block, int i, const std::string* row) {
  if (row) {
    const std::optional<STR> v = dyn_xtract(*row, i + 1, 0, 0);
    return v ? std::string(*v) : std::string();
  }
  const column_spec& shown = *block.output_columns[static_cast<std::size_t>(i)];
  if (shown.column) {
    if (shown.column->is_leaf() && shown.column->binding)
      return std::string(query_column_value(block, *shown.column->binding));
    return eval_value_expr(block, shown.column.get(), ExprPhase::accumulate);
  }
  return shown.binding ? std::string(query_column_value(block, *shown.binding)) : std::string();
}

// A value the outer query reads in external form: output-converted by the significant prefix of
// its conversion. Dates and times, counts and the average of integers stay as they are.
void to_outer_form(const column_spec& shown, std::string& value) {
  const query_column* column = shown.column.get();
  const column_binding* b = shown.binding ? shown.binding : column ? column->binding : nullptr;
  if (column && (column->needs_conversion || column->set_function == query_token::count ||
                 column->set_function == query_token::count_star))
    return;
  const ValueClass cls = column ? column->data_class : b ? b->desc.data_class : ValueClass::text;
  if (cls == ValueClass::date || cls == ValueClass::time) return;
  const std::string& conversion = !shown.conversion.empty() ? shown.conversion
                                  : column                  ? column->conversion
                                                            : std::string();
  if (conversion.empty() || value.empty()) return;
  if (cls == ValueClass::integer && column && column->set_function == query_token::ave) return;
  value = vec1(value, STR(conversion).substr(0, conv_code_prefix_len(conversion)), 0, 0, 0, Vec1Op::oconv);
}

}  // namespace

std::optional<ViewDefinition> view_definition_of(const SICA& area) {
  const std::optional<STR> section = area.section_bytes(SicaSection::table_info);
  if (!section || section->size() <= 12) return std::nullopt;
  ViewDefinition out;
  out.flags = sica_bytes::get32(*section, 0);
  std::size_t at = 4;
  std::optional<std::string> text = nul_text(*section, at);
  if (!text) return std::nullopt;
  out.text = std::move(*text);
  if (at < section->size()) {
    std::optional<std::string> columns = nul_text(*section, at);
    if (!columns) return std::nullopt;
    out.columns = std::move(*columns);
  }
  if (at < section->size()) {
    std::size_t end = section->find('\0', at);
    out.map = std::string(section->substr(at, end == STR::npos ? STR::npos : end - at));
  }
  return out;
}

std::string view_definition_bytes(const ViewDefinition& definition) {
  std::string bytes;
  sica_bytes::append32(bytes, definition.flags);
  bytes += definition.text;
  bytes += '\0';
  bytes += definition.columns;
  bytes += '\0';
  bytes += definition.map;
  bytes += '\0';
  // A view's section is longer than a table's twelve bytes, and whole words.
  bytes.resize(std::max<std::size_t>(16, (bytes.size() + 3) / 4 * 4), '\0');
  return bytes;
}

bool table_is_view(const table_ref& table) {
  return table.open_file && table.open_file->type == DBTYPE::VIEW;
}

int view_state_build(view_state& view) {
  view.row_key.clear();
  view.row_built = false;
  const SICA* area = view.table ? view.table->catalog() : nullptr;
  view.data_columns = area ? std::max(0, area->data_column_count()) : 0;
  view.key_columns = area ? std::max(0, area->key_column_count()) : 0;
  view.check_option = view.definition_flags & view_flag::check_option;
  view.key_readable = view.definition_flags & view_flag::key_readable;
  view.not_updatable = !(view.definition_flags & view_flag::updatable);
  view.map.assign(static_cast<std::size_t>(view.key_columns + view.data_columns), ViewColumnMap{});

  view.outermost = view.enclosing == nullptr;
  if (view.query && view.query->outer) find_outer_statement(view, *view.query->outer);
  view.row_state = 2;
  const bool changing =
      view.outer_kind == query_stmt_kind::update || view.outer_kind == query_stmt_kind::delete_;
  view.keep_aside = is_association_view(view) && changing;

  query_block& block = *view.block();
  view.base_tables[0] = block.first_table();
  if (!view.not_updatable && area)
    if (const std::optional<ViewDefinition> definition = view_definition_of(*area))
      parse_map(view, definition->map);
  attach_columns(view);
  mark_included(view);
  if (block.where) {
    view.condition = block.where;
    collect_equalities(view, block.where.get(), false);
  }
  return 0;
}

int view_find_column(const view_state& view, int position) {
  if (position == view_position::key || (position == view_position::first_key && view.key_columns == 1))
    return view.map.empty() ? -1 : 0;
  for (std::size_t i = 0; i < view.map.size(); ++i)
    if (view.map[i].view_position == position) return static_cast<int>(i);
  return -1;
}

int view_row_build(view_state& view, bool with_values, const std::string* row) {
  view.row_key.clear();
  view.row_record.clear();
  if (!with_values && (!view.outermost || view.read_use)) {
    view.row_built = true;
    view.row_state = 0;
    return 0;
  }
  view.row_state = 1;
  query_block& block = *view.block();
  const bool only_keys = keys_only(view);
  const bool external = view.read_use && view.outermost;
  for (std::size_t i = 0; i < view.map.size(); ++i) {
    const ViewColumnMap& entry = view.map[i];
    const bool key_entry = static_cast<int>(i) < view.key_columns;
    std::string value;
    if (entry.included && entry.mapped_column >= 0 && (key_entry || !only_keys)) {
      value = output_value(block, entry.mapped_column, row);
      if (external && !row)
        to_outer_form(*block.output_columns[static_cast<std::size_t>(entry.mapped_column)], value);
    }
    std::string& to = key_entry ? view.row_key : view.row_record;
    if (key_entry ? i > 0 : static_cast<int>(i) > view.key_columns)
      to += key_entry ? mark::text : mark::field;
    to += value;
  }
  view.row_built = true;
  return 0;
}

bool view_rows_remade_by_key(const view_state& view) {
  const query_block* block = view.block();
  const table_ref* base = view.base();
  if (view.not_updatable || !block || !base || block->tables.size() != 1) return false;
  // The rows of a sorted query are built from its finished rows, which keep no base row.
  const bool sorted = block->stmt && (block->stmt->options & stmt_option::sorted) != 0;
  if (sorted || block->distinct || block->grouping != 0 || block->set_functions) return false;
  if (base->view) return view_rows_remade_by_key(*base->view);
  return !table_is_view(*base);
}

std::string view_row_base_keys(const view_state& view) {
  std::string keys;
  for (const view_state* level = &view; level && level->base(); level = level->base()->view.get()) {
    const std::string& key = level->base()->key;
    const auto size = static_cast<std::uint32_t>(key.size());
    for (int shift = 24; shift >= 0; shift -= 8) keys += static_cast<char>((size >> shift) & 0xFF);
    keys += key;
  }
  return keys;
}

bool view_row_remake(view_state& view, STR keys) {
  table_ref* base = view.base();
  if (!base || keys.size() < 4) return false;
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(keys[i]);
  if (size > keys.size() - 4) return false;
  const std::string key(keys.substr(4, size));
  if (base->view) {
    if (!view_row_remake(*base->view, keys.substr(4 + size))) return false;
    base->key = base->view->row_key;
    base->record = base->view->row_record;
  } else {
    int status = 0;
    std::string record = sql_read_row(*view.block(), *base, key, status, 0);
    if (status != 0) return false;
    base->key = key;
    base->record = std::move(record);
  }
  base->null_row = false;
  table_release_values(*base);
  return view_row_build(view, true) == 0;
}

}  // namespace kestrune
