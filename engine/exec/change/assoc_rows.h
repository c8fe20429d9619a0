#pragma once
// Changes to the rows of an association table (a table that stands for one association of a
// file: UNNEST ... ON, or an SQL association). The table's `association_positions` are the
// member fields, `association_key_positions` the fields of the association key, and its
// `value_position` the current row. An INSERT's new record holds the new row's values, one in
// each member field; @ASSOC_ROW (`stmt_block::assoc_row_marker`, when above 0) places it.

#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// The record being edited by a statement's association-row changes.
struct AssocPending {
  bool active = false;
  table_ref* table = nullptr;
  std::string key, record, original;
  int rows = 0;        // association rows of the record
  int adjustment = 0;  // rows removed before the current one
  bool changed = false;
  // An UPDATE of an ordered association moves rows as their ordering values change, so the
  // record's rows no longer follow the order the statement reads them in. One flag for each row
  // of the working record: '1' a row the statement has not reached yet, '0' one it has passed
  // or put in its new place. `rows_gone` counts passed rows that left the record.
  bool tracking = false;
  std::string unreached;
  int rows_gone = 0;
};

/// The number of association rows of `record`: the largest value count of the member fields.
int assoc_row_count(const table_ref& table, STR record);
/// Whether the association key field `field` holds numbers (an INTEGER, SMALLINT, DECIMAL,
/// NUMERIC or floating column), whose values compare by value; text keys compare as written.
bool assoc_key_field_is_number(const table_ref& table, int field);
/// Whether `a` and `b` are one value of the association key field `field`.
bool same_assoc_key_value(const table_ref& table, int field, STR a, STR b);
/// The association key of the row at `position`: the key fields' values joined by value marks,
/// the last first; the values of number fields normalised.
std::string assoc_row_key_value(const table_ref& table, STR record, int position);
/// Whether every member field is empty at `position`.
bool row_key_fields_empty(const table_ref& table, STR record, int position);
/// Whether the row image's association key is unique in `record` apart from `own_position`;
/// a duplicate warns 950175 when `record_key` is given.
bool assoc_key_unique_check(const table_ref& table, STR row_image, STR record, STR record_key,
                            int own_position);

/// Edits one row of the record of `key`: 'I' insert `row_image`, 'U' replace or move the current
/// row, 'D' delete it, 'P' only make the record pending. 0 done, 1 refused after a warning, -1
/// failed.
int sql_assoc_row_change(query_block& block, table_ref& table, STR key, STR record, STR row_image,
                         char action);
/// Writes the pending record when its key is not `key`. 0, or -1 (it stays pending).
int sql_assoc_row_flush(query_block& block, STR key);
/// Writes the pending record now, when it changed, and leaves none pending. 0, or -1 (it stays
/// pending).
int sql_assoc_rows_write(query_block& block);
/// Writes the pending record at the end of the statement. 0 or -1.
int sql_assoc_rows_finish(query_block& block);

}  // namespace kestrune
