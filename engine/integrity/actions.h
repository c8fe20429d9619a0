#pragma once
// Referential actions: when a parent row changes or goes, the child rows that name what it gave
// up are deleted (ON DELETE CASCADE) or rewritten: to the parent's new value (ON UPDATE CASCADE),
// to the null value (SET NULL) or to the column's default (SET DEFAULT). Each child row changes
// by an ordinary write or delete of the child table, so it meets the child's own constraints and
// runs the child's own actions; the caller's sub-transaction holds them all.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct sica_refer;
struct ParentChange;

/// How `sql_ref_actions` changes the child rows.
enum class ActionMode : int {
  remove = 0,       // ON DELETE CASCADE
  on_update = 1,    // any ON UPDATE action
  delete_sets = 2,  // ON DELETE SET NULL or SET DEFAULT
};

/// Runs the action of the referenced-by entry `entry` of `parent` on the child rows. Nothing
/// when every child row was changed; otherwise the statement that the action stands for, as
/// the failure message shows it (empty when the child cannot be reached).
std::optional<std::string> sql_ref_actions(FDESC& parent, const ParentChange& change, STR old_record,
                                           const sica_refer& entry, ActionMode mode);

/// The statement an action stands for, with every name in double quotes and every text value
/// in single quotes, quotes inside them doubled: for messages only, never run.
std::string action_statement(FDESC& parent, const ParentChange& change, STR old_record,
                             const sica_refer& entry, ActionMode mode);

}  // namespace kestrune
