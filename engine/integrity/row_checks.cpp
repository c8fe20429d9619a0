// The checks of one row before it is written, in their fixed order.

#include "integrity/row_checks.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/settings.h"
#include "base/text/collate.h"
#include "base/text/strings.h"
#include "conv/number_text.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "integrity/lock_chain.h"
#include "integrity/references.h"
#include "interp/code/itype.h"
#include "interp/machine/program.h"
#include "platform/config.h"
#include "record/files/read_lock.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"
#include "txn/index_deltas.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

// The magic of an area kept from the first revision, whose column lists do not filter the
// constraints of a check of one column.
constexpr std::uint32_t first_revision_magic = 0xACEF0001;

bool is_null(STR value) {
  return value.size() == 1 && static_cast<unsigned char>(value[0]) == settings().null_byte;
}

std::string& last_text() {
  static std::string text = std::string("0") + mark::field + "0";
  return text;
}

// The constraint applies to a check of one column only when its list names that column.
bool applies(const sql_state& state, int column, STR list) {
  if (column == -1 || state.area.magic() == first_revision_magic || list.empty()) return true;
  return list_names_column(list, column);
}

// Each element of a field, delimited by any mark, for the NOT NULL test.
// The character and bit types compare their values as text; every other type as numbers.
bool compares_as_text(int sql_type) {
  return sql_type == 2 || sql_type == 6 || (sql_type >= 11 && sql_type <= 14);
}

bool holds_null_element(STR field) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= field.size(); ++i)
    if (i == field.size() || static_cast<unsigned char>(field[i]) >= mark::lowest) {
      if (is_null(field.substr(start, i - start))) return true;
      start = i + 1;
    }
  return false;
}

bool holds_byte_above(STR text, unsigned char limit) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return static_cast<unsigned char>(c) > limit; });
}

// The key's shape: each part's constraints and the count of separators.
std::optional<Violation> key_violation(const sql_state& state, STR key, char separator) {
  const int parts = state.area.key_column_count();
  if (parts == 0) {
    const STR first = key.substr(0, key.find(separator));
    if (key.empty()) return Violation::not_empty;
    if (is_null(first) && (first.size() == key.size() || key[first.size()] == separator))
      return Violation::not_null;
    if (key[0] == separator) return Violation::not_empty;
    if (holds_byte_above(first, 0xFB)) return Violation::single_valued;
  }
  for (int k = 1; k <= parts && k <= static_cast<int>(state.key_column_flags.size()); ++k) {
    const std::uint32_t flags = state.key_column_flags[k - 1];
    if (!(flags & 0x3F)) continue;
    const STR part = piece_at(key, separator, k);
    if ((flags & sql_column_flag::not_null) && is_null(part)) return Violation::not_null;
    if ((flags & sql_column_flag::not_empty) && part.empty()) return Violation::not_empty;
    if ((flags & sql_column_flag::single_valued) && holds_byte_above(part, 0xFB))
      return Violation::single_valued;
  }
  const auto separators = std::count(key.begin(), key.end(), separator);
  if (separators > 0 && separators >= std::max(parts, 1)) return Violation::too_many_key_parts;
  return std::nullopt;
}

// Field n's own constraints.
std::optional<Violation> column_violation(FDESC& file, const sql_state& state, STR key, const RowFields& row,
                                          int n, bool plain_read) {
  const std::uint32_t flags = state.data_column_flags[n - 1];
  const STR field = row.field(n);
  if ((flags & sql_column_flag::not_null) && holds_null_element(field)) return Violation::not_null;
  if ((flags & sql_column_flag::not_empty) && field.empty()) return Violation::not_empty;
  if ((flags & sql_column_flag::unique) && sql_check_unique(file, key, row, n, plain_read, {}) != 0)
    return Violation::unique_column;
  if ((flags & sql_column_flag::row_unique) && rowunique_check(field, 1, flags & sql_column_flag::number))
    return Violation::row_unique;
  if ((flags & sql_column_flag::single_valued) && std::any_of(field.begin(), field.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0xFC || b == 0xFD || b == 0xFF;
      }))
    return Violation::single_valued;
  return std::nullopt;
}

// A CHECK holds when its program gives a result beginning "1", or the null value (unknown), on
// each row of the association that the multivalued `columns` it names make of the record. A
// CHECK whose program could not be loaded cannot be shown to hold, so it refuses the row.
bool check_holds(const ProgramRef& program, STR key, STR record, const std::vector<int>& columns) {
  if (!program) return false;
  return sica_check_each_row(record, columns, [&](STR row) {
    const std::string result = EvalItype(program, row, key);
    return (!result.empty() && result[0] == '1') || is_null(result);
  });
}

bool key_marks_refused(const sql_state* state, STR key, char separator) {
  const bool allowed = state || (file_layer_config().flags & config_flag::marks_in_keys);
  const unsigned limit = allowed ? 0xFF : 0xFC;
  return std::any_of(key.begin(), key.end(),
                     [&](char c) { return c != separator && static_cast<unsigned char>(c) >= limit; });
}

AKDESC* index_named(FDESC& file, STR name) {
  for (const auto& index : file.indexes)
    if (index && index->name == name) return index.get();
  return nullptr;
}

// The value an index takes from a row: an I-descriptor's result, or the index's field.
std::optional<std::string> indexed_value(const AKDESC& index, STR key, const RowFields& row, int column) {
  if (index.type == 'I' || index.type == 'i') {
    const ProgramRef program = loaditype(index.definition);
    if (!program) return std::nullopt;
    return EvalItype(program, row.record(), key);
  }
  if (column < 1) {
    // A named constraint: the index's own field.
    const IntForm form = intform(index.definition);
    if (!form.is_integer) return std::nullopt;
    column = static_cast<int>(STRtoll(index.definition));
  }
  return std::string(row.field(column));
}

}  // namespace

sql_state* checked_state(FDESC& file) {
  if (file.sql) return file.sql.get();
  if (!file.sql_unrestricted) return nullptr;
  if (!file.sql_unrestricted->built) sica_state_build(*file.sql_unrestricted);
  return file.sql_unrestricted.get();
}

char key_separator(const sql_state* state) {
  if (!state) return mark::text;
  const SICA& area = state->area;
  const std::int32_t length = area.section_count(SicaSection::table_info);
  const std::int32_t at = area.section_offset(SicaSection::table_info) + 4;
  if (length <= 4 || at < 0 || at >= area.size()) return mark::text;
  return area.bytes()[static_cast<std::size_t>(at)];
}

RowFields::RowFields(STR record) : record_(record), fields_(split_at(record, mark::field)) {}

STR RowFields::field(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > fields_.size()) return {};
  return fields_[static_cast<std::size_t>(n - 1)];
}

std::vector<STR> value_elements(STR value) {
  std::vector<STR> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i)
    if (i == value.size() || value[i] == mark::value || value[i] == mark::subvalue) {
      out.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::vector<int> column_list(STR list) {
  std::vector<int> out;
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && list[at] == ' ') ++at;
    const std::size_t end = std::min(list.find(' ', at), list.size());
    if (end > at) out.push_back(static_cast<int>(STRtoll(list.substr(at, end - at))));
    at = end;
  }
  return out;
}

bool list_names_column(STR list, int column) {
  const std::vector<int> numbers = column_list(list);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == 0) {
      if (column == 0) return true;  // a check of the key names every key part
      ++i;                           // the key position after the token
      continue;
    }
    if (numbers[i] == column) return true;
  }
  return false;
}

void sql_violation_add(std::string& text, Violation code, int column, std::optional<STR> name) {
  text = std::to_string(static_cast<int>(code));
  text += mark::field;
  text += std::to_string(column);
  if (name) {
    text += mark::field;
    text += *name;
  }
}

void sql_parse_numlist(std::string& text, Violation code, STR list, std::optional<STR> name) {
  const std::vector<int> numbers = column_list(list);
  int column = -1;
  if (numbers.size() == 2 && numbers[0] == 0) {
    column = 0;
  } else if (!numbers.empty() && numbers[0] != 0 &&
             std::all_of(numbers.begin(), numbers.end(), [&](int n) { return n == numbers[0]; })) {
    column = numbers[0];
  }
  sql_violation_add(text, code, column, name);
}

namespace {

// What a warning of a violation names: the kind of constraint, the table (with the constraint's
// own name when it has one) and the column, taken from the table that found the violation.
struct ViolationNames {
  int code = 0;
  std::string kind, name, column;
};

ViolationNames names_of(STR text, FDESC& file) {
  const RowFields fields(text);
  ViolationNames names;
  names.code = static_cast<int>(STRtoll(fields.field(1)));
  static constexpr const char* kinds[] = {"Unknown",    "SINGLEVALUED",
                                          "NOT NULL",   "NOT EMPTY",
                                          "ROWUNIQUE",  "UNIQUE",
                                          "UNIQUE",     "JOINT ROWUNIQUE",
                                          "CHECK",      "TOO MANY KEY PARTS",
                                          "REFERENCES", "INVALID REFERENCED VALUE"};
  const int code = names.code;
  names.kind = code >= 1 && code <= 11 ? kinds[code] : "Unknown";
  // The table, and the constraint's own name when it has one.
  const sql_state* state = checked_state(file);
  names.name = state ? state->area.schema_name() + "." + state->area.table_name() : file.path();
  if (const STR constraint = fields.field(3); !constraint.empty())
    names.name +=
        code == 7 ? " (in ASSOC " + std::string(constraint) + ")" : " (" + std::string(constraint) + ")";
  names.column = std::string(fields.field(2));
  if (names.column == "0") {
    names.column = "Primary Key";
  } else if (names.column != "-1") {
    if (state)
      if (const std::optional<SicaFound> found = sica_find_column(
              state->area, {.column_number = static_cast<int>(STRtoll(names.column))}, SicaAttribute::name))
        if (!found->text.empty()) names.column = found->text;
  }
  return names;
}

void show(const ViolationNames& names) {
  if (names.code == 11)
    warning(msg::constraint_value_not_number, names.kind, names.name, names.column);
  else if (names.column == "-1" || names.code == 7)
    warning(msg::constraint_violated_named, names.kind, names.name);
  else
    warning(msg::constraint_violated, names.kind, names.name, names.column);
}

// The last violation's names, taken when it was found: a child row that a referential action
// rewrote is refused by the child's constraint, though the change shown is the parent's.
ViolationNames& last_names() {
  static ViolationNames names;
  return names;
}

}  // namespace

const std::string& last_violation() { return last_text(); }

void set_last_violation(std::string text, FDESC& file) {
  last_names() = names_of(text, file);
  last_text() = std::move(text);
}

namespace {

struct DeferredRow {
  FDESC* file;
  std::string key;
};
std::vector<DeferredRow>* deferred = nullptr;

int check_row(FDESC& file, STR key, STR record, int column, std::string* text, bool foreign_only);
bool own_constraints_hold(FDESC& file, const sql_state* state, STR key, const RowFields& row, int column,
                          bool plain_read, std::string& out);

}  // namespace

int sql_check_row(FDESC& file, STR key, STR record, int column, std::string* text) {
  return check_row(file, key, record, column, text, false);
}

DeferredForeignKeys::DeferredForeignKeys() : outermost_(deferred == nullptr) {
  if (outermost_) deferred = new std::vector<DeferredRow>();
}

DeferredForeignKeys::~DeferredForeignKeys() {
  if (!outermost_) return;
  delete deferred;
  deferred = nullptr;
}

int DeferredForeignKeys::check() {
  if (!outermost_ || !deferred) return 0;
  // The rows are checked at once from here on.
  std::unique_ptr<std::vector<DeferredRow>> rows(deferred);
  deferred = nullptr;
  for (const DeferredRow& r : *rows) {
    int status = 0;
    const std::string record = DBread(*r.file, r.key, status);
    if (status == read_status::not_found) continue;
    if (status != read_status::found || check_row(*r.file, r.key, record, -1, nullptr, true) != 0) return 1;
  }
  return 0;
}

namespace {

int check_row(FDESC& file, STR key, STR record, int column, std::string* text, bool foreign_only) {
  std::string local;
  std::string& out = text ? *text : local;
  const bool plain_read = text != nullptr;
  auto refuse = [&](Violation code, int at, std::optional<STR> name = std::nullopt) {
    sql_violation_add(out, code, at, name);
    if (!text) set_last_violation(out, file);
    return 1;
  };
  auto refuse_list = [&](Violation code, STR list, std::optional<STR> name = std::nullopt) {
    sql_parse_numlist(out, code, list, name);
    if (!text) set_last_violation(out, file);
    return 1;
  };

  sql_state* state = checked_state(file);
  const char separator = key_separator(state);
  if (!state || state->checks_off || !state->built) {
    if ((column == -1 || column == 0) && key_marks_refused(state, key, separator))
      return refuse(Violation::key_mark, 0);
    sql_violation_add(out, Violation::none, 0);
    return 0;
  }
  const RowFields row(record);
  if (!foreign_only && !own_constraints_hold(file, state, key, row, column, plain_read, out)) {
    if (!text) set_last_violation(out, file);
    return 1;
  }
  for (const sica_refer& entry : state->refers) {
    const bool referenced_by = entry.flags & refer_flag::referenced_by;
    if (referenced_by && (foreign_only || !(entry.flags & refer_flag::numeric_columns))) continue;
    if (!applies(*state, column, entry.columns)) continue;
    if (referenced_by) {
      if (const int at = sql_check_ref_value(*state, key, row, entry.columns, separator); at != -1)
        return refuse(Violation::invalid_referenced_value, at);
    } else if (deferred && !text) {
      deferred->push_back({&file, std::string(key)});
    } else if (sql_check_foreign(file, key, row, plain_read, entry, separator) != 0) {
      return refuse_list(Violation::references, entry.columns);
    }
  }
  sql_violation_add(out, Violation::none, 0);
  return 0;
}

// The key, the columns, the association keys, the CHECKs and the table UNIQUE constraints.
bool own_constraints_hold(FDESC& file, const sql_state* state_pointer, STR key, const RowFields& row,
                          int column, bool plain_read, std::string& out) {
  const sql_state& state_ref = *state_pointer;
  const sql_state* state = &state_ref;
  const char separator = key_separator(state);
  const STR record = row.record();
  auto refuse = [&](Violation code, int at, std::optional<STR> name = std::nullopt) {
    sql_violation_add(out, code, at, name);
    return false;
  };
  auto refuse_list = [&](Violation code, STR list, std::optional<STR> name = std::nullopt) {
    sql_parse_numlist(out, code, list, name);
    return false;
  };
  if (column == -1 || column == 0)
    if (const std::optional<Violation> v = key_violation(*state, key, separator)) return refuse(*v, 0);
  const int data_count = static_cast<int>(state->data_column_flags.size());
  for (int n = 1; n <= data_count; ++n) {
    if (column != -1 && column != n) continue;
    if (!(state->data_column_flags[n - 1] & 0x3F)) continue;
    if (const std::optional<Violation> v = column_violation(file, *state, key, row, n, plain_read))
      return refuse(*v, n);
  }
  for (const AssocKeyGroup& group : state->assoc_key_groups)
    if (joint_rowunique_check(row, group.columns, state->data_column_flags))
      return refuse(Violation::joint_row_unique, -1, STR(group.name));

  for (std::size_t i = 0; i < state->checks.size(); ++i) {
    const sica_constraint& check = state->checks[i];
    if (!applies(*state, column, check.columns)) continue;
    const ProgramRef program = i < state->check_programs.size() ? state->check_programs[i] : nullptr;
    const std::vector<int> multivalued = sica_check_value_columns(check.columns, [&](int n) {
      return n <= data_count && !(state->data_column_flags[n - 1] & sql_column_flag::single_valued);
    });
    if (!check_holds(program, key, record, multivalued))
      return refuse_list(Violation::check, check.columns,
                         STR(check.name.empty() ? check.condition : check.name));
  }
  for (const sica_uniquec& unique : state->uniques) {
    if (unique.name.empty() || !applies(*state, column, unique.columns)) continue;
    if (sql_check_unique(file, key, row, -1, plain_read, unique.name) != 0)
      return refuse_list(Violation::unique_table, unique.columns);
  }
  return true;
}

}  // namespace

UniqueLookup sql_read_locked(FDESC& index, STR key, STR value, bool plain_read, bool key_given) {
  if (TX_active) {
    const CachedValue cached = tx_cache_lookup(index, key_given ? key : STR("\xFF"), value);
    if (cached == CachedValue::free) return key_given ? UniqueLookup::own : UniqueLookup::absent;
    if (cached == CachedValue::taken) return UniqueLookup::other;
  }
  int status = 0;
  std::string record;
  if (plain_read) {
    record = DBread(index, value, status);
  } else {
    const bool held = lockchain_has(&index, value);
    record = DBReadLock(index, value, status, lock_request::read_update, true);
    if (!TX_active && !held && status != read_lock_status::not_locked) lock_chain_add(index, value);
  }
  status &= ~read_lock_status::update_met;
  if (status == read_status::not_found) return UniqueLookup::absent;
  if (status != 0) {
    warning(msg::unique_index_unreadable);
    return UniqueLookup::unreadable;
  }
  return key_given && record == key ? UniqueLookup::own : UniqueLookup::other;
}

UniqueLookup sql_read_locked(FDESC& index, STR key, STR value, bool plain_read) {
  return sql_read_locked(index, key, value, plain_read, true);
}

int sql_check_unique(FDESC& file, STR key, const RowFields& record, int column, bool plain_read,
                     STR index_name) {
  sql_state* state = checked_state(file);
  if (!state) return 1;
  std::string name(index_name);
  // A named constraint has no column type: its values compare as numbers.
  bool numeric = true;
  if (column != -1) {
    const std::optional<sica_column> c = DBget_sica_column(state->area, {.column_number = column});
    if (!c) {
      warning(msg::constraint_column_missing);
      return 1;
    }
    name = c->name;
    numeric = !compares_as_text(c->sql_type);
  }
  AKDESC* index = index_named(file, name);
  if (!index || !index->file) {
    warning(msg::unique_index_missing);
    return 1;
  }
  if ((file.hdr_flags & index_flag::disabled) || index->update != 'Y') {
    warning(msg::unique_index_disabled);
    return 1;
  }
  if (!(index->file->hdr_flags & index_order::unique)) {
    warning(msg::unique_index_not_marked);
    return 1;
  }
  const std::optional<std::string> value = indexed_value(*index, key, record, column);
  if (!value) return 0;
  // A multivalued I-descriptor has no column type: its values compare as its index file orders
  // them, as text unless the file's keys are numbers.
  if ((index->type == 'I' || index->type == 'i') && index->multi == 'M' &&
      !(index->file->hdr_flags & index_order::numeric))
    numeric = false;
  if (rowunique_check(*value, 1, numeric)) return 1;
  for (const STR element : value_elements(*value)) {
    const UniqueLookup found = sql_read_locked(*index->file, key, element, plain_read, true);
    if (found == UniqueLookup::other || found == UniqueLookup::unreadable) return 1;
  }
  return 0;
}

int rowunique_check(STR data, int field_no, bool numeric) {
  if (data.empty() || field_no < 1) return 0;
  const STR field = RowFields(data).field(field_no);
  if (field.empty()) return 0;
  std::vector<STR> elements = value_elements(field);
  if (std::count_if(elements.begin(), elements.end(), [](STR e) { return e.empty(); }) >= 2) return 1;
  std::erase_if(elements, [](STR e) { return e.empty(); });
  auto order = [&](STR a, STR b) { return (numeric ? compare(a, b, 0) : comp(a, b, Justify::left)) < 0; };
  std::sort(elements.begin(), elements.end(), order);
  for (std::size_t i = 1; i < elements.size(); ++i)
    if (!order(elements[i - 1], elements[i])) return 1;
  return 0;
}

int joint_rowunique_check(const RowFields& record, const std::vector<std::int16_t>& columns,
                          const std::vector<std::uint32_t>& data_flags) {
  if (record.record().empty() || columns.empty()) return 0;
  std::vector<std::vector<STR>> values;
  std::size_t positions = 0;
  for (const std::int16_t c : columns) {
    std::vector<STR> split;
    const STR field = record.field(c);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= field.size(); ++i)
      if (i == field.size() || field[i] == mark::value) {
        split.push_back(field.substr(start, i - start));
        start = i + 1;
      }
    positions = std::max(positions, split.size());
    values.push_back(std::move(split));
  }
  if (positions <= 1) return 0;
  std::vector<std::string> tuples;
  for (std::size_t i = 0; i < positions; ++i) {
    std::string tuple;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) tuple += mark::value;
      const STR v = i < values[c].size() ? values[c][i] : STR{};
      const int n = columns[c];
      const bool numeric = n >= 1 && static_cast<std::size_t>(n) <= data_flags.size() &&
                           (data_flags[n - 1] & sql_column_flag::number);
      if (numeric && !is_null(v)) {
        bool negative = false;
        int decimals = 0;
        const STR scanned = numeric_scan(v, negative, decimals, 0);
        if (negative && scanned != "0") tuple += '-';
        tuple += scanned;
      } else {
        tuple += v;
      }
    }
    tuples.push_back(std::move(tuple));
  }
  std::sort(tuples.begin(), tuples.end(),
            [](const std::string& a, const std::string& b) { return comp(a, b, Justify::left) < 0; });
  for (std::size_t i = 1; i < tuples.size(); ++i)
    if (comp(tuples[i - 1], tuples[i], Justify::left) == 0) return 1;
  return 0;
}

int sql_check_ref_value(const sql_state& state, STR key, const RowFields& record, STR columns,
                        char separator) {
  const std::vector<int> numbers = column_list(columns);
  struct Listed {
    bool key_part;
    int number;
  };
  std::vector<Listed> listed;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == 0 && i + 1 < numbers.size()) {
      listed.push_back({true, numbers[++i]});
    } else {
      listed.push_back({false, numbers[i]});
    }
  }
  for (const Listed& l : listed) {
    const std::vector<std::uint32_t>& flags = l.key_part ? state.key_column_flags : state.data_column_flags;
    if (l.number < 1 || static_cast<std::size_t>(l.number) > flags.size()) {
      warning(msg::constraint_column_missing);
      return 0;
    }
    if (listed.size() > 1 && !(flags[l.number - 1] & sql_column_flag::number)) continue;
    const STR value = l.key_part ? piece_at(key, separator, l.number) : record.field(l.number);
    // The null value is no number, but it names nothing either: a SET NULL action writes it.
    for (const STR element : value_elements(value))
      if (!element.empty() && !is_null(element) && !numform(element)) return l.key_part ? 0 : l.number;
  }
  return -1;
}

void sql_violation_warning(STR text, FDESC& file) { show(names_of(text, file)); }

void sql_last_violation_warning() { show(last_names()); }

}  // namespace kestrune
