// The compile result of CREATE VIEW.

#include "exec/view/compile.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "exec/view/view.h"
#include "file/descriptor.h"
#include "file/remote/net_file.h"
#include "query/model/cursor_hooks.h"
#include "query/parse/lexer/lexer_words.h"
#include "sqlcat/lookup.h"

namespace kestrune {

namespace {

constexpr STR expression_name = "EXPRES...SION";

// A text between `quote`s with each `quote` inside doubled, so that it reads back as it is.
std::string quoted(STR text, char quote) {
  std::string out(1, quote);
  for (const char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

// A base table as the FROM list of the compile result names it.
struct FromEntry {
  table_ref* table = nullptr;
  std::string name, correlation;
  int number = 0;  // from 1, in order of first use
  int key_count = 1;
  std::vector<int> keys_present;  // key parts (0 the whole key) among the view's columns
  std::vector<std::string> columns;
};

// An association whose members the view shows.
struct AssocEntry {
  std::string name;  // as the compile result names it
  table_ref* table = nullptr;
  sica_assoc assoc;
  std::vector<int> present;  // member column numbers among the view's columns
  std::vector<int> aliased;  // those of them that the view shows under an alias
};

struct CompileLists {
  std::vector<FromEntry> from;
  std::vector<AssocEntry> assocs;
  FromEntry& entry_of(table_ref& table) {
    for (FromEntry& e : from)
      if (e.table == &table) return e;
    FromEntry e;
    e.table = &table;
    e.name = table.file ? table.file->name : table.display_name;
    if (!table.display_name.empty() && table.display_name != e.name) e.correlation = table.display_name;
    e.number = static_cast<int>(from.size()) + 1;
    e.key_count = std::max<int>(1, table.key_part_count);
    from.push_back(std::move(e));
    return from.back();
  }
  bool all_keys_present() const {
    for (const FromEntry& e : from) {
      if (std::find(e.keys_present.begin(), e.keys_present.end(), 0) != e.keys_present.end()) continue;
      for (int k = 1; k <= e.key_count; ++k)
        if (std::find(e.keys_present.begin(), e.keys_present.end(), k) == e.keys_present.end()) return false;
    }
    return true;
  }
};

const column_binding* binding_of(const column_spec& shown) {
  if (shown.binding) return shown.binding;
  if (shown.column && shown.column->is_leaf()) return shown.column->binding;
  return nullptr;
}

bool is_expression(const column_spec& shown) {
  const query_column* c = shown.column.get();
  if (c && (!c->is_leaf() || c->set_function != 0)) return true;
  const column_binding* b = binding_of(shown);
  return !b || !b->table || b->ref_kind == ref_kind::expression || b->ref_kind == ref_kind::constant ||
         b->ref_kind == ref_kind::marker;
}

// A stored field of a base table (the record key, a key part or a data field).
bool is_stored_field(const column_spec& shown) {
  if (is_expression(shown)) return false;
  const column_binding* b = binding_of(shown);
  return b->field_number() >= 0 || b->desc.key_part > 0;
}

// The key part a stored field is: 0 the whole key, n part n; -1 a data field.
int key_part_of(const column_binding& b) {
  if (b.desc.key_part > 0) return b.desc.key_part;
  return b.field_number() == 0 ? 0 : -1;
}

// A value of the run (@ASSOC_ROW, CURRENT_DATE, CURRENT_TIME) read as a column. USER is not
// one: it is a text without a name, as an expression is.
bool is_special_register(const query_column* c) {
  return c && c->is_leaf() && c->kind == column_kind::runtime;
}

std::string column_name_of(const column_spec& shown) {
  const query_column* c = shown.column.get();
  if (c && !c->alias.empty()) return c->alias;
  // A special register without a name of its own is named by its text.
  if (is_special_register(c) && !c->text.empty())
    return c->field_id_text.empty() ? c->text : c->field_id_text;
  if (is_expression(shown)) return std::string(expression_name);
  if (c && !c->field_id_text.empty()) return c->field_id_text;
  if (!shown.field_id_text.empty()) return shown.field_id_text;
  const column_binding* b = binding_of(shown);
  return b ? b->desc.catalog_name : std::string(expression_name);
}

// Records a stored field in the FROM list.
void enter_field(CompileLists& lists, const column_spec& shown, bool counts_as_key) {
  const column_binding* b = binding_of(shown);
  if (!b || !b->table) return;
  FromEntry& e = lists.entry_of(*b->table);
  const query_column* c = shown.column.get();
  std::string name = c && !c->field_id_text.empty() ? c->field_id_text : shown.field_id_text;
  if (name.empty()) name = b->desc.catalog_name;
  if (!name.empty() && std::find(e.columns.begin(), e.columns.end(), name) == e.columns.end())
    e.columns.push_back(name);
  const int part = key_part_of(*b);
  if (counts_as_key && part >= 0) e.keys_present.push_back(part);
}

// Key columns that the condition fixes to a literal count as present. Only equalities that the
// whole condition implies count: those of top-level ANDs, seen through NOT as De Morgan allows.
void condition_keys(CompileLists& lists, const query_node* node, bool negated) {
  if (!node) return;
  if (node->is_not()) return condition_keys(lists, node->first.get(), !negated);
  if ((node->is_and() && !negated) || (node->is_or() && negated)) {
    condition_keys(lists, node->first.get(), negated);
    condition_keys(lists, node->next.get(), negated);
    return;
  }
  if (!node->is_leaf()) return;
  if (!((node->op == pred_op::equal && !negated) || (node->op == pred_op::not_equal && negated))) return;
  const query_column* l = node->left_col.get();
  const query_column* r = node->right_col.get();
  const auto literal = [](const query_column* c) {
    return c && c->is_leaf() && (c->kind == column_kind::text_literal || c->kind == column_kind::literal);
  };
  const query_column* field = literal(r) ? l : literal(l) ? r : nullptr;
  if (!field || !field->is_leaf() || field->kind != column_kind::field || !field->binding ||
      !field->binding->table)
    return;
  const int part = key_part_of(*field->binding);
  if (part >= 0) lists.entry_of(*field->binding->table).keys_present.push_back(part);
}

bool reads_table(const query_block& block, const table_ref* table) {
  for (const std::unique_ptr<table_ref>& t : block.tables)
    if (t->file && table->file && t->file->data_path == table->file->data_path) return true;
  for (const query_block* child : block.children)
    if (reads_table(*child, table)) return true;
  return false;
}

// Whether a view that the block reads takes changes: its catalog area says so, whether or not
// the view has been opened for rows yet (a view compiled over it never is).
bool view_updatable(const table_ref& table) {
  if (table.view_definition_flags & view_flag::updatable) return true;
  const SICA* area = table.catalog();
  const std::optional<ViewDefinition> definition = area ? view_definition_of(*area) : std::nullopt;
  return definition && (definition->flags & view_flag::updatable);
}

// The first reason the block cannot take changes, shown when `report`; true when there is none.
bool block_updatable(const query_block& block, const query_block& top, bool report) {
  const auto refuse = [&](const auto& message, auto... args) {
    if (report) warning(message, args...);
    return false;
  };
  if (block.tables.size() > 1 || block.union_tree) return refuse(msg::view_not_one_table);
  if (block.distinct) return refuse(msg::view_distinct);
  const table_ref* table = block.first_table();
  if (table && table_is_view(*table) && !view_updatable(*table)) return refuse(msg::view_on_fixed_view);
  if (&block == &top && table)
    for (const query_block* child : block.children)
      if (reads_table(*child, table)) return refuse(msg::view_subquery_reads_table);
  if (!block.group_by.empty() || (block.grouping & 1)) return refuse(msg::view_grouped);
  if (block.set_functions) return refuse(msg::view_set_functions);
  if (!block.restrictions.empty()) return refuse(msg::view_restricted_values);
  if (table && table->value_mode != 0) {
    if (!table->qualifier.empty()) return refuse(msg::view_exploded_association, STR(table->display_name));
    return refuse(msg::view_restricted_values);
  }
  return true;
}

ViewUpdateKind kind_of(query_block& block, bool report, CompileLists& lists) {
  bool passed = block_updatable(block, block, report);
  bool any_field = false;
  for (const std::unique_ptr<column_spec>& shown : block.output_columns) {
    if (is_stored_field(*shown)) {
      enter_field(lists, *shown, true);
      any_field = true;
    } else if (const query_column* c = shown->column.get();
               c && c->left && c->left->is_leaf() && c->left->binding && c->left->binding->table) {
      lists.entry_of(*c->left->binding->table);
    }
  }
  if (passed && block.where) condition_keys(lists, block.where.get(), false);
  if (!any_field) return ViewUpdateKind::none;
  if (lists.all_keys_present()) return passed ? ViewUpdateKind::keyed : ViewUpdateKind::fixed;
  return passed ? ViewUpdateKind::keys_missing : ViewUpdateKind::none;
}

std::optional<sica_column> catalog_column(const column_binding& b) {
  const SICA* area = b.table ? b.table->catalog() : nullptr;
  if (!area) return std::nullopt;
  if (!b.desc.catalog_name.empty())
    if (auto found = DBget_sica_column(*area, {.name = STR(b.desc.catalog_name)})) return found;
  SicaSelector which;
  if (b.desc.key_part > 0)
    which.key_position = b.desc.key_part;
  else if (b.field_number() == 0)
    which.key_position = 1;
  else
    which.column_number = b.field_number();
  return DBget_sica_column(*area, which);
}

int width_of(const column_spec& shown) { return shown.width; }

// The type a value class gives.
SqlColumnType type_of_class(ValueClass cls, int length, int scale, bool floating, int width) {
  SqlColumnType t;
  switch (cls) {
    case ValueClass::bit:
      t.code = static_cast<int>(sql_type_code::bit_varying);
      t.length = 2032;
      break;
    case ValueClass::date: t.code = static_cast<int>(sql_type_code::date); break;
    case ValueClass::time: t.code = static_cast<int>(sql_type_code::time); break;
    case ValueClass::integer:
      if (width > 11 || length > 10) {
        t.code = static_cast<int>(sql_type_code::decimal);
        t.length = length < width ? width - 1 : length;
      } else {
        t.code = static_cast<int>(sql_type_code::integer);
        t.length = 10;
      }
      break;
    case ValueClass::number:
    case ValueClass::floating_marker:
      if (floating) {
        t.code = static_cast<int>(sql_type_code::double_precision);
      } else if (scale == 0 && length == 10) {
        t.code = static_cast<int>(sql_type_code::integer);
        t.length = 10;
      } else {
        t.code = static_cast<int>(sql_type_code::numeric);
        t.length = length;
        t.scale = scale;
      }
      break;
    default:
      t.code = static_cast<int>(sql_type_code::varchar);
      t.length = length > 0 ? length : 254;
      break;
  }
  return t;
}

// The length part of a dictionary SQL type text ("VARCHAR,20"), within its limit.
int type_text_length(STR text, int fallback, int limit) {
  const std::size_t comma = text.find(',');
  if (comma == STR::npos) return fallback;
  STR digits = text.substr(comma + 1);
  digits = digits.substr(0, digits.find(','));
  while (digits.starts_with(' ')) digits.remove_prefix(1);
  if (digits.starts_with('-')) return fallback;
  // Only the digits up to the limit count: more of them stand for a length past it.
  std::size_t n = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') break;
    n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(ch - '0'),
                              static_cast<std::size_t>(limit) + 1);
  }
  if (n == 0) return fallback;
  return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(limit)));
}

// The type a dictionary record's SQL type text names; -1 for none.
SqlColumnType type_of_text(STR text, int length, int scale) {
  SqlColumnType t;
  if (text.empty()) return t;
  const auto up = [&](std::size_t i) {
    return i < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : '\0';
  };
  const auto set = [&](sql_type_code code, int len = 0, int sc = 0) {
    t.code = static_cast<int>(code);
    t.length = len;
    t.scale = sc;
  };
  switch (up(0)) {
    case 'B': set(sql_type_code::bit, type_text_length(text, 1, 524280)); break;
    case 'C': set(sql_type_code::character, type_text_length(text, 1, 65535)); break;
    case 'D':
      if (up(1) == 'O')
        set(sql_type_code::double_precision);
      else if (up(1) == 'A')
        set(sql_type_code::date);
      else
        set(sql_type_code::decimal, length, scale);
      break;
    case 'F': set(sql_type_code::float_, length); break;
    case 'I': set(sql_type_code::integer, 10); break;
    case 'N':
      if (up(1) == 'C')
        set(sql_type_code::national_char, type_text_length(text, 1, 65535));
      else if (up(1) == 'V')
        set(sql_type_code::nvarchar, type_text_length(text, 254, 65535));
      else
        set(sql_type_code::numeric, length, scale);
      break;
    case 'R': set(sql_type_code::real); break;
    case 'S': set(sql_type_code::smallint, 5); break;
    case 'T': set(sql_type_code::time); break;
    case 'V':
      if (up(3) == 'B')
        set(sql_type_code::bit_varying, type_text_length(text, 2032, 524280));
      else
        set(sql_type_code::varchar, type_text_length(text, 254, 65535));
      break;
    default: break;
  }
  return t;
}

// An operator, function or CAST column.
SqlColumnType type_of_expression(const query_column& c, int width) {
  SqlColumnType t;
  if (c.is_operator(query_token::cast)) {
    t.code = static_cast<int>(c.sql_type);
    t.length = c.sql_length;
    t.scale = c.sql_scale;
    return t;
  }
  const int length = c.sql_length;
  switch (c.data_class) {
    case ValueClass::text:
      t.code = static_cast<int>(c.sql_type != sql_type_code::none && is_character_type(c.sql_type)
                                    ? c.sql_type
                                    : sql_type_code::varchar);
      t.length = length > 0 ? length : 254;
      return t;
    case ValueClass::integer:
      if (width > 11 || length > 10) {
        t.code = static_cast<int>(sql_type_code::decimal);
        t.length = length < width ? width - 1 : length;
      } else if (width == 6 || length == 5) {
        t.code = static_cast<int>(sql_type_code::smallint);
        t.length = 5;
      } else {
        t.code = static_cast<int>(sql_type_code::integer);
        t.length = 10;
      }
      return t;
    case ValueClass::number:
      if (c.is_float) {
        t.code = static_cast<int>(sql_type_code::double_precision);
      } else {
        t.code = static_cast<int>(sql_type_code::numeric);
        t.scale = c.sql_scale;
        t.length = length < width ? width - 1 : std::max(length, 9);
      }
      return t;
    default: return type_of_class(c.data_class, length, c.sql_scale, c.is_float, width);
  }
}

// Dates and times kept as integers with a date or time conversion are dates and times.
void date_or_time_by_conversion(SqlColumnType& t, STR conversion) {
  if (t.code != static_cast<int>(sql_type_code::integer) &&
      t.code != static_cast<int>(sql_type_code::smallint))
    return;
  if (conversion.starts_with("MT"))
    t.code = static_cast<int>(sql_type_code::time);
  else if (conversion.starts_with("D"))
    t.code = static_cast<int>(sql_type_code::date);
}

std::string length_suffix(int n, int omitted) {
  if (n == omitted) return " ";
  return "(" + std::to_string(n) + ") ";
}

bool character_code(int code) { return code == 2 || code == 6 || code == 11 || code == 12; }

// A multivalued column of an association enters the association list.
void enter_association(CompileLists& lists, const column_binding& b, bool aliased) {
  const std::string name(field_of(b.desc.record, 7));
  const SICA* area = b.table ? b.table->catalog() : nullptr;
  if (name.empty() || !area || b.field_number() <= 0) return;
  for (AssocEntry& e : lists.assocs)
    if (e.table == b.table && e.assoc.name == name) {
      e.present.push_back(b.field_number());
      if (aliased) e.aliased.push_back(b.field_number());
      return;
    }
  const std::optional<sica_assoc> found = sica_find_entry(*area, name);
  if (!found) return;
  AssocEntry e;
  e.table = b.table;
  e.assoc = *found;
  e.name = name;
  int clashes = 0;
  for (const AssocEntry& other : lists.assocs)
    if (other.assoc.name == name) ++clashes;
  if (clashes) e.name += "_" + std::to_string(clashes);
  e.present.push_back(b.field_number());
  if (aliased) e.aliased.push_back(b.field_number());
  lists.assocs.push_back(std::move(e));
}

// The name of data column `number` of the table's catalog.
std::string catalog_name_of(const table_ref& table, int number) {
  const SICA* area = table.catalog();
  const std::optional<sica_column> c =
      area ? DBget_sica_column(*area, {.column_number = number}) : std::nullopt;
  return c ? c->name : std::to_string(number);
}

// The name of a member of an association in the compiled text: a name that an association
// written before holds already is named with its table. A member the view shows under an alias
// would then be two columns of one name to the reader: the compile stops.
std::string member_name(const AssocEntry& e, int number, const std::set<std::string>& held) {
  const std::string name = catalog_name_of(*e.table, number);
  if (!held.contains(name)) return name;
  if (std::find(e.aliased.begin(), e.aliased.end(), number) != e.aliased.end())
    fatal(msg::view_assoc_clash, name);
  return (e.table->file ? e.table->file->name : e.table->display_name) + "." + name;
}

// ", ASSOC ..." for each association the view can carry whole.
std::string association_clauses(const CompileLists& lists, ViewUpdateKind kind) {
  if (kind != ViewUpdateKind::keyed && kind != ViewUpdateKind::fixed) return {};
  std::string out;
  std::set<std::string> held;  // the member names of the associations written so far
  for (const AssocEntry& e : lists.assocs) {
    const std::vector<int> members = e.assoc.member_numbers();
    const auto shown = [&](int n) {
      return std::find(e.present.begin(), e.present.end(), n) != e.present.end();
    };
    const bool complete = std::all_of(members.begin(), members.end(), shown);
    const int mode = static_cast<int>(e.assoc.flags & 0x3),
              variant = static_cast<int>((e.assoc.flags >> 2) & 0x3);
    if (kind == ViewUpdateKind::keyed &&
        (!complete || (mode == 2 && !std::count(members.begin(), members.end(), e.assoc.ordering_column))))
      continue;
    out += ", ASSOC " + quoted(e.name, '"');
    if (mode == 2) {
      static constexpr const char* orders[] = {"AL ", "AR ", "DL ", "DR "};
      out += " INSERT IN " + quoted(catalog_name_of(*e.table, e.assoc.ordering_column), '"') + " BY " +
             orders[variant];
    } else {
      out += variant == 0 ? " INSERT LAST " : variant == 1 ? " INSERT FIRST " : " INSERT PRESERVING ";
    }
    out += "(";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += (i ? ", " : "") + quoted(member_name(e, members[i], held), '"');
      if (i < e.assoc.roles.size() && e.assoc.roles[i] == '1') out += " KEY";
    }
    out += ")";
    for (const int number : members) held.insert(catalog_name_of(*e.table, number));
  }
  return out;
}

// The FOR clause positions of the view's columns, in order.
struct ForPositions {
  int next_key = view_position::first_key, next_data = 1;
};

// The top blocks of the members of a UNION after the first, whose blocks are the view's own.
std::vector<query_block*> other_union_members(const query_block& block) {
  std::vector<query_block*> members;
  SqlCursorHooks* hooks = cursor_hooks();
  if (!block.union_tree || !hooks) return members;
  for (QueryStatement* statement : hooks->union_other_member_statements(*block.union_tree))
    if (statement && statement->top()) members.push_back(statement->top());
  return members;
}

// A view compiles only over SQL tables, in every member of a UNION: the number of the message
// that refused another, or nothing.
std::string non_sql_table_failure(const query_block& block) {
  std::vector<const query_block*> blocks{&block};
  for (const query_block* member : other_union_members(block)) blocks.push_back(member);
  for (const query_block* b : blocks)
    for (const std::unique_ptr<table_ref>& table : b->tables)
      if (!table->catalog()) {
        warning(msg::view_table_not_sql, table->display_name);
        return std::to_string(msg::view_table_not_sql.number);
      }
  return {};
}

// Writes the compiled text and closes the file. A text that did not go in whole is taken out
// again: a part of it could read as the description of a view with fewer columns.
int finish_compiled_text(const std::string& path, std::FILE* out, const std::string& text) {
  const bool written = netfwrite(text.data(), 1, text.size(), out) == text.size();
  const bool closed = netfclose(out) == 0;
  if (written && closed) return 0;
  warning(msg::view_compile_file);
  if (std::FILE* emptied = netfopen(path, "w")) (void)netfclose(emptied);
  return -1;
}

// What the view's definition of one column needs to know of the whole view.
struct ViewShape {
  ViewUpdateKind kind;
  bool maps;  // the columns map to the base tables' (FOR and the defaults)
};

// NOT NULL, PRIMARY KEY, UNIQUE and ROWUNIQUE of a column; a key part of a key of several
// parts joins the view's PRIMARY KEY list.
std::string constraint_clauses(const SqlColumnType& type, const column_binding* b, int part, bool keyed_key,
                               const std::string& column_name, std::vector<std::string>& primary_key) {
  std::string text;
  if ((type.flags & sica_column_flag::not_null) || keyed_key) text += "NOT NULL ";
  if (keyed_key) {
    text += "PRIMARY KEY ";
    if (part > 0 && b->table && b->table->key_part_count > 1) primary_key.push_back(column_name);
  } else if (type.flags & sica_column_flag::unique) {
    text += "UNIQUE ";
  } else if ((type.flags & sica_column_flag::row_unique) && b && b->multivalued()) {
    text += "ROWUNIQUE ";
  }
  return text;
}

std::string default_clause(const SqlColumnType& type, const column_binding* b, bool maps) {
  if (!maps) return {};
  const std::uint32_t default_kind = (type.flags & sica_column_flag::default_mask) >> 6;
  if (default_kind == 2) {
    const std::string& conversion = b ? b->desc.conversion : std::string();
    return character_code(type.code)           ? "DEFAULT USER "
           : STR(conversion).starts_with("MT") ? "DEFAULT CURRENT_TIME "
           : STR(conversion).starts_with("D")  ? "DEFAULT CURRENT_DATE "
                                               : "DEFAULT NEXT.AVAILABLE ";
  }
  if (default_kind == 3)
    return "DEFAULT " +
           (character_code(type.code) ? quoted(type.default_literal, '\'') : type.default_literal) + " ";
  return {};
}

// CONV, FORMAT and DISPLAYNAME: a count shows no conversion of its argument, and a heading
// that says no more than a name the column has already is left out.
std::string presentation_clauses(const column_spec& shown, const column_binding* b,
                                 const std::string& column_name) {
  std::string text;
  const bool counting = shown.column && (shown.column->set_function == query_token::count ||
                                         shown.column->set_function == query_token::count_star);
  const std::string conversion = !shown.conversion.empty()   ? shown.conversion
                                 : shown.column && !counting ? shown.column->conversion
                                                             : "";
  if (!conversion.empty()) text += "CONV " + quoted(conversion, '\'') + " ";
  if (!shown.format.empty()) text += "FORMAT " + quoted(shown.format, '\'') + " ";
  const std::string display = b ? std::string(field_of(b->desc.record, 4)) : std::string();
  const std::string alias = shown.column ? shown.column->alias : std::string();
  if (shown.heading.size() > 1 && shown.heading != column_name && shown.heading != display &&
      shown.heading != alias)
    text += "DISPLAYNAME " + quoted(shown.heading, '\'') + " ";
  return text;
}

// The definition of one column of the view, in the order the compiled text holds its clauses.
std::string column_definition(query_block& block, const column_spec& shown, const ViewShape& shape,
                              CompileLists& lists, ForPositions& at, std::vector<std::string>& primary_key) {
  const std::string column_name = column_name_of(shown);
  std::string text = quoted(column_name, '"') + " ";
  const SqlColumnType type = column_sql_type(block, shown);
  if (type.code < 0) fatal(msg::view_column_type, column_name);
  text += sql_type_text(type);

  const column_binding* b = binding_of(shown);
  const bool stored = is_stored_field(shown);
  const int part = stored ? key_part_of(*b) : -1;
  const bool key_column = stored && part >= 0 && !(shown.column && shown.column->set_function);
  const bool keyed_key = key_column && shape.kind == ViewUpdateKind::keyed;
  text += constraint_clauses(type, b, part, keyed_key, column_name, primary_key);
  text += default_clause(type, b, shape.maps);
  if (b && b->multivalued()) {
    text += "MULTIVALUED ";
    if (stored) enter_association(lists, *b, shown.column && !shown.column->alias.empty());
  }
  text += presentation_clauses(shown, b, column_name);

  const int view_pos = keyed_key ? at.next_key++ : at.next_data++;
  if (stored && shape.maps) {
    const FromEntry& e = lists.entry_of(*b->table);
    const int base_pos = part >= 0 ? view_position::key + part : b->field_number();
    text += "FOR '" + std::to_string(view_pos) + "-" + std::to_string(e.number) + "-" +
            std::to_string(base_pos) + "'";
  }
  return text;
}

std::string primary_key_clause(const std::vector<std::string>& primary_key) {
  if (primary_key.empty()) return {};
  std::string text = ", PRIMARY KEY (";
  for (std::size_t i = 0; i < primary_key.size(); ++i) text += (i ? ", " : "") + quoted(primary_key[i], '"');
  return text + ")";
}

// ", FROM ..." for each table the view reads, with the columns it takes of it: those of every
// member of a UNION, each member's tables apart from another's.
std::string from_clauses(const query_block& block, CompileLists& lists) {
  for (const std::unique_ptr<table_ref>& table : block.tables) lists.entry_of(*table);
  for (const query_block* member : other_union_members(block)) {
    for (const std::unique_ptr<column_spec>& shown : member->output_columns)
      if (is_stored_field(*shown)) enter_field(lists, *shown, false);
    for (const std::unique_ptr<table_ref>& table : member->tables) lists.entry_of(*table);
  }
  std::string text;
  for (const FromEntry& e : lists.from) {
    text += ", FROM " + quoted(e.name, '"') + "(";
    for (std::size_t i = 0; i < e.columns.size(); ++i) text += (i ? ", " : "") + quoted(e.columns[i], '"');
    text += ")";
    if (!e.correlation.empty()) text += " AS " + quoted(e.correlation, '\'');
  }
  return text;
}

}  // namespace

std::string sql_type_text(const SqlColumnType& t) {
  switch (t.code) {
    case 0: return "INT ";
    case 1: return "SMALLINT ";
    case 2: return "CHAR(" + std::to_string(t.length) + ") ";
    case 3: return t.length > 0 ? "FLOAT(" + std::to_string(t.length) + ") " : "FLOAT ";
    case 4: return "REAL ";
    case 5: return "DOUBLE PRECISION ";
    case 6: return "VARCHAR" + length_suffix(t.length, 254);
    case 7: return "DECIMAL(" + std::to_string(t.length) + ", " + std::to_string(t.scale) + ") ";
    case 8: return "NUMERIC(" + std::to_string(t.length) + ", " + std::to_string(t.scale) + ") ";
    case 9: return "DATE ";
    case 10: return "TIME ";
    case 11: return "NCHAR(" + std::to_string(t.length) + ") ";
    case 12: return "NVARCHAR" + length_suffix(t.length, 254);
    case 13: return "BIT(" + std::to_string(t.length) + ") ";
    case 14: return "VARBIT" + length_suffix(t.length, 2032);
    default: return {};
  }
}

SqlColumnType column_sql_type(query_block& /*block*/, const column_spec& shown) {
  const query_column* c = shown.column.get();
  const int width = width_of(shown);
  SqlColumnType t;
  if (is_special_register(c) && c->data_class != ValueClass::date && c->data_class != ValueClass::time) {
    // Special registers other than dates and times are described as integers.
    t = type_of_class(ValueClass::integer, c->sql_length, 0, false, width);
  } else if (c && !c->is_leaf()) {
    t = type_of_expression(*c, width);
  } else if (const column_binding* b = binding_of(shown); b && !is_expression(shown)) {
    const dict_item_desc& d = b->desc;
    const bool computed = d.field_number < 0 && d.key_part == 0;
    std::optional<sica_column> catalog = computed ? std::nullopt : catalog_column(*b);
    if (catalog) {
      t.code = catalog->sql_type;
      t.length = catalog->size;
      t.flags = catalog->flags;
      t.default_literal = catalog->default_literal;
      if ((t.code == 0 || t.code == 1) && d.sql_length > 10) {
        t.code = 7;
        t.length = d.sql_length;
      } else if (t.code == 7 || t.code == 8) {
        // The catalog holds the precision, the column's conversion ("MDnn") the scale.
        t.length = catalog->size;
        const STR conversion = catalog->conversion;
        t.scale =
            conversion.size() > 2 && conversion[0] == 'M' && conversion[2] >= '0' && conversion[2] <= '9'
                ? conversion[2] - '0'
                : 0;
      }
    } else {
      const STR type = field_of(d.record, d.item_type == 'D' || d.item_type == 'I' ? 8 : 6);
      t = type_of_text(type, d.sql_length, d.sql_scale);
      if (t.code < 0) t = type_of_class(d.data_class, d.sql_length, d.sql_scale, d.is_float, width);
    }
  } else if (c) {
    t = type_of_class(c->data_class, c->sql_length, c->sql_scale, c->is_float, width);
  }
  if (c && (c->set_function == query_token::count || c->set_function == query_token::count_star)) {
    t.code = 0;
    t.length = 10;
  }
  const std::string& conversion = !shown.conversion.empty() ? shown.conversion
                                  : c                       ? c->conversion
                                                            : std::string();
  date_or_time_by_conversion(t, conversion);
  return t;
}

ViewUpdateKind view_updatable_kind(query_block& block, bool report) {
  CompileLists lists;
  return kind_of(block, report, lists);
}

namespace {

// The compiled text goes into its file once it is whole, so that a column refused on the way
// leaves no file open and no empty result behind.
int write_compiled_text(STR path, const std::string& text) {
  const std::string name(path);
  std::FILE* out = netfopen(name, "w");
  if (!out) {
    warning(msg::view_compile_file);
    return -1;
  }
  return finish_compiled_text(name, out, text);
}

}  // namespace

int write_view_compile_result(query_block& block, STR name, STR path) {
  const std::string failure = non_sql_table_failure(block);
  std::string text = "COMPILED VIEW " + std::string(name) + " ";
  if (!failure.empty()) return write_compiled_text(path, text + "FAILURE  " + failure);

  CompileLists lists;
  const bool probe = name == probe_view_name;
  const ViewUpdateKind kind = kind_of(block, probe, lists);
  if (probe && (kind == ViewUpdateKind::none || kind == ViewUpdateKind::fixed))
    return write_compiled_text(path, text + "FAILURE  " + std::to_string(msg::view_not_updatable.number));
  const ViewShape shape{kind, kind == ViewUpdateKind::keys_missing || kind == ViewUpdateKind::keyed};
  text += "SUCCESS (";
  ForPositions at;
  std::vector<std::string> primary_key;
  bool first = true;
  for (const std::unique_ptr<column_spec>& owned : block.output_columns) {
    if (!first) text += ", ";
    first = false;
    text += column_definition(block, *owned, shape, lists, at, primary_key);
  }
  if (kind == ViewUpdateKind::keyed) text += primary_key_clause(primary_key);
  text += from_clauses(block, lists);
  text += association_clauses(lists, kind);
  return write_compiled_text(path, text + ")");
}

}  // namespace kestrune
