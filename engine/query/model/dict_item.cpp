// Dictionary item descriptors: D, I, A and S items and catalog columns read into one shape.

#include "query/model/dict_item.h"

#include <algorithm>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "file/open/records.h"
#include "query/model/block.h"
#include "sqlcat/lookup.h"

namespace kestrune {

namespace {

ItypeCodeLoader code_loader = nullptr;

std::string field(STR record, int f) { return dyn_extract(record, f, 0, 0); }

std::optional<int> to_int(STR text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The field an item's location names: empty is the record key, as 0 is. A location that is no
// field number is a damaged item, which is refused rather than read as the key, since a value
// written through it would then become the record's key.
std::int32_t item_location(const field_ref& ref) {
  const std::string written = field(ref.record, 2);
  if (written.find_first_not_of(' ') == std::string::npos) return 0;
  const std::optional<int> location = to_int(written);
  if (!location || *location < 0) fatal(msg::query_item_location, ref.name, written);
  return *location;
}

bool names_bits(STR type_text) {
  std::string ignored;
  const sql_type_code code = sqltype_parse(type_text, ignored).code;
  return is_bit_type(code);
}

template <class T>
void class_from_code(T& desc, sql_type_code code, STR name, bool fatal_on_scaled) {
  switch (code) {
    case sql_type_code::integer:
    case sql_type_code::smallint: {
      const STR conv = desc.conversion;
      if (conv.starts_with('D')) {
        dtype_set_datetime(desc, ValueClass::date);
      } else if (conv.starts_with("MT")) {
        dtype_set_datetime(desc, ValueClass::time);
      } else if (conv.size() > 2 && conv[0] == 'M' && conv[2] >= '1' && conv[2] <= '9') {
        if (fatal_on_scaled) fatal(msg::query_integer_scaled, name, conv);
        warning(msg::query_integer_scaled, name, conv);
        dtype_set_integer(desc);
      } else {
        dtype_set_integer(desc);
      }
      break;
    }
    case sql_type_code::float_:
    case sql_type_code::real:
    case sql_type_code::double_precision: dtype_set_float(desc); break;
    case sql_type_code::date: dtype_set_datetime(desc, ValueClass::date); break;
    case sql_type_code::time: dtype_set_datetime(desc, ValueClass::time); break;
    case sql_type_code::bit:
    case sql_type_code::bit_varying: dtype_set_bit(desc); break;
    case sql_type_code::character:
    case sql_type_code::varchar:
    case sql_type_code::national_char:
    case sql_type_code::nvarchar: dtype_set_text(desc); break;
    case sql_type_code::decimal:
    case sql_type_code::numeric: {
      dtype_set_decimal(desc);
      const int width = format_width(desc.format);
      const int wider = width - (desc.sql_scale != 0 ? 2 : 1);
      if (wider > desc.sql_length + 2) desc.sql_length = wider;
      break;
    }
    case sql_type_code::none: return;
  }
  desc.classified = true;
}

// The class a conversion code gives an item that has no SQL type, in an SQL statement.
void class_from_conversion(dict_item_desc& desc, STR name) {
  const int width = format_width(desc.format);
  const STR conv = desc.conversion;
  auto set_varchar = [&](int length) {
    desc.sql_type = sql_type_code::varchar;
    desc.sql_length = length;
    dtype_set_text(desc);
  };
  desc.classified = true;
  if (conv.empty()) {
    if (desc.justification == 'R') {
      desc.sql_type = sql_type_code::integer;
      dtype_set_integer(desc);
    } else {
      set_varchar(std::max(width, 254));
    }
    return;
  }
  if (conv.find(mark::value) != STR::npos) return set_varchar(254);
  const char c0 = conv[0], c1 = conv.size() > 1 ? conv[1] : 0;
  if (c0 == 'B') {
    desc.sql_type = sql_type_code::bit;
    dtype_set_bit(desc);
  } else if (c0 == 'D') {
    desc.sql_type = sql_type_code::date;
    dtype_set_datetime(desc, ValueClass::date);
  } else if (c0 == 'M' && conv.size() == 1) {
    fatal(msg::query_conversion_incomplete, name);
  } else if (c0 == 'M' && (c1 == 'B' || c1 == 'O' || c1 == 'X')) {
    desc.sql_type = sql_type_code::integer;
    dtype_set_integer(desc);
  } else if (c0 == 'M' && (c1 == 'D' || c1 == 'L' || c1 == 'R') && conv.size() > 2 && is_digit(conv[2])) {
    const int scale = conv.size() > 3 && is_digit(conv[3]) ? conv[3] - '0' : conv[2] - '0';
    if (scale == 0) {
      desc.sql_type = sql_type_code::integer;
      desc.sql_length = width - 1 > 0 ? width - 1 : 10;
      dtype_set_integer(desc);
    } else {
      desc.sql_type = sql_type_code::numeric;
      desc.sql_scale = static_cast<std::int16_t>(scale);
      desc.sql_length = width - 2 > 0 ? width - 2 : 10;
      dtype_set_decimal(desc);
    }
  } else if (c0 == 'M' && c1 == 'T') {
    desc.sql_type = sql_type_code::time;
    dtype_set_datetime(desc, ValueClass::time);
  } else if (c0 == 'N') {
    desc.sql_type = sql_type_code::integer;
    dtype_set_integer(desc);
  } else if (c0 == 'Q') {
    desc.sql_type = sql_type_code::float_;
    dtype_set_float(desc);
  } else {
    set_varchar(254);
  }
}

// The dictionary record rebuilt with the clause's definition: D and I items keep conversion,
// heading, format, S/M and association in fields 3 to 7; A and S items keep their own places.
std::string rebuilt_record(const dict_item_desc& d) {
  std::string record = d.record;
  const std::string mode(1, d.value_mode);
  if (d.item_type == 'A') {
    dyn_replace(record, 3, 0, 0, d.heading);
    dyn_replace(record, 7, 0, 0, d.conversion);
    dyn_replace(record, 5, 0, 0, mode);
    dyn_replace(record, 9, 0, 0, d.justification == 'R' ? "R" : "L");
    dyn_replace(record, 10, 0, 0, std::to_string(d.width));
    return record;
  }
  dyn_replace(record, 3, 0, 0, d.conversion);
  dyn_replace(record, 4, 0, 0, d.heading);
  dyn_replace(record, 5, 0, 0, d.format);
  dyn_replace(record, 6, 0, 0, mode);
  dyn_replace(record, 7, 0, 0, d.association);
  return record;
}

void write_back(DescribeContext context, const field_ref& ref, const ColumnClause& clause,
                dict_item_desc& d) {
  const std::string record = rebuilt_record(d);
  QueryStatement& statement = context.statement;
  table_ref* scope =
      context.scope ? context.scope : (statement.top() ? statement.top()->first_table() : nullptr);
  if (statement.sql) {
    if (scope) {
      auto& items = scope->temporary_items;
      const auto same =
          std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == clause.name; });
      if (same != items.end())
        same->second = record;
      else
        items.emplace_back(clause.name.empty() ? ref.name : clause.name, record);
    }
  }
  // A retrieval sentence writes the record to its dictionary under the column's AS name once
  // the column is built, through the parse's own file calls; the field's item stays as it is.
  if (!clause.name.empty() && clause.name == statement.current_word) statement.current_word_record = record;
  d.record = record;
}

void apply_clause_texts(dict_item_desc& d, const ColumnClause* clause, STR heading, STR conversion,
                        STR format) {
  d.heading = clause && clause->heading ? *clause->heading : std::string(heading);
  d.conversion = clause && clause->conversion ? *clause->conversion : std::string(conversion);
  d.format = clause && clause->format ? *clause->format : std::string(format);
  if (clause) d.override_flags = clause->override_flags;
}

void describe_d_or_i(DescribeContext context, const field_ref& ref, const ColumnClause* clause,
                     dict_item_desc& d, STR type_text) {
  const STR record = ref.record;
  const std::string f6 = field(record, 6);
  const bool in_view = context.statement.kind() == query_stmt_kind::create_view;
  const std::string heading_default = field(record, 4);
  std::string heading_text(heading_default);
  if (d.item_type == 'I' && in_view) heading_text = ref.name;
  apply_clause_texts(d, clause, heading_text, field(record, 3), field(record, 5));
  if (d.conversion.empty() && !context.statement.sql && names_bits(type_text)) d.conversion = "BP";
  d.justification = format_justification(d.format);
  d.width = format_width(d.format);
  d.value_mode = clause && clause->value_mode ? clause->value_mode : (f6.starts_with('M') ? 'M' : 'S');
  if (d.value_mode == 'M')
    d.association = clause && clause->association ? *clause->association : field(record, 7);
}

void describe_a(DescribeContext context, const field_ref& ref, const ColumnClause* clause,
                dict_item_desc& d) {
  const STR record = ref.record;
  d.item_type = 'A';
  d.location = item_location(ref);
  d.field_number = d.location;
  const std::string f9 = field(record, 9);
  char letter = 'L';
  d.justification = 'L';
  if (f9.starts_with('R')) d.justification = letter = 'R';
  if (f9.starts_with('U')) d.justification = letter = 'U';
  if (f9.starts_with('T')) letter = 'T';
  const std::string f10 = field(record, 10);
  apply_clause_texts(d, clause, field(record, 3), field(record, 7), f10 + letter);
  d.width = to_int(f10).value_or(0);
  if (clause && clause->format) {
    d.justification = format_justification(d.format);
    d.width = format_width(d.format);
  }
  if (d.conversion.empty() && !context.statement.sql && names_bits(field(record, 6))) d.conversion = "BP";
  d.correlative = field(record, 8);
  const std::string f5 = field(record, 5);
  const bool sql = context.statement.sql;
  if (clause && clause->value_mode) {
    d.value_mode = clause->value_mode;
  } else {
    const bool bare = d.location == 0 && field(record, 2).empty() && d.correlative.empty();
    d.value_mode = (sql && bare) || f5 == "S" ? 'S' : 'M';
  }
  if (d.value_mode != 'M') return;
  d.association = clause && clause->association ? *clause->association
                                                : assoc_label_from_field4(d.location, field(record, 4));
  if (d.association.empty() && sql && f5 != "M") d.value_mode = 'S';
}

}  // namespace

void set_itype_code_loader(ItypeCodeLoader loader) { code_loader = loader; }

std::string assoc_label_from_field4(std::int32_t location, STR f4) {
  if (f4.starts_with("@DC")) return std::string(f4);
  if (f4.starts_with("C;")) return "@DC" + std::to_string(location);
  if (f4.starts_with("D;")) {
    const std::optional<int> n = to_int(f4.substr(2));
    if (n) return "@DC" + std::to_string(*n);
  }
  return {};
}

int key_part_position(const QueryStatement& statement, char item_type, STR name, STR correlative,
                      const table_ref* scope) {
  if (!statement.sql || !scope || (item_type != 'I' && correlative.empty())) return 0;
  if (const SICA* area = scope->catalog()) {
    const std::optional<sica_column> c = DBget_sica_column(*area, {.name = name});
    return c ? c->key_position : 0;
  }
  int position = 0;
  STR rest = scope->key_columns;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::size_t end = rest.find(' ');
    ++position;
    if (rest.substr(0, end) == name) return position;
    if (end == STR::npos) break;
    rest.remove_prefix(end);
  }
  return 0;
}

sql_type_code sica_column_sqltype(const SICA& area, int column_number, int key_position, STR name,
                                  std::int32_t& length, std::int16_t& scale) {
  length = 0;
  scale = 0;
  SicaSelector which;
  if (!name.empty()) {
    which.name = name;
  } else {
    which.column_number = column_number;
    which.key_position = key_position;
  }
  const std::optional<sica_column> c = DBget_sica_column(area, which);
  if (!c) return sql_type_code::none;
  auto code = static_cast<sql_type_code>(c->sql_type);
  switch (code) {
    case sql_type_code::smallint: length = 5; break;
    case sql_type_code::character:
    case sql_type_code::varchar:
    case sql_type_code::national_char:
    case sql_type_code::nvarchar:
    case sql_type_code::bit:
    case sql_type_code::float_: length = c->size; break;
    case sql_type_code::decimal:
    case sql_type_code::numeric: {
      // The scale is the one the column's conversion shows ("MDn..."); 0 makes an integer.
      const STR conv = c->conversion;
      scale = conv.size() > 2 && conv[0] == 'M' && is_digit(conv[2])
                  ? static_cast<std::int16_t>(conv[2] - '0')
                  : 0;
      length = c->size;
      if (scale == 0) code = sql_type_code::integer;
      break;
    }
    case sql_type_code::bit_varying: return sql_type_code::none;
    default: break;
  }
  return code;
}

void dict_item_sqltype(dict_item_desc& desc, const QueryStatement& statement, const table_ref* scope,
                       STR name, STR type_text) {
  sql_type_code code = sql_type_code::none;
  std::int32_t length = 0;
  std::int16_t scale = 0;
  if (const SICA* area = scope ? scope->catalog() : nullptr) {
    code = sica_column_sqltype(*area, 0, 0, name, length, scale);
    if (code == sql_type_code::none && desc.item_type != 'I' && desc.correlative.empty()) {
      if (desc.field_number == 0)
        code = sica_column_sqltype(*area, 0, 1, {}, length, scale);
      else
        code = sica_column_sqltype(*area, desc.field_number, 0, {}, length, scale);
    }
  }
  if (code == sql_type_code::none && !type_text.empty()) {
    const ParsedSqlType parsed = sqltype_parse(type_text, desc.conversion);
    code = parsed.code;
    length = parsed.length;
    scale = parsed.scale;
  }
  if (code != sql_type_code::none) {
    desc.sql_type = code;
    desc.sql_length = length;
    desc.sql_scale = scale;
    class_from_code(desc, code, name, true);
  } else if (statement.sql) {
    class_from_conversion(desc, name);
  }
  if (desc.sql_length <= 0) desc.sql_length = 10;
}

dict_item_desc dict_item_describe(DescribeContext context, const field_ref& ref, const ColumnClause* clause) {
  dict_item_desc d;
  d.record = ref.record;
  const std::string f1 = field(ref.record, 1);
  std::string type = f1;
  trim(type);
  d.item_type = type.empty() ? 0 : type[0];
  std::string type_text;
  if (d.item_type == 'D') {
    d.location = item_location(ref);
    d.field_number = d.location;
    type_text = field(ref.record, 8);
    describe_d_or_i(context, ref, clause, d, type_text);
  } else if (d.item_type == 'I') {
    d.field_number = -1;
    d.location = type.size() > 2 ? to_int(STR(type).substr(2)).value_or(-1) : -1;
    type_text = field(ref.record, 8);
    d.key_part =
        static_cast<std::int16_t>(key_part_position(context.statement, 'I', ref.name, {}, context.scope));
    if (d.key_part == 0 && code_loader) d.compiled_code = code_loader(ref, ref.record, d.code_flags);
    describe_d_or_i(context, ref, clause, d, type_text);
  } else {
    describe_a(context, ref, clause, d);
    type_text = field(ref.record, 6);
  }
  if (clause && clause->write_back && !clause->set_function) write_back(context, ref, *clause, d);

  dict_item_sqltype(d, context.statement, context.scope, ref.name, type_text);
  if (d.conversion.starts_with('X')) d.conversion.erase(0, 1);
  if ((context.statement.pick_syntax || context.statement.sql) && d.value_mode == 'M' &&
      d.association.empty())
    d.association = ref.name;
  if (context.statement.sql && !d.association.empty() && context.scope)
    d.association = std::string(table_ref_name(*context.scope)) + "_" + d.association;
  return d;
}

std::optional<dict_item_desc> sica_item_desc(const QueryStatement& statement, const table_ref& table,
                                             STR name) {
  (void)statement;
  const SICA* area = table.catalog();
  if (!area) return std::nullopt;
  const std::optional<sica_column> c = DBget_sica_column(*area, {.name = name});
  if (!c) return std::nullopt;
  dict_item_desc d;
  d.ref_kind = ref_kind::catalog;
  d.catalog_name = c->name;
  d.catalog_conversion = c->conversion;
  const bool key = c->flags & sica_column_flag::key_part;
  if (!key) {
    d.field_number = c->column_number;
    d.item_type = 'D';
  } else if (area->key_column_count() <= 1) {
    d.field_number = 0;
    d.item_type = 'D';
  } else {
    d.field_number = -1;
    d.item_type = 'I';
    d.key_part = c->key_position;
  }
  d.location = d.field_number;
  d.heading = c->name;
  d.conversion = c->conversion;
  d.format = c->format;
  d.justification = format_justification(d.format);
  d.width = format_width(d.format);
  d.value_mode = (c->flags & sica_column_flag::multivalued) ? 'M' : 'S';
  if (d.value_mode == 'M' && !c->association.empty())
    d.association = table.association.empty() ? std::string(table_ref_name(table)) + "_" + c->association
                                              : c->association;
  auto code = static_cast<sql_type_code>(c->sql_type);
  d.sql_length = c->size;
  if ((code == sql_type_code::decimal || code == sql_type_code::numeric)) {
    std::int32_t length = 0;
    std::int16_t scale = 0;
    code = sica_column_sqltype(*area, 0, 0, name, length, scale);
    d.sql_scale = scale;
  }
  d.sql_type = code;
  class_from_code(d, code, name, false);
  return d;
}

std::optional<sica_column> sica_column_for_ref(const SICA& area, const field_ref& ref,
                                               std::int32_t field_number, bool by_name) {
  if (by_name) return DBget_sica_column(area, {.name = STR(ref.name)});
  if (field_number == 0) return DBget_sica_column(area, {.name = std::nullopt, .key_position = 1});
  if (field_number == -1) {
    const std::string expression = field(ref.record, 2);
    constexpr STR prefix = "FIELD(@ID,@TM,";
    if (expression.starts_with(prefix) && expression.ends_with(')')) {
      const std::optional<int> n =
          to_int(STR(expression).substr(prefix.size(), expression.size() - prefix.size() - 1));
      if (n) return DBget_sica_column(area, {.name = std::nullopt, .key_position = *n});
    }
    return std::nullopt;
  }
  return DBget_sica_column(area, {.name = std::nullopt, .column_number = field_number});
}

}  // namespace kestrune
