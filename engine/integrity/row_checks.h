#pragma once
// The checks of one row of an SQL table before it is written: the shape of its key, the column
// constraints (single-valued, NOT NULL, NOT EMPTY, UNIQUE, ROWUNIQUE), the joint uniqueness of
// association keys, the CHECK conditions, the table UNIQUE constraints and the foreign keys, in
// that order, stopping at the first violation.
//
// A violation is described by a text: the code in decimal, a field mark, the column in decimal,
// and for codes 7 and 8 a field mark and a name. Column 0 stands for the key, -1 for several
// columns. A row that passes leaves "0" FM "0".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct sql_state;

/// The first field of a violation text.
enum class Violation : int {
  none = 0,
  single_valued = 1,
  not_null = 2,
  not_empty = 3,
  row_unique = 4,
  unique_column = 5,
  unique_table = 6,
  joint_row_unique = 7,
  check = 8,
  too_many_key_parts = 9,
  references = 10,
  invalid_referenced_value = 11,
  key_mark = 12,
};

/// The state the checks of `file` read: its SQL state, or for a table on which every user holds
/// every right the state kept apart for it (built on first need). Null for an ordinary file.
sql_state* checked_state(FDESC& file);

/// The byte that parts a multi-part key of the table (the text mark unless the area says).
char key_separator(const sql_state* state);

/// The fields of a record, split once.
class RowFields {
 public:
  explicit RowFields(STR record);
  /// Field `n` (from 1); empty when absent.
  STR field(int n) const;
  STR record() const { return record_; }

 private:
  STR record_;
  std::vector<STR> fields_;
};

/// Splits a value into its values and subvalues (value and subvalue marks alike); a value that
/// ends with a mark has a final empty element.
std::vector<STR> value_elements(STR value);
/// The blank-separated numbers of a column list, as written.
std::vector<int> column_list(STR list);
/// Whether a column list names data column `column`, the token 0 and the key position after it
/// skipped; `column` 0 (the key) is named by any key part.
bool list_names_column(STR list, int column);

/// Replaces `text` by the code, a field mark and the column, and a field mark and `name` when
/// one is given.
void sql_violation_add(std::string& text, Violation code, int column, std::optional<STR> name = std::nullopt);
/// Reduces a column list to the column a violation names: the one data column it lists (repeats
/// counting once), 0 for one key part, -1 otherwise; then as `sql_violation_add`.
void sql_parse_numlist(std::string& text, Violation code, STR list, std::optional<STR> name = std::nullopt);

/// Checks the row `key`, `record` of `file`. `column` -1 checks everything, 0 the key alone,
/// n the data column n and the table constraints whose column list names it. `text` null: a
/// plain check, whose reads of other files take locks; else it receives the violation text and
/// the reads take none. 0 when the row passes, 1 at the first violation.
int sql_check_row(FDESC& file, STR key, STR record, int column, std::string* text);

/// While a frame of referential actions is open, the foreign keys of the rows its actions
/// write are checked once all of them are written, as one statement's would be: a child row may
/// name a parent that another action of the same change is still to rewrite. The frame that
/// opens the list checks them before it commits: 0, or 1 after recording the violation.
class DeferredForeignKeys {
 public:
  DeferredForeignKeys();
  ~DeferredForeignKeys();
  DeferredForeignKeys(const DeferredForeignKeys&) = delete;
  DeferredForeignKeys& operator=(const DeferredForeignKeys&) = delete;
  /// Whether this object opened the list (it is the outermost).
  bool outermost() const { return outermost_; }
  [[nodiscard]] int check();

 private:
  bool outermost_;
};

/// What one look-up of a value in a UNIQUE index found.
enum class UniqueLookup { absent, own, other, unreadable };
/// Looks the index record of `value` up (under a transaction its own changes first): with
/// `plain_read` a plain read, else with an update lock on the entry, recorded on the lock chain
/// outside a transaction. `own` when the record holds exactly `key`.
UniqueLookup sql_read_locked(FDESC& index, STR key, STR value, bool plain_read);

/// 1 when the value of `column` (or, with `column` -1, of the index `index_name`) is held by
/// another row or cannot be checked (after a warning), 0 otherwise.
int sql_check_unique(FDESC& file, STR key, const RowFields& record, int column, bool plain_read,
                     STR index_name);

/// 1 when field `field_no` of `data` holds two equal values or subvalues (two empty ones
/// included); numbers compare by value when `numeric`.
int rowunique_check(STR data, int field_no, bool numeric);
/// 1 when two value positions of the association key `columns` hold equal tuples.
int joint_rowunique_check(const RowFields& record, const std::vector<std::int16_t>& columns,
                          const std::vector<std::uint32_t>& data_flags);

/// For a referenced-by entry whose columns are numbers: -1 when every value listed is a number,
/// else the column at fault (0 for a key part or a column the table lacks).
int sql_check_ref_value(const sql_state& state, STR key, const RowFields& record, STR columns,
                        char separator);

/// Shows a violation text as a warning naming the table, the constraint and the column.
void sql_violation_warning(STR text, FDESC& file);

/// The last violation found by a plain check of this process, for the SQL row changes to show,
/// with the table that found it.
const std::string& last_violation();
void set_last_violation(std::string text, FDESC& file);
/// Shows the last violation as `sql_violation_warning` does, naming the table that found it.
void sql_last_violation_warning();

}  // namespace kestrune
