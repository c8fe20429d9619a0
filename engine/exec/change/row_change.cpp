// INSERT, UPDATE and DELETE of rows: building the new row from the statement's values, the SET
// list applied to the current row, and the record changes that follow.

#include "exec/change/row_change.h"

#include <algorithm>
#include <utility>

#include "exec/change/state.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "exec/change/view_rows.h"
#include "exec/expr/value_expr.h"
#include "file/descriptor.h"
#include "query/model/column_default.h"
#include "query/model/sql_types.h"
#include "sqlcat/area.h"
#include "sqlcat/lookup.h"
#include "txn/transaction.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

stmt_block& statement_of(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  return *top->stmt;
}

bool is_text_class(ValueClass c) { return c == ValueClass::text; }

bool has_value_mark(STR value) { return value.find(mark::value) != STR::npos; }

// A record as shown in a constraint message: at most 60 characters, the last four dots.
std::string shortened(STR record) {
  if (record.size() <= 60) return std::string(record);
  return std::string(record.substr(0, 56)) + "....";
}

// A row as a refusal shows it: each column of the table's catalog that holds a value, by its
// name and in output form (values parted by commas, the null value as NULL); a table without
// catalog shows the record itself.
std::string shown_row(const table_ref& table, STR record) {
  const SICA* area = table.catalog();
  if (!area) return shortened(record);
  std::string out;
  for (const STR entry : area->entries(SicaSection::columns)) {
    const std::optional<sica_column> column = sica_decode_column(entry);
    if (!column || column->column_number < 1) continue;
    const std::string stored = dyn_extract(record, column->column_number, 0, 0);
    if (stored.empty()) continue;
    std::string value =
        column->conversion.empty() ? stored : vec1(stored, column->conversion, 0, 0, 0, Vec1Op::oconv);
    std::string shown;
    std::size_t start = 0;
    while (start <= value.size()) {
      const std::size_t end = std::min(value.find_first_of("\xFD\xFC", start), value.size());
      const std::string element = value.substr(start, end - start);
      shown += (start ? ", " : "") + (element == sql_null_text() ? std::string("NULL") : element);
      start = end + 1;
    }
    out += (out.empty() ? "" : "; ") + column->name + " " + shown;
  }
  return out;
}

bool is_association_table(const table_ref& table) {
  return !table.association_positions.empty() && (table.association_state || !table.association.empty());
}

// An association whose rows the file pointer fixes cannot change row by row.
bool refuses_rows_of_association(const table_ref& table) {
  if (!is_association_table(table) || !(table.association_mode & 0x2)) return false;
  warning(msg::change_association_rows, table.association);
  return true;
}

// The association group of the block that `column` belongs to, when it has a WHEN selection.
const RestrictionEntry* group_of(const query_block& block, const column_binding& column) {
  for (const RestrictionEntry& entry : block.restrictions) {
    if (entry.qualified.empty()) continue;
    for (const column_binding* b : entry.references)
      if (b == &column) return &entry;
    for (const column_binding* b : entry.members)
      if (b == &column) return &entry;
  }
  return nullptr;
}

// The current row of an association table as a record whose member fields hold one value each.
std::string association_row_image(const table_ref& table) {
  std::string image = table.record;
  for (const std::int16_t f : table.association_positions) {
    const std::optional<STR> v = dyn_xtract(table.record, f, table.value_position, 0);
    dyn_replace(image, f, 0, 0, v ? *v : STR());
  }
  return image;
}

bool is_view(const table_ref& table) { return table.open_file && table.open_file->type == DBTYPE::VIEW; }

// The values of a value of the statement: a value list, or one value.
std::string statement_value(query_block& block, const query_column& value, int& status) {
  status = 0;
  if (value.arg_b) return sql_value_list(block, value, status);
  std::string v = eval_value_expr(block, &value, ExprPhase::accumulate);
  if (value.data_class == ValueClass::number && !value.needs_conversion && !value.is_float &&
      !value.conversion.empty()) {
    const STR code = STR(value.conversion).substr(0, conv_code_prefix_len(value.conversion));
    v = oconv(v, code).text;
  }
  return v;
}

// Whether the input code "MD0" of an integer column gives `value` back as it is: a whole number
// written as the code writes one ("0", or an optional minus and digits without a leading
// zero), with no locale's hook plugged in, which may answer for any code. Past the longest
// result the code fails, and the value is then kept as it is too.
bool stored_as_written(STR value) {
  if (conversion_settings().locale_hook) return false;
  if (value == "0") return true;
  if (!value.empty() && value.front() == '-') value.remove_prefix(1);
  if (value.empty() || value.front() == '0') return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Places `value` of `column` in the new key or record.
void place(query_block& block, table_ref& table, const column_binding& column, STR value) {
  if (column.desc.key_part > 0) {
    delim_replace(block.new_key, value, table.key_separator, column.desc.key_part);
  } else if (column.field_number() <= 0) {
    block.new_key = value;
  } else {
    sql_replace_field(block.new_record, column.field_number(), value);
  }
}

bool declares_key_columns(const table_ref& table) { return table.catalog() && !table.key_columns.empty(); }

// Brings a value written in a statement into the column's stored form.
std::string stored_form(const table_ref& table, const column_binding& column, std::string value) {
  const ValueClass cls = column.desc.data_class;
  if (!value.empty() && !column.desc.conversion.empty() && cls != ValueClass::date &&
      cls != ValueClass::time && cls != ValueClass::bit &&
      !(cls == ValueClass::integer && stored_as_written(value)))
    value = sql_value_to_internal(value, column.desc.conversion, column.value_mode, cls);
  if (table.empty_is_null) value = vec1(value, "", 0, 0, 0, Vec1Op::null_to_empty);
  return value;
}

int failed_insert(table_ref& table, STR key, STR record, int code) {
  if (code == -3)
    warning(msg::change_insert_violates, key, shown_row(table, record));
  else if (code != -7)
    warning(msg::change_insert_failed, key);
  return -1;
}

}  // namespace

void sql_replace_field(std::string& record, int field, STR value) {
  // An empty record has no field; otherwise one more than its field marks.
  const long fields = record.empty() ? 0 : std::count(record.begin(), record.end(), mark::field) + 1;
  if (field <= fields) {
    dyn_replace(record, field, 0, 0, value);
    return;
  }
  record.append(static_cast<std::size_t>(record.empty() ? field - 1 : field - fields), mark::field);
  record.append(value);
}

bool sql_value_to_external(STR conversion, const column_binding& column, std::string& value) {
  if (column.desc.data_class != ValueClass::number || column.desc.is_float) return false;
  const STR code = conversion.empty() ? STR(column.desc.conversion) : conversion;
  if (code.empty()) return false;
  if (value.empty()) value = "0";
  value = vec1(value, code.substr(0, conv_code_prefix_len(code)), 0, 0, 0, Vec1Op::oconv);
  return true;
}

std::string sql_value_to_internal(STR value, STR conversion, char value_mode, ValueClass data_class) {
  if (value == sql_null_text()) return std::string(value);
  STR code;
  if (data_class == ValueClass::integer)
    code = "MD0";
  else if (data_class == ValueClass::number)
    code = conversion;
  else
    return std::string(value);
  auto convert = [&](STR element) -> std::string {
    if (element == sql_null_text()) return std::string(element);
    if (data_class == ValueClass::integer && stored_as_written(element)) return std::string(element);
    Converted c = iconv(element, code);
    if (c.status == ConvStatus::ok || c.status == ConvStatus::partial) {
      if (data_class == ValueClass::integer && c.text.empty()) return "0";
      return c.text;
    }
    // A number written with an exponent is read as a number, then converted again.
    if (element.find_first_of("eE") != STR::npos) {
      const double number = stf(element);
      Converted again = iconv(dtoa(number, 15, true, true), code);
      if (again.status == ConvStatus::ok) return again.text;
    }
    return std::string(element);
  };
  if (value_mode != 'M') return convert(value);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = value.find_first_of("\xFD\xFC", start);
    out += convert(value.substr(start, end == STR::npos ? STR::npos : end - start));
    if (end == STR::npos) break;
    out += value[end];
    start = end + 1;
  }
  return out;
}

std::string sql_value_list(query_block& block, const query_column& first, int& status) {
  status = 0;
  std::string out;
  bool first_value = true;
  for (const query_column* v = &first; v; v = v->arg_b.get()) {
    std::string value = eval_value_expr(block, v, ExprPhase::accumulate);
    if (v->data_class == ValueClass::number && !v->needs_conversion && !v->conversion.empty()) {
      const STR code = STR(v->conversion).substr(0, conv_code_prefix_len(v->conversion));
      Converted c = oconv(value, code);
      status = static_cast<int>(c.status);
      if (c.status == ConvStatus::ok || !first_value) value = std::move(c.text);
    }
    if (!first_value) out += mark::value;
    out += value;
    first_value = false;
  }
  return out;
}

void sql_set_squawk(query_block& block, bool on) { change_state_of(block).squawk = on; }

std::string sql_row_key_text(query_block& block, const table_ref& table, char which) {
  const bool association = is_association_table(table);
  std::string key, record;
  int position = 1;
  if (which == 'O') {
    const AssocPending& p = change_state_of(block).pending;
    key = p.key;
    record = p.record;
    position = std::max(1, table.value_position - p.adjustment);
  } else if (which == 'D') {
    key = table.key;
    record = table.record;
    position = table.value_position;
  } else {
    key = block.new_key;
    record = block.new_record;
  }
  if (!association) return key;
  std::string out = key;
  if (which == 'D' && table.association_key_positions.empty()) {
    out += mark::text;
    out += numbertoa(position).view();
    return out;
  }
  for (auto it = table.association_key_positions.rbegin(); it != table.association_key_positions.rend();
       ++it) {
    out += mark::text;
    const std::optional<STR> v = dyn_xtract(record, *it, position, 0);
    if (v) out.append(*v);
  }
  return out;
}

std::string sql_default_stored_form(const sica_column& column, std::string value) {
  if (value.empty() || value == sql_null_text()) return value;
  const std::string& conversion = column.conversion;
  const bool multivalued = column.flags & sica_column_flag::multivalued;
  // A date written as year-month-day, as a DEFAULT clause gives it, or in the form the system
  // date is shown in; a time as hours, minutes and seconds.
  STR code;
  if (conversion.starts_with("D"))
    code = value.size() == 10 && value[4] == '-' && value[7] == '-' ? "D-YMD[4,2,2]" : "D";
  else if (conversion.starts_with("MT"))
    code = "MTS";
  if (!code.empty()) {
    std::string internal;
    if (iconv(value, code, internal) == ConvStatus::ok) value = std::move(internal);
    return value;
  }
  const auto type = static_cast<sql_type_code>(column.sql_type);
  const ValueClass cls =
      type == sql_type_code::integer || type == sql_type_code::smallint  ? ValueClass::integer
      : type == sql_type_code::decimal || type == sql_type_code::numeric ? ValueClass::number
                                                                         : ValueClass::text;
  if (conversion.empty()) return value;
  return sql_value_to_internal(value, conversion, multivalued ? 'M' : 'S', cls);
}

// The value in stored form that a data column of an SQL table takes when an INSERT gives it
// none: its default, else the null value, which NOT NULL then refuses. A multivalued column
// without a default takes no value.
std::string omitted_column_value(query_block& block, table_ref& target, const sica_column& column) {
  const std::uint32_t default_kind = (column.flags & sica_column_flag::default_mask) >> 6;
  if (default_kind < 2)
    return column.flags & sica_column_flag::multivalued || target.empty_is_null
               ? std::string()
               : std::string(sql_null_text());
  return sql_default_stored_form(column, sql_current_value(column, &block, &target));
}

// Every data column of an SQL table that the statement names not gets its default.
void place_omitted_columns(query_block& block, table_ref& target) {
  const SICA* area = target.catalog();
  if (!area || is_view(target)) return;
  // The statement's columns are looked through for each column of the table: a handful each,
  // where a list of their numbers made for every row cost more.
  const auto named = [&](int number) {
    if (block.default_values) return false;
    return std::any_of(
        target.columns.begin(), target.columns.end(), [&](const std::unique_ptr<column_binding>& column) {
          return (column->ref_kind == ref_kind::catalog || column->ref_kind == ref_kind::field) &&
                 column->field_number() == number;
        });
  };
  auto place = [&](const sica_column& column) {
    if (column.column_number < 1 || (column.flags & sica_column_flag::key_part)) return;
    if (named(column.column_number)) return;
    dyn_replace(block.new_record, column.column_number, 0, 0, omitted_column_value(block, target, column));
  };
  // The state that the open built holds the columns decoded once.
  if (target.sql->built) {
    for (const sica_column& column : target.sql->data_columns) place(column);
    return;
  }
  for (const STR entry : area->entries(SicaSection::columns))
    if (const std::optional<sica_column> column = sica_decode_column(entry)) place(*column);
}

// Every key column of an SQL table that the statement names not and that has a default takes
// it (DEFAULT NEXT AVAILABLE the next free number); true when one gave the key a value.
bool place_omitted_key_columns(query_block& block, table_ref& target) {
  const SICA* area = target.catalog();
  if (!area || is_view(target)) return false;
  std::vector<int> named;  // key positions
  if (!block.default_values)
    for (const std::unique_ptr<column_binding>& column : target.columns)
      if ((column->ref_kind == ref_kind::catalog || column->ref_kind == ref_kind::field) &&
          column->field_number() <= 0)
        named.push_back(column->desc.key_part > 0 ? column->desc.key_part : 1);
  const bool parts = area->key_column_count() > 1;
  bool given = false;
  for (const STR entry : area->entries(SicaSection::columns)) {
    const std::optional<sica_column> column = sica_decode_column(entry);
    if (!column || column->key_position < 1) continue;
    if (std::find(named.begin(), named.end(), column->key_position) != named.end()) continue;
    if (((column->flags & sica_column_flag::default_mask) >> 6) < 2) continue;
    const std::string v = omitted_column_value(block, target, *column);
    if (parts)
      delim_replace(block.new_key, v, target.key_separator, column->key_position);
    else
      block.new_key = v;
    given = given || !v.empty();
  }
  return given;
}

namespace {

// A stored decimal of the source query is made external, to be converted for the target.
void source_external(const column_spec& shown, const column_binding& column, std::string& given) {
  const ValueClass cls = shown.column    ? shown.column->data_class
                         : shown.binding ? shown.binding->desc.data_class
                                         : ValueClass::text;
  const bool internal = shown.column ? !shown.column->needs_conversion : shown.binding != nullptr;
  const std::string& code = shown.column    ? shown.column->conversion
                            : shown.binding ? shown.binding->desc.conversion
                                            : shown.conversion;
  if (cls != ValueClass::number || !internal || code.empty()) return;
  if (sql_value_to_external(code, column, given)) return;
  // A number column that is no decimal one (an INTEGER, a SMALLINT, a FLOAT) takes the number as
  // it reads too, not its scaled digits; an empty value stays empty.
  const bool numeric =
      column.desc.data_class == ValueClass::integer || column.desc.data_class == ValueClass::number;
  if (numeric && !given.empty())
    given = vec1(given, STR(code).substr(0, conv_code_prefix_len(code)), 0, 0, 0, Vec1Op::oconv);
}

// The association row a value names: a whole number from 1 up, else refused.
bool take_assoc_row_number(query_block& block, const std::string& v) {
  const IntForm form = intform(v);
  const int position = form.is_integer && form.stop == v.size() ? STRtoi(v) : 0;
  if (position < 1) {
    warning(msg::change_assoc_row_number, v);
    return false;
  }
  change_state_of(block).assoc_row_given = position;
  return true;
}

// The target's columns: catalog columns of an SQL table, dictionary fields of a file, in the
// order the statement named them.
std::vector<column_binding*> insert_targets(table_ref& target) {
  std::vector<column_binding*> targets = target.target_columns;
  if (targets.empty())
    for (const std::unique_ptr<column_binding>& owned : target.columns)
      if (owned->ref_kind == ref_kind::catalog || owned->ref_kind == ref_kind::field)
        targets.push_back(owned.get());
  return targets;
}

// The values of a new row, one for each target column in turn: from the VALUES list ('E'),
// from the output columns of the source query ('L'), or from the fields of a given row.
class RowValues {
 public:
  RowValues(query_block& block, char source, const std::string* row)
      : block_(block), source_(source), row_(row), value_(block.value_column.get()) {}

  // The next value, or nothing when the source has run out; `failed` when it could not be had.
  std::optional<std::string> next(const column_binding& column, bool& failed) {
    if (source_ == 'E') return next_listed(failed);
    if (source_ == 'L') return next_selected(column);
    if (row_) return next_of_row(column);
    return std::nullopt;
  }
  // Whether values are left over once every target column has one.
  bool has_more() const {
    return (source_ == 'E' && value_) || (source_ == 'L' && output_ < block_.output_columns.size());
  }
  // Whether the value just taken came from a parameter marker of the VALUES list.
  bool taken_from_marker() const { return taken_marker_; }

 private:
  std::optional<std::string> next_listed(bool& failed) {
    if (!value_) return std::nullopt;
    int status = 0;
    taken_marker_ = value_->kind == column_kind::marker;
    std::string given = statement_value(block_, *value_, status);
    if (status != 0) {
      failed = true;
      return std::nullopt;
    }
    value_ = value_->arg_a.get();
    return given;
  }

  std::optional<std::string> next_selected(const column_binding& column) {
    if (output_ >= block_.output_columns.size()) return std::nullopt;
    const column_spec& shown = *block_.output_columns[output_++];
    std::string given = shown.column    ? eval_value_expr(block_, shown.column.get(), ExprPhase::accumulate)
                        : shown.binding ? expr_binding_value(block_, *shown.binding)
                                        : std::string();
    source_external(shown, column, given);
    return given;
  }

  std::optional<std::string> next_of_row(const column_binding& column) {
    const std::size_t at = static_cast<std::size_t>(field_of_row_++);
    const std::optional<STR> f = dyn_xtract(*row_, static_cast<int>(at), 0, 0);
    std::string given = f ? std::string(*f) : std::string();
    // A group row holds its keys as stored and an exact set function's result in internal
    // form too; a count is a count.
    if (at <= block_.output_columns.size()) {
      const column_spec& shown = *block_.output_columns[at - 1];
      const std::int32_t function = shown.column ? shown.column->set_function : 0;
      const bool counted = function == query_token::count || function == query_token::count_star;
      if (!counted && !(function != 0 && shown.column->is_float)) source_external(shown, column, given);
    }
    return given;
  }

  query_block& block_;
  char source_;
  const std::string* row_;
  const query_column* value_;
  std::size_t output_ = 0;
  int field_of_row_ = 1;
  bool taken_marker_ = false;
};

// The name an INSERT gives its target `column`: as the statement's column list names it,
// else the catalog's name.
std::string target_name(const query_block& block, const column_binding& column) {
  for (const ColumnPtr& named : block.set_list)
    if (named && named->binding == &column && !named->field_id_text.empty()) return named->field_id_text;
  return column.desc.catalog_name;
}

// A key column needs a value, and an empty value fits a typed column of an SQL table only
// when the table takes empty as null or the value came from a parameter marker.
bool insert_value_fits(const table_ref& target, const column_binding& column, const std::string& v,
                       const RowValues& values, const std::string& name) {
  if (v.empty() && column.field_number() <= 0 && column.desc.key_part == 0 &&
      column.desc.constant == sql_null_text()) {
    warning(msg::change_key_needs_value, name);
    return false;
  }
  if (!target.empty_is_null && v.empty() && !column.multivalued() && !is_text_class(column.desc.data_class) &&
      target.catalog() && !values.taken_from_marker()) {
    warning(msg::change_empty_typed, name);
    return false;
  }
  return true;
}

// The length of a text in characters: UTF-8 characters under national language support.
std::size_t characters(STR t) {
  if (!nls_on()) return t.size();
  std::size_t count = 0;
  for (std::size_t at = 0; at < t.size(); at += character_length(t, at)) ++count;
  return count;
}

// Each value of a column that an SQL table declares CHAR(n) or VARCHAR(n) holds at most n
// characters. A file without a catalog declares no length: its text takes any.
bool value_length_fits(const table_ref& table, const column_binding& column, STR v, STR name) {
  const sql_type_code type = column.desc.sql_type;
  const bool sized = type == sql_type_code::character || type == sql_type_code::varchar ||
                     type == sql_type_code::national_char || type == sql_type_code::nvarchar;
  if (!sized || column.desc.sql_length <= 0 || !table.catalog()) return true;
  const std::size_t longest = static_cast<std::size_t>(column.desc.sql_length);
  std::size_t start = 0;
  while (start <= v.size()) {
    const std::size_t end = std::min(v.find_first_of("\xFD\xFC", start), v.size());
    const STR element = v.substr(start, end - start);
    // A text holds no more characters than bytes: only a longer one is counted.
    const std::size_t length = element.size() > longest ? characters(element) : 0;
    if (length > longest && element != sql_null_text()) {
      warning(msg::change_value_too_long, element, name, static_cast<int>(length), static_cast<int>(longest));
      return false;
    }
    start = end + 1;
  }
  return true;
}

// An INTEGER column of an SQL table holds whole numbers of at most as many digits as numbers
// keep exactly, a SMALLINT column five: a longer value, or one that arithmetic has rounded on
// its way here, would be stored as a number other than the one meant.
bool value_number_fits(const table_ref& table, const column_binding& column, STR v, STR name) {
  const sql_type_code type = column.desc.sql_type;
  if ((type != sql_type_code::integer && type != sql_type_code::smallint) || !table.catalog()) return true;
  constexpr int smallint_digits = 5;
  const int most = type == sql_type_code::smallint ? smallint_digits : std::max(15, settings().exact_digits);
  std::size_t start = 0;
  while (start <= v.size()) {
    const std::size_t end = std::min(v.find_first_of("\xFD\xFC", start), v.size());
    const STR element = v.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == sql_null_text()) continue;
    const STR digits = element.substr(element[0] == '-' || element[0] == '+' ? 1 : 0);
    const std::size_t first = digits.find_first_not_of('0');
    const std::size_t significant = first == STR::npos ? 0 : digits.size() - first;
    const bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == STR::npos;
    if (!whole || significant > static_cast<std::size_t>(most)) {
      warning(msg::change_number_too_long, element, name, most);
      return false;
    }
  }
  return true;
}

// A DECIMAL(p,s) or NUMERIC(p,s) column of an SQL table holds at most p digits, s of them after
// the point. The stored form is rounded to s places already; a value with more digits than
// that would be shown and compared as a number the column cannot hold. The precision is the
// catalog's: a scale of 0 makes the column an integer to the query.
// The catalog's declaration of `column` in `area`: by its catalog name, else by its key
// position or column number. Decoded at the statement's first value of the column.
const sica_column* declared_column(query_block& block, const column_binding& column, const SICA& area) {
  std::vector<ChangeState::DeclaredColumn>& known = change_state_of(block).declared_columns;
  for (const ChangeState::DeclaredColumn& k : known)
    if (k.column == &column && k.area == &area) return k.declared ? &*k.declared : nullptr;
  std::optional<sica_column> declared;
  if (!column.desc.catalog_name.empty())
    declared = DBget_sica_column(area, {.name = STR(column.desc.catalog_name)});
  if (!declared) {
    SicaSelector which;
    if (column.desc.key_part > 0)
      which.key_position = column.desc.key_part;
    else if (column.field_number() == 0)
      which.key_position = 1;
    else
      which.column_number = column.field_number();
    declared = DBget_sica_column(area, which);
  }
  known.push_back({&column, &area, std::move(declared)});
  return known.back().declared ? &*known.back().declared : nullptr;
}

bool value_precision_fits(query_block& block, const table_ref& table, const column_binding& column, STR v,
                          STR name) {
  const SICA* area = table.catalog();
  if (!area) return true;
  const sica_column* declared = declared_column(block, column, *area);
  if (!declared || (declared->sql_type != static_cast<int>(sql_type_code::decimal) &&
                    declared->sql_type != static_cast<int>(sql_type_code::numeric)))
    return true;
  const int precision = declared->size;
  if (precision <= 0) return true;
  const STR conversion = declared->conversion;
  const int scale =
      conversion.size() > 2 && conversion[2] >= '0' && conversion[2] <= '9' ? conversion[2] - '0' : 0;
  std::size_t start = 0;
  while (start <= v.size()) {
    const std::size_t end = std::min(v.find_first_of("\xFD\xFC", start), v.size());
    const STR element = v.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == sql_null_text()) continue;
    STR digits = element.substr(element[0] == '-' || element[0] == '+' ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789.") != STR::npos) continue;
    digits = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    const std::size_t count = digits.size() - std::count(digits.begin(), digits.end(), '.');
    if (count <= static_cast<std::size_t>(precision)) continue;
    std::string shown(element);
    (void)sql_value_to_external({}, column, shown);
    warning(msg::change_decimal_too_long, shown, name, precision, scale);
    return false;
  }
  return true;
}

// A row given no key takes the next available one, unless the table declares key columns.
bool give_new_row_key(query_block& block, table_ref& target) {
  if (declares_key_columns(target)) {
    warning(msg::change_no_key_value);
    return false;
  }
  block.new_key = next_available_key(block, target, !target.catalog());
  if (!block.new_key.empty()) return true;
  warning(msg::change_value_count);
  return false;
}

// No column may hold more values than its association's widest member.
bool association_widths_fit(const query_block& block, const table_ref& target) {
  for (const RestrictionEntry& entry : block.restrictions) {
    if (entry.table != &target) continue;
    long widest = 0;
    for (const column_binding* m : entry.members)
      if (m->field_number() > 0)
        widest = std::max(widest, dcount(dyn_extract(block.new_record, m->field_number(), 0, 0), "\xFD"));
    for (const column_binding* r : entry.references)
      if (r->field_number() > 0 &&
          dcount(dyn_extract(block.new_record, r->field_number(), 0, 0), "\xFD") > widest) {
        warning(msg::change_assoc_values, target_name(block, *r));
        return false;
      }
  }
  return true;
}

}  // namespace

int sql_row_build(query_block& block, char source, const std::string* row) {
  table_ref* target = block.target ? block.target : block.first_table();
  if (!target) return -1;
  block.new_key.clear();
  block.new_record.clear();
  change_state_of(block).assoc_row_given = 0;
  RowValues values(block, source, row);
  bool key_given = false;
  const std::vector<column_binding*> targets =
      block.default_values ? std::vector<column_binding*>() : insert_targets(*target);
  for (column_binding* const target_column : targets) {
    column_binding& column = *target_column;
    bool failed = false;
    std::optional<std::string> given = values.next(column, failed);
    if (failed) return -1;
    if (!given) {
      warning(msg::change_value_count);
      return -1;
    }
    std::string v = std::move(*given);
    if (column.field_number() == -2) {
      if (!take_assoc_row_number(block, v)) return -1;
      continue;
    }
    const std::string name = target_name(block, column);
    if (is_view(*target)) {
      ViewRows* views = plugged_view_rows();
      if (!views || views->insert_column_check(*target, column, name) != 0) return -1;
    }
    if (!insert_value_fits(*target, column, v, values, name)) return -1;
    v = stored_form(*target, column, std::move(v));
    if (!value_length_fits(*target, column, v, name) || !value_number_fits(*target, column, v, name) ||
        !value_precision_fits(block, *target, column, v, name))
      return -1;
    place(block, *target, column, v);
    if (column.field_number() <= 0) key_given = key_given || !v.empty();
  }
  if (values.has_more()) {
    warning(msg::change_value_count);
    return -1;
  }
  place_omitted_columns(block, *target);
  if (!key_given) key_given = place_omitted_key_columns(block, *target);
  if (!key_given && !give_new_row_key(block, *target)) return -1;
  return association_widths_fit(block, *target) ? 0 : -1;
}

namespace {

// A row of an association table inserted, or moved here from another record by an UPDATE that
// changed its key ('U').
int write_association_row(query_block& block, table_ref* target, char source) {
  if (block.distinct && source != 'U') {
    // A row already written by this statement is not written again.
    std::string image = block.new_key;
    for (const std::int16_t f : target->association_positions) {
      image += mark::field;
      const std::optional<STR> v = dyn_xtract(block.new_record, f, 1, 0);
      if (v) image.append(*v);
    }
    if (!change_state_of(block).association_rows_written.insert(image).second) return 0;
  }
  AssocPending& pending = change_state_of(block).pending;
  if (!pending.active || pending.key != block.new_key) {
    if (sql_assoc_row_flush(block, block.new_key) != 0) return -1;
    int status = 0;
    const std::string record = sql_read_row(block, *target, block.new_key, status, 2);
    if (status != 0) {
      if (status == 1) warning(msg::change_assoc_record_unreadable, block.new_key);
      return -1;
    }
    if (sql_assoc_row_change(block, *target, block.new_key, record, "", 'P') != 0) return -1;
  }
  const std::string& pending_record = change_state_of(block).pending.record;
  if (sql_assoc_row_change(block, *target, block.new_key, pending_record, block.new_record, 'I') != 0)
    return -1;
  if (source != 'U' && change_state_of(block).squawk)
    warning(msg::change_row_inserted, sql_row_key_text(block, *target, 'N'));
  return 0;
}

}  // namespace

int sql_write_row(query_block& block, char source, const std::string* row) {
  table_ref* target = block.target ? block.target : block.first_table();
  if (!target || refuses_rows_of_association(*target)) return -1;
  if (source != 'U' && sql_row_build(block, source, row) != 0) return -1;
  if (is_association_table(*target)) {
    if (source != 'U') return write_association_row(block, target, source);
    // The record the row left stays pending for the statement's next rows; the record it moves
    // to is written at once, so that a later row of the statement reads it as it now is.
    ChangeState& state = change_state_of(block);
    AssocPending left = std::exchange(state.pending, AssocPending{});
    int rc = -1;
    try {
      rc = write_association_row(block, target, source);
      if (rc == 0) rc = sql_assoc_rows_write(block);
    } catch (...) {
      state.pending = std::move(left);
      throw;
    }
    state.pending = std::move(left);
    return rc;
  }
  const int claim = sql_claim_new_key(block, *target, block.new_key);
  if (claim == -2) {
    if (block.distinct) {
      int status = 0;
      const std::string stored = sql_read_row(block, *target, block.new_key, status, 1);
      if (status == 0 && stored == block.new_record) return 0;
    }
    warning(msg::change_key_exists, block.new_key);
    return -1;
  }
  if (claim != 0) return -1;
  int code = 0;
  // Inside a transaction the claim read the key under the transaction's lock on it.
  if (sql_insert_row(block, *target, block.new_key, block.new_record, code, TX_active != nullptr) != 0)
    return failed_insert(*target, block.new_key, block.new_record, code);
  statement_of(block).affected_rows += 1;
  if (change_state_of(block).squawk) warning(msg::change_row_inserted, block.new_key);
  return 0;
}

namespace {

// The value a SET item gives its column, in stored form, or nothing when it is refused.
std::optional<std::string> set_item_value(query_block& block, const table_ref& table,
                                          const query_column& target, const query_column* expression) {
  const column_binding& column = *target.binding;
  int status = 0;
  std::string v = expression ? statement_value(block, *expression, status) : std::string();
  if (status != 0) return std::nullopt;
  v = stored_form(table, column, std::move(v));
  if (!value_length_fits(table, column, v, target.field_id_text) ||
      !value_number_fits(table, column, v, target.field_id_text) ||
      !value_precision_fits(block, table, column, v, target.field_id_text))
    return std::nullopt;
  if (!column.multivalued() && has_value_mark(v)) {
    warning(msg::change_single_valued, target.field_id_text);
    return std::nullopt;
  }
  if (!table.empty_is_null && v.empty() && !column.multivalued() && !is_text_class(column.desc.data_class) &&
      table.catalog()) {
    warning(msg::change_empty_typed, target.field_id_text);
    return std::nullopt;
  }
  return v;
}

// A list given as one: written between < and > (one value is still a list), or a value of
// several values.
bool written_as_list(const query_column* expression, const std::string& v) {
  return (expression && expression->value_list) || has_value_mark(v);
}

enum class GroupMerge { merged, none_selected, refused };

// A member of an association group takes new values where its WHEN selected the row: `v`
// becomes the member's whole field, the rows not selected keeping their old values.
GroupMerge merge_group_values(const query_block& block, const RestrictionEntry& group,
                              const query_column& target, const query_column* expression, std::string& v) {
  // One flag for each association row; the qualification text parts them by value marks.
  std::string flags = group.qualified;
  std::erase(flags, mark::value);
  const int selected = static_cast<int>(std::count(flags.begin(), flags.end(), '1'));
  if (selected == 0) return GroupMerge::none_selected;
  const int rows = static_cast<int>(flags.size());
  const bool written_list = written_as_list(expression, v);
  if (written_list && dcount(v, "\xFD") != rows) {
    warning(msg::change_assoc_list_length, target.field_id_text);
    return GroupMerge::refused;
  }
  const bool list = written_list || (expression && expression->kind == column_kind::marker);
  if (list && selected < rows) {
    warning(msg::change_assoc_partial_list, target.field_id_text);
    return GroupMerge::refused;
  }
  std::string old_values = dyn_extract(block.new_record, target.binding->field_number(), 0, 0);
  std::string merged;
  for (int i = 1; i <= rows; ++i) {
    if (i > 1) merged += mark::value;
    const std::optional<STR> value = written_list ? dyn_xtract(v, 1, i, 0) : std::optional<STR>(v);
    const std::optional<STR> old = dyn_xtract(old_values, 1, i, 0);
    merged.append(flags[i - 1] == '1' ? value.value_or(STR()) : old.value_or(STR()));
  }
  while (!merged.empty() && merged.back() == mark::value) merged.pop_back();
  v = std::move(merged);
  return GroupMerge::merged;
}

// One value for a multivalued field outside a group fills each of its values.
void fill_each_value(const query_block& block, const column_binding& column, const query_column* expression,
                     std::string& v) {
  if (column.field_number() <= 0 || written_as_list(expression, v)) return;
  const long values = dcount(dyn_extract(block.new_record, column.field_number(), 0, 0), "\xFD");
  if (values < 2) return;
  std::string filled = v;
  for (long i = 1; i < values; ++i) (filled += mark::value) += v;
  v = std::move(filled);
}

// Field 2 of an I-descriptor holds the expression: its compiled code after field 15 goes.
void drop_compiled_code(query_block& block, const table_ref& table, const column_binding& column) {
  if (!table.file || !table.file->dictionary_as_data || column.field_number() != 2 ||
      block.new_record.empty() || block.new_record[0] != 'I')
    return;
  std::size_t marks = 0, at = 0;
  for (; at < block.new_record.size(); ++at)
    if (block.new_record[at] == mark::field && ++marks == 15) break;
  if (marks == 15 && block.new_record.find(mark::field, at + 1) != std::string::npos)
    block.new_record.resize(at + 1);
}

// Applies the SET list to the new row. Returns -1 when an item is refused, else whether any
// item changed the row.
int apply_set_list(query_block& block, table_ref& table, bool association) {
  bool applied = false;
  for (const ColumnPtr& target : block.set_list) {
    if (!target || !target->binding) continue;
    column_binding& column = *target->binding;
    // The value hangs on the target column (`arg_a` as the grammar builds it; null for DEFAULT).
    const query_column* expression = target->right ? target->right.get() : target->arg_a.get();
    std::optional<std::string> v = set_item_value(block, table, *target, expression);
    if (!v) return -1;
    if (column.field_number() == -2) {
      if (!take_assoc_row_number(block, *v)) return -1;
      applied = true;
      continue;
    }
    if (const RestrictionEntry* group =
            !association && column.multivalued() ? group_of(block, column) : nullptr) {
      const GroupMerge merge = merge_group_values(block, *group, *target, expression, *v);
      if (merge == GroupMerge::refused) return -1;
      if (merge == GroupMerge::none_selected) continue;
    } else if (!association && column.multivalued()) {
      fill_each_value(block, column, expression, *v);
    }
    drop_compiled_code(block, table, column);
    place(block, table, column, *v);
    applied = true;
  }
  return applied ? 1 : 0;
}

// The changed row of an association replaces the old one, or moves to the record of a new key.
int write_changed_association_row(query_block& block, table_ref& table) {
  if (sql_assoc_row_change(block, table, table.key, table.record, "", 'P') != 0) return -1;
  const std::string& pending_record = change_state_of(block).pending.record;
  if (block.new_key == table.key)
    return sql_assoc_row_change(block, table, table.key, pending_record, block.new_record, 'U') != 0 ? -1 : 0;
  if (sql_assoc_row_change(block, table, table.key, pending_record, "", 'D') != 0) return -1;
  statement_of(block).affected_rows -= 1;
  return sql_write_row(block, 'U', nullptr) != 0 ? -1 : 0;
}

}  // namespace

int sql_update_current(query_block& block) {
  table_ref* table = block.first_table();
  if (!table || refuses_rows_of_association(*table)) return -1;
  if (is_view(*table)) {
    ViewRows* views = plugged_view_rows();
    if (!views || views->set_list_check(block, *table) != 0) return -1;
  }
  const bool association = is_association_table(*table);
  block.new_key = table->key;
  block.new_record = association ? association_row_image(*table) : table->record;
  change_state_of(block).assoc_row_given = 0;
  const int applied = apply_set_list(block, *table, association);
  if (applied <= 0) return applied;
  const bool squawk = change_state_of(block).squawk;
  const std::string old_row = squawk ? sql_row_key_text(block, *table, 'D') : std::string();
  const int written = association
                          ? write_changed_association_row(block, *table)
                          : sql_write_changed_row(block, *table, table->key, block.new_key, block.new_record);
  if (written != 0) return -1;
  if (squawk) {
    if (block.new_key != table->key)
      warning(msg::change_key_changed, old_row, sql_row_key_text(block, *table, 'N'));
    else
      warning(msg::change_row_updated, old_row);
  }
  return 0;
}

int sql_write_changed_row(query_block& block, table_ref& table, STR old_key, STR new_key, STR new_record) {
  int code = 0;
  const std::string new_key_text(new_key);
  // A view moves its base row to the new key itself, as it maps the changed row onto it: a
  // delete through the view would reach the base row that the claim has mapped, not the old one.
  if (old_key != new_key && !is_view(table)) {
    const int claim = sql_claim_new_key(block, table, new_key);
    if (claim == -2) {
      warning(msg::change_new_key_exists, new_key_text);
      return -1;
    }
    if (claim != 0) return -1;
    if (const int moved = sql_move_row(block, table, old_key, new_key, new_record, code); moved != 1) {
      if (moved == 0) {
        statement_of(block).affected_rows += 1;
        return 0;
      }
      if (code == -3)
        warning(msg::change_update_violates, table.display_name, new_key_text, shown_row(table, new_record));
      else if (code != -7)
        warning(msg::change_update_failed, new_key_text, table.display_name);
      return -1;
    }
    if (sql_delete_by_key(block, table, old_key) != 0) return -1;
    statement_of(block).affected_rows -= 1;
    if (sql_insert_row(block, table, new_key, new_record, code) != 0) {
      if (code == -3)
        warning(msg::change_update_violates, table.display_name, new_key_text, shown_row(table, new_record));
      else if (code != -7)
        warning(msg::change_update_failed, new_key_text, table.display_name);
      return -1;
    }
  } else if (sql_update_row(block, table, new_key, new_record, code) != 0) {
    if (code == -3)
      warning(msg::change_update_violates, table.display_name, new_key_text, shown_row(table, new_record));
    else
      warning(msg::change_update_failed, new_key_text, table.display_name);
    return -1;
  }
  statement_of(block).affected_rows += 1;
  return 0;
}

int sql_delete_by_key(query_block& block, table_ref& table, STR key) {
  int code = 0;
  if (sql_delete_row(block, table, key, code) == 0) {
    statement_of(block).affected_rows += 1;
    return 0;
  }
  if (code != -3) warning(msg::change_delete_failed, key);
  return -1;
}

int sql_delete_current(query_block& block) {
  table_ref* table = block.first_table();
  if (!table || refuses_rows_of_association(*table)) return -1;
  const bool squawk = change_state_of(block).squawk;
  if (is_association_table(*table)) {
    if (sql_assoc_row_change(block, *table, table->key, table->record, "", 'P') != 0) return -1;
    const std::string row = squawk ? sql_row_key_text(block, *table, 'O') : std::string();
    const std::string& pending_record = change_state_of(block).pending.record;
    if (sql_assoc_row_change(block, *table, table->key, pending_record, "", 'D') != 0) return -1;
    if (squawk) warning(msg::change_row_deleted, row);
    return 0;
  }
  if (sql_delete_by_key(block, *table, table->key) != 0) return -1;
  if (squawk) warning(msg::change_row_deleted, table->key);
  return 0;
}

}  // namespace kestrune
