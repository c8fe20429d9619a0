#pragma once
// Foreign keys, checked from both ends. A references entry of the child table says that a child
// row's key value must name a parent row, which is then held with a shared lock until the change
// is written (`sql_check_foreign`). A referenced-by entry of the parent table says that no child
// row may still name a value that the parent row gives up (`sql_check_references`). The rows of
// the other table are reached by keyed reads and by a walk of its records, through handles that
// each open descriptor opens once on first need; no statement text is built from the values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/open/open.h"
#include "sqlcat/area.h"

namespace kestrune {

struct sql_state;
class RowFields;

/// One other table, open for the checks of this one.
struct ReferencedTable {
  OwnedFile file;
  std::string name;              // as the entry names it: "schema.table", or the bare table
  bool references_this = false;  // a child table (this table's referenced-by entry names it)
};

/// The other tables of one open descriptor, closed with it.
struct ReferencedTables {
  std::vector<ReferencedTable> tables;
  /// The table of that name and direction, or null.
  FDESC* find(STR name, bool references_this);
};

/// The name an entry gives the other table.
std::string referenced_name(const sica_refer& entry);

/// Opens a handle for every referential entry of the file's area. 0; 1 when a schema's table
/// cannot be found; 3 when a table cannot be opened or its catalog area read, after which no
/// handle stays, so that the next call opens them all again.
int ref_tables_open(FDESC& file);
/// The handle of the other table of `entry`, opening the handles when there are none; null
/// after warning `missing` (or the open failure's warning).
FDESC* referenced_table(FDESC& file, const sica_refer& entry, bool references_this);

/// What a read of a referenced row found.
enum class RowFound { present, absent, unreadable };
/// Reads row `key` of the parent with a shared lock (a plain read with `plain_read`), recorded
/// on the lock chain outside a transaction.
RowFound sql_lock_referenced(FDESC& parent, STR key, bool plain_read);

/// For a references entry of `file`: 0 when the parent row exists or nothing needs checking,
/// 1 otherwise or when the check cannot be made.
int sql_check_foreign(FDESC& file, STR key, const RowFields& record, bool plain_read, const sica_refer& entry,
                      char separator);

/// A change of a parent row: its key, its record before (read from the file when not given),
/// and for an update its key after (`new_key`, the same key when not given) and its record after.
struct ParentChange {
  STR key;
  std::optional<STR> old_record;
  std::optional<STR> new_key;
  std::optional<STR> new_record;
  bool remove = false;
};

/// For the referenced-by entries of `file`: 0 when no child row blocks the change, 1 at the
/// first entry whose children block it (violation 10 in `text` when given), and 1 when the old
/// record cannot be read. Entries whose change an action of the running kind takes care of are
/// skipped (@CASCADE "D" for deletes, otherwise updates).
int sql_check_references(FDESC& file, const ParentChange& change, int column, std::string* text);

/// Whether the listed columns of `entry` in this (parent) table change: every listed column is
/// examined; a key part counts when `key_parts_count`, else it never does.
bool referenced_columns_change(const sica_refer& entry, const sql_state& state, STR key, STR old_record,
                               std::optional<STR> new_key, std::optional<STR> new_record,
                               bool key_parts_count);

/// Whether the parent's other rows count for the rows of an association that a child names. A
/// UNIQUE constraint over an association's columns is kept per row, so two parent rows may hold
/// the same row of it. With `counted`, a row of the association that the changed parent row gives
/// up stays named while another parent row holds it, and that row is read with a shared lock
/// (a plain read with `plain_read`) so that it stays until the change is written.
struct OtherHolders {
  bool counted = false;
  bool plain_read = false;
};

/// The child rows that still name a value the parent row gives up, by entry `entry` of the
/// parent. Nothing after a warning when the child cannot be reached, and nothing when one of its
/// rows cannot be read, which may name the parent (nor when one of the parent's other rows
/// cannot be, with `others`). At most one key when `first_only`. `no_value` is set when a listed
/// column has no value left to match.
std::optional<std::vector<std::string>> referencing_rows(FDESC& parent, const sica_refer& entry,
                                                         const ParentChange& change, STR old_record,
                                                         bool first_only, bool* no_value = nullptr,
                                                         OtherHolders others = {});

/// The values one column of this table takes in a change: element lists of the old value and
/// of the new one (empty when none is given).
struct PairValues {
  std::vector<int> child_column;  // the child's token: {n} a data column, {0, k} a key part
  std::vector<int> parent_column;
  std::string old_value, new_value;
};
std::vector<PairValues> entry_pairs(const sica_refer& entry, char separator, STR key, STR old_record,
                                    std::optional<STR> new_key, std::optional<STR> new_record);

/// Whether the child rows of `entry` are matched value by value: the entry marks the
/// referencing column multivalued, or a listed column of the child is.
bool matched_by_element(const sica_refer& entry, const sql_state& child);

/// The value of a column token in a row.
STR token_value(const std::vector<int>& token, STR key, char separator, const RowFields& row);

}  // namespace kestrune
