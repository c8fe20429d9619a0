#pragma once
// The order of the integrity work at every change of a row of an SQL table, and the frame that
// makes it one unit. A plain change is checked (the row, then the children that name what it
// gives up) and left to the file layer to write. A change that referential actions follow runs
// in a frame: @CASCADE says which kind of action runs ("U" or "D"), a sub-transaction holds the
// row and every child row the actions change, and any failure rolls the whole of it back to the
// transaction level the frame began at. Frames nest when a child's change has actions of its own.
//
// The entries return -1 when they have nothing to do (the caller goes on with its plain path),
// 0 when the change is done, and non-zero after a refusal or a rollback. `status` is -3 for a
// constraint violation and -4 for any other failure.
//
// A change of a table with triggers for its event runs in a frame of its own (`trigger_frame`):
// the BEFORE trigger (which may replace the new row), the checks and the change (with its
// actions in a frame inside), and the AFTER trigger, all in one sub-transaction.

#include "base/str.h"

namespace kestrune {

struct FDESC;
class WriteRules;

/// The first character of @CASCADE, a blank when it is empty.
char cascade_char();
void set_cascade(char c);

/// The write of an existing row whose referenced columns change under ON UPDATE actions.
int trigger_write(FDESC& file, STR key, STR old_record, STR new_record, int write_flags, int& status);
/// The delete of an existing row that ON DELETE actions follow.
int trigger_delete(FDESC& file, STR key, STR old_record, int write_flags, int& status);
/// A row moves to a new key as one change: the old row goes and the new one comes inside one
/// sub-transaction, checked as an update, with the ON UPDATE actions of the key's children.
int integrity_change_key(FDESC& file, STR old_key, STR new_key, STR new_record, int write_flags, int& status);

/// The constraints as the file layer reaches them.
WriteRules& integrity_rules();
/// Plugs them in (host start-up), with the loader of CHECK programs and the transaction's view
/// of UNIQUE columns; and takes them out.
void plug_integrity();
void unplug_integrity();

}  // namespace kestrune
