// Rows of an association table: each row is one value position across the association's
// multivalued fields of a record. Changes edit a pending copy of the record, written back when
// the statement moves to another record or ends.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "exec/change/assoc_rows.h"
#include "exec/change/state.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "query/model/sql_types.h"
#include "sqlcat/lookup.h"

namespace kestrune {
namespace {

// The ordering mode word: bits 0-1 the kind, bits 2-3 the variant.
constexpr std::uint32_t kind_positional = 1, kind_ordered = 2;
constexpr std::uint32_t variant_first = 1, variant_preserving = 2;

struct AssociationMode {
  std::uint32_t kind = kind_positional;
  std::uint32_t variant = 0;  // positional: LAST, FIRST, PRESERVING; ordered: AL, AR, DL, DR
  bool preserving() const { return kind == kind_positional && variant == variant_preserving; }
};

AssociationMode mode_of(const table_ref& table) {
  AssociationMode m;
  if (table.association_state) {
    const std::uint32_t word = table.association_state->flags;
    if ((word & 0x3) != 0) m.kind = word & 0x3;
    m.variant = (word >> 2) & 0x3;
  } else if (table.association_mode & 0x8) {
    m.variant = variant_preserving;  // STABLE: rows keep their positions
  }
  return m;
}

STR locate_order(const AssociationMode& m) {
  static constexpr STR orders[] = {"AL", "AR", "DL", "DR"};
  return orders[m.variant & 0x3];
}

std::string value_at(STR record, int field, int position) {
  const std::optional<STR> v = dyn_xtract(record, field, position, 0);
  return v ? std::string(*v) : std::string();
}

long values_in(STR record, int field) {
  const std::string f = dyn_extract(record, field, 0, 0);
  return f.empty() ? 0 : dcount(f, "\xFD");
}

AssocPending& pending_of(query_block& block) { return change_state_of(block).pending; }

stmt_block& statement_of(query_block& block) {
  query_block* top = &block;
  while (top->parent) top = top->parent;
  return *top->stmt;
}

// Writes the pending record back, without counting rows: its rows were counted one by one.
int write_pending(query_block& block, AssocPending& p) {
  int code = 0;
  if (sql_update_row(block, *p.table, p.key, p.record, code) == 0) return 0;
  warning(msg::change_update_failed, p.key, p.table->display_name);
  return -1;
}

// The working record's position of the row the statement reads at `read_position`: the rows
// read before it are passed, and the first row not yet reached is this one. 0 when none is left.
int tracked_position(AssocPending& p, int read_position) {
  long passed = std::count(p.unreached.begin(), p.unreached.end(), '0') + p.rows_gone;
  for (char& flag : p.unreached) {
    if (passed + 1 >= read_position) break;
    if (flag == '1') {
      flag = '0';
      ++passed;
    }
  }
  const std::size_t at = p.unreached.find('1');
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace

int assoc_row_count(const table_ref& table, STR record) {
  long rows = 0;
  for (const std::int16_t f : table.association_positions) rows = std::max(rows, values_in(record, f));
  return static_cast<int>(rows);
}

bool assoc_key_field_is_number(const table_ref& table, int field) {
  if (const SICA* area = table.catalog())
    if (const std::optional<sica_column> column =
            DBget_sica_column(*area, {.name = std::nullopt, .column_number = field})) {
      switch (static_cast<sql_type_code>(column->sql_type)) {
        case sql_type_code::integer:
        case sql_type_code::smallint:
        case sql_type_code::float_:
        case sql_type_code::real:
        case sql_type_code::double_precision:
        case sql_type_code::decimal:
        case sql_type_code::numeric: return true;
        default: return false;
      }
    }
  for (const std::unique_ptr<column_binding>& column : table.columns)
    if ((column->ref_kind == ref_kind::catalog || column->ref_kind == ref_kind::field) &&
        column->field_number() == field)
      return is_number_class(column->desc.data_class);
  // A field that nothing describes compares as a number when it reads as one.
  return true;
}

bool same_assoc_key_value(const table_ref& table, int field, STR a, STR b) {
  if (a == b) return true;
  return assoc_key_field_is_number(table, field) && !a.empty() && !b.empty() && numform(a) && numform(b) &&
         stf(a) == stf(b);
}

std::string assoc_row_key_value(const table_ref& table, STR record, int position) {
  std::string out;
  for (auto it = table.association_key_positions.rbegin(); it != table.association_key_positions.rend();
       ++it) {
    if (it != table.association_key_positions.rbegin()) out += mark::value;
    std::string v = value_at(record, *it, position);
    // Numbers compare by value: "007" and "7" are one number; texts are kept as written.
    if (!v.empty() && numform(v) && assoc_key_field_is_number(table, *it)) v = dtoa(stf(v), 9);
    out += v;
  }
  return out;
}

bool row_key_fields_empty(const table_ref& table, STR record, int position) {
  for (const std::int16_t f : table.association_positions)
    if (!value_at(record, f, position).empty()) return false;
  return true;
}

bool assoc_key_unique_check(const table_ref& table, STR row_image, STR record, STR record_key,
                            int own_position) {
  if (table.association_key_positions.empty()) return true;
  const std::string wanted = assoc_row_key_value(table, row_image, 1);
  const int rows = assoc_row_count(table, record);
  for (int position = 1; position <= rows; ++position) {
    if (position == own_position) continue;
    if (assoc_row_key_value(table, record, position) == wanted) {
      if (!record_key.empty()) warning(msg::change_assoc_key_exists, wanted, record_key);
      return false;
    }
  }
  return true;
}

int sql_assoc_row_flush(query_block& block, STR key) {
  AssocPending& p = pending_of(block);
  if (!p.active || p.key == key) return 0;
  if (p.changed && write_pending(block, p) != 0) return -1;
  p = {};
  return 0;
}

int sql_assoc_rows_write(query_block& block) {
  AssocPending& p = pending_of(block);
  if (p.active && p.changed && write_pending(block, p) != 0) return -1;
  p = {};
  return 0;
}

int sql_assoc_rows_finish(query_block& block) {
  AssocPending& p = pending_of(block);
  if (!p.active) return 0;
  const int rc = p.changed ? write_pending(block, p) : 0;
  p = {};
  change_state_of(block).pending_write_failed = rc != 0;
  return rc;
}

namespace {

// The statement's first row of a record starts the record's pending copy.
void pending_begin(query_block& block, AssocPending& p, table_ref& table, STR key, STR record,
                   const AssociationMode& m) {
  p.active = true;
  p.table = &table;
  p.key = key;
  p.record = record;
  p.original = record;
  p.rows = assoc_row_count(table, record);
  p.changed = false;
  p.adjustment = 0;
  p.tracking = m.kind == kind_ordered && statement_of(block).sql_operation == query_token::op_update;
  p.unreached.assign(p.tracking ? static_cast<std::size_t>(p.rows) : 0, '1');
  p.rows_gone = 0;
}

// Where a row of the pending record is, and where it goes.
struct RowPlace {
  int given = 0;        // the row number the statement named (@ASSOC_ROW), 0 none
  int rows_before = 0;  // the record's rows before this change
  int current = 0;      // the row's place now
  int position = 0;     // its place after the change
  bool move = false;    // an update that moves the row
};

// The outcomes of finding a row's place besides success (0), refusal (1) and failure (-1).
constexpr int nothing_to_change = 2;

// An ordered association: the row's place follows its ordering value among the others.
void ordered_place(const AssocPending& p, const table_ref& table, STR row_image, char action,
                   const AssociationMode& m, RowPlace& at) {
  const std::string order_value = value_at(row_image, table.association_state->ordering_column, 1);
  int place = 1;
  std::string field_values = dyn_extract(p.record, table.association_state->ordering_column, 0, 0);
  // An updated row's own value leaves the field before its new place is found.
  if (action == 'U') dyn_delete(field_values, 1, at.current, 0);
  if (!field_values.empty()) (void)locate(order_value, field_values, 1, 1, 0, locate_order(m), place);
  at.position = place;
  at.move = action == 'U' && (p.tracking || place != at.current);
}

// A new row of an unordered association: the named row, else the end (or the start).
int inserted_place(AssocPending& p, const table_ref& table, const AssociationMode& m, RowPlace& at) {
  const int given = at.given;
  const int r = at.rows_before;
  if (m.preserving() && given) {
    if (given <= r && !row_key_fields_empty(table, p.record, given)) {
      warning(msg::change_assoc_row_taken, given);
      return 1;
    }
    at.position = given;
    p.rows = std::max(p.rows, given - 1);
  } else if (m.preserving()) {
    at.position = r + 1;
  } else {
    at.position = given && given <= r ? given : m.variant == variant_first ? 1 : r + 1;
  }
  return 0;
}

// An updated row of an unordered association that names the row it moves to.
int updated_place(AssocPending& p, const table_ref& table, const AssociationMode& m, RowPlace& at) {
  const int given = at.given;
  if (m.preserving()) {
    if (given != at.current && given <= at.rows_before && !row_key_fields_empty(table, p.record, given)) {
      warning(msg::change_assoc_row_taken_by_other, given);
      return 1;
    }
    at.position = given;
    p.rows = std::max(p.rows, given);
  } else {
    at.position = std::min(given, at.rows_before + 1);
  }
  at.move = at.position != at.current;
  return 0;
}

int row_place_find(query_block& block, AssocPending& p, table_ref& table, STR key, STR row_image, char action,
                   const AssociationMode& m, RowPlace& at) {
  at.given = change_state_of(block).assoc_row_given;
  at.rows_before = p.rows;
  at.current = table.value_position - p.adjustment;
  if (p.tracking && (action == 'U' || action == 'D')) {
    at.current = tracked_position(p, table.value_position);
    if (at.current == 0) {
      warning(msg::change_update_failed, key, table.display_name);
      return -1;
    }
    p.adjustment = table.value_position - at.current;
  }
  at.position = at.current;
  if (m.kind == kind_ordered && (action == 'I' || action == 'U')) {
    ordered_place(p, table, row_image, action, m, at);
  } else if (action == 'I') {
    if (const int refused = inserted_place(p, table, m, at)) return refused;
  } else if (action == 'U' && at.given) {
    if (const int refused = updated_place(p, table, m, at)) return refused;
  } else if (action == 'D' && m.preserving() && row_key_fields_empty(table, p.record, at.current)) {
    return nothing_to_change;
  }
  return 0;
}

// An ordered update keeps its rows' flags in step: a row leaves its place and, passed, takes
// its new one; a deleted row's flag goes.
void tracking_update(AssocPending& p, char action, const RowPlace& at) {
  if (!p.tracking) return;
  if (action == 'U') {
    p.unreached.erase(static_cast<std::size_t>(at.current) - 1, 1);
    p.unreached.insert(std::min(static_cast<std::size_t>(at.position) - 1, p.unreached.size()), 1, '0');
  } else if (action == 'D') {
    p.unreached.erase(static_cast<std::size_t>(at.current) - 1, 1);
    p.rows_gone += 1;
  }
}

// The row's values go into each field of the association at its place.
void row_fields_apply(AssocPending& p, const table_ref& table, STR row_image, char action,
                      const AssociationMode& m, const RowPlace& at) {
  for (const std::int16_t f : table.association_positions) {
    const std::string v = value_at(row_image, f, 1);
    if (action == 'I') {
      if (m.preserving() && at.given && at.given <= at.rows_before)
        dyn_replace(p.record, f, at.position, 0, v);
      else
        dyn_insert(p.record, f, at.position, 0, v);
    } else if (action == 'U') {
      if (!at.move) {
        dyn_replace(p.record, f, at.current, 0, v);
      } else if (m.preserving()) {
        dyn_replace(p.record, f, at.position, 0, v);
        dyn_replace(p.record, f, at.current, 0, "");
      } else if (m.kind == kind_ordered) {
        dyn_delete(p.record, f, at.current, 0);
        dyn_insert(p.record, f, at.position, 0, v);
      } else {
        dyn_insert(p.record, f, at.position, 0, v);
        dyn_delete(p.record, f, at.position < at.current ? at.current + 1 : at.current, 0);
      }
    } else if (action == 'D') {
      if (m.preserving())
        dyn_replace(p.record, f, at.current, 0, "");
      else
        dyn_delete(p.record, f, at.current, 0);
    }
  }
}

// Rows left empty at the end of a position-preserving association go.
void trailing_empty_rows_drop(AssocPending& p, const table_ref& table) {
  while (p.rows > 0 && row_key_fields_empty(table, p.record, p.rows)) {
    for (const std::int16_t f : table.association_positions)
      if (values_in(p.record, f) >= p.rows) dyn_delete(p.record, f, p.rows, 0);
    p.rows -= 1;
  }
}

}  // namespace

int sql_assoc_row_change(query_block& block, table_ref& table, STR key, STR record, STR row_image,
                         char action) {
  if (sql_assoc_row_flush(block, key) != 0) return -1;
  AssocPending& p = pending_of(block);
  const AssociationMode m = mode_of(table);
  if (!p.active) pending_begin(block, p, table, key, record, m);
  if (action == 'P') return 0;
  RowPlace at;
  const int found = row_place_find(block, p, table, key, row_image, action, m, at);
  if (found == nothing_to_change) return 0;
  if (found != 0) return found;
  if (action == 'I' && !assoc_key_unique_check(table, row_image, p.record, key, 0)) return 1;
  if (action == 'U' && !assoc_key_unique_check(table, row_image, p.record, key, at.current)) return 1;
  tracking_update(p, action, at);
  row_fields_apply(p, table, row_image, action, m, at);
  if (action == 'I') p.rows += 1;
  if (action == 'D' && !m.preserving()) {
    p.adjustment += 1;
    p.rows -= 1;
  }
  if (m.preserving()) trailing_empty_rows_drop(p, table);
  statement_of(block).affected_rows += 1;
  p.changed = true;
  return 0;
}

}  // namespace kestrune
