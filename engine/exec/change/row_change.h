#pragma once
// SQL row changes: INSERT, UPDATE and DELETE turned into record changes of a table, each
// statement inside a transaction of its own, rows read and claimed under the isolation level in
// force, and new keys drawn from the dictionary's "&NEXT.AVAILABLE&" counter.
//
// What the statement compile leaves in the model for these calls:
// - INSERT: `block.target` is the target table; its `columns` are the target bindings in the
//   order of the values; the VALUES list starts at `block.value_column` and follows `arg_a`,
//   a value list `< a, b >` following `arg_b` from its first value.
// - UPDATE: each entry of `block.set_list` is the target column (a field column of the first
//   table) and its `right` is the value expression.
// - UPDATE and DELETE change the current row of `block.first_table()`: its `key` and `record`.
// The row loops of the executor call `sql_write_row`, `sql_update_current` and
// `sql_delete_current` for each row, between `sql_statement_begin` and `sql_statement_end`.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

struct FDESC;
struct sica_column;

/// How rows of a table are read for the statement, chosen by `sql_check_row_isolation`.
struct TableIsolation {
  bool update_intent = false;    // rows of the table will be changed
  bool isolation_locks = false;  // record locks are taken for the isolation level
  bool demote = false;           // the isolation lock of the last read is to be demoted
  bool lock_abort = false;       // the last isolation check met a lock conflict
  int latch_kind = 0;            // 0x10000 READ, 0x20000 SHARED, 0x40000 EXCL
};
/// The isolation state of `table` for its statement (made when first asked for).
TableIsolation& isolation_of(query_block& block, table_ref& table);

/// The isolation level in force: the active transaction's, else the process default.
int current_isolation();

/// Checks (and takes) the isolation lock of `key` in `file`: mode 1 read, 2 write, 0 by the
/// table's intent. 0, or -1 after the warning (a lock conflict that the row loops retry only
/// raises the lock-abort state). `state` may be null. While the check of a statement's `block`
/// runs, its print channel starts no new page, so that what a wait prints is not taken for the
/// report's first line.
int DMLCheckIsolation(TableIsolation* state, FDESC& file, STR key, int mode, bool wait,
                      const query_block* block = nullptr);

/// Chooses how the rows of `table` are read and locked for the statement. `changes` is set
/// for the tables the statement changes. 0, or the message number after its warning (950151
/// for a directory or B-tree file above level 1, 950601 for a change below level 2).
int sql_check_row_isolation(query_block& block, table_ref& table, bool changes);

/// Checks every part of a distributed file for the whole-file isolation of `mode`. 0 or -1.
int sql_isolation_check_parts(FDESC& file, int mode, bool wait);

/// Chooses the reading of every table of the statement before it runs (the table it changes
/// on the update path). 0, or the refusal's message number.
int sql_check_statement_locks(query_block& block);

/// The isolation check of the current row of each table read by a full scan. 0 or -1.
int sql_mark_scan_locks(query_block& block);

/// Demotes the isolation lock of the table's current row when the read asked for it.
int sql_demote_row_lock(query_block& block, table_ref& table);

/// Begins the statement's own transaction (at the level in force, at least 2). Returns 0; a
/// transaction that cannot begin is fatal 909060.
int sql_statement_begin(query_block& block);
/// Commits (or rolls back) the statement's own transaction when one is open: the result of the
/// commit or rollback, else 0.
int sql_statement_end(query_block& block, bool commit);

/// Whether a record with `key` exists (-2), or the key is free (0) after taking its isolation
/// lock; -1 after a warning (a lock refused, or a group that could not be read).
int sql_claim_new_key(query_block& block, table_ref& table, STR key);

/// Reads the row of `key` for SQL: lock mode 1 a plain read, 2 a read for update (the isolation
/// lock first). `status`: 0 found, 1 not found, 3 the isolation check failed.
std::string sql_read_row(query_block& block, table_ref& table, STR key, int& status, int lock_mode);

/// Ends the statement for a record of `table` that a read could not read (a read error, a
/// damaged group, a record the character set cannot map): such a record is not absent. With
/// the file layer's message when the read raised one since `said_before` (the `last_message`
/// before the read), else with 950164.
[[noreturn]] void sql_row_unreadable(const table_ref& table, STR key, int said_before);

/// Result of the record operations: 0 done, -1 failed; `code` -3 a constraint violation (already
/// reported), -7 a key too long.
int sql_update_row(query_block& block, table_ref& table, STR key, STR record, int& code);
/// `claimed_new`: `sql_claim_new_key` has just found the key free inside the transaction.
int sql_insert_row(query_block& block, table_ref& table, STR key, STR record, int& code,
                   bool claimed_new = false);
int sql_delete_row(query_block& block, table_ref& table, STR key, int& code);
/// Moves a row of an SQL table to a new key as one change, which the table's constraints and
/// actions see as an update: 0 done, -1 failed (`code` as above), 1 not done (an ordinary file or
/// a view: the caller deletes and inserts).
int sql_move_row(query_block& block, table_ref& table, STR old_key, STR new_key, STR record, int& code);

/// Whether `key` fits the file's limit on record ids; warning 950244 when it does not.
bool sql_key_fits(const FDESC& file, STR key);

/// The group of `key` in `file`, for group latches.
std::int64_t sql_key_group(FDESC& file, STR key);

/// A new integer key from the counter record of the table's dictionary; empty when
/// `fail_when_missing` and there is no counter record.
std::string next_available_key(query_block& block, table_ref& table, bool fail_when_missing);

/// The statement's SQUAWK option: each inserted, updated or deleted row is reported.
void sql_set_squawk(query_block& block, bool on);

/// A row named for messages: the record key, then for an association table a text mark and the
/// association key values (the last key column first) separated by text marks. `which` 'O' the
/// pending record's row, 'D' the first table's current row (its row number when the association
/// has no key), otherwise the new row.
std::string sql_row_key_text(query_block& block, const table_ref& table, char which);

/// Builds the new row of an INSERT: source 'E' the VALUES list, 'L' the output columns of the
/// source query, 'O' the fields of `row`. 0, or -1 after the warning.
int sql_row_build(query_block& block, char source, const std::string* row);
/// Inserts a row built from `source` (as `sql_row_build`). 0, or -1 after the warning.
int sql_write_row(query_block& block, char source, const std::string* row);
/// Applies the SET list to the current row of the first table and writes it. 0, or -1.
int sql_update_current(query_block& block);
/// Deletes the current row of the first table. 0, or -1.
int sql_delete_current(query_block& block);
/// Writes a changed row: a changed key claims the new key, deletes the old row and inserts the
/// new one. 0, or -1 after the warning.
int sql_write_changed_row(query_block& block, table_ref& table, STR old_key, STR new_key, STR new_record);
/// Deletes the row of `key`. 0, or -1 after the warning.
int sql_delete_by_key(query_block& block, table_ref& table, STR key);

/// A decimal value in internal form made external with the significant prefix of `conversion`
/// (element by element); an empty number becomes "0" first. False when the value is unchanged.
bool sql_value_to_external(STR conversion, const column_binding& column, std::string& value);
/// Field `field` (1 or more) of `record` replaced by `value` as REPLACE does it. A field past the
/// record's end, as the columns of a new row mostly are, is appended after the missing marks.
void sql_replace_field(std::string& record, int field, STR value);
/// A written value in the column's internal form: integers by "MD0", decimals by the conversion;
/// a lone null stays null; a value that does not convert is kept, unless written with an
/// exponent, which is read as a number first.
std::string sql_value_to_internal(STR value, STR conversion, char value_mode, ValueClass data_class);
/// A column's default, as the catalog gives it, in the form a record stores: a date (written
/// year-month-day, or as the system date is shown) or a time made internal, a number by the
/// column's conversion. A text that does not convert is kept.
std::string sql_default_stored_form(const sica_column& column, std::string value);
/// The values of the value list starting at `first`, joined by value marks; `status` the status
/// of the last conversion (0 when none ran).
std::string sql_value_list(query_block& block, const query_column& first, int& status);

}  // namespace kestrune
