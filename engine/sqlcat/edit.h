#pragma once
// Editing a decoded catalog area entry by entry, as the definition statements build it. No
// operation changes its argument: each returns the new area. None sets the checksum, which is
// set when the area is prepared for storing (`sica_seal`). Names match exactly, and the first
// matching entry is the one acted on.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "sqlcat/area.h"

namespace kestrune {

/// How an edit ended.
enum class SicaEditStatus {
  done = 0,
  refused = -1,  // a required argument is missing, the section is empty, or nothing matches
  failed = -2,   // the CHECK would not compile; the grantee has no privilege entry
};

/// The outcome of an edit: the new area when `status` is `done`.
struct SicaEdit {
  SicaEditStatus status = SicaEditStatus::refused;
  std::optional<SICA> area;
  bool ok() const { return status == SicaEditStatus::done; }
};

/// Adds a column at the end of the column section. A key part (flag `key_part`) takes the next
/// key position, a data column the next column number; the number given is written back into
/// `column`. Refused without a name.
SicaEdit DBadd_sica_column(const SICA& area, sica_column& column);
/// Replaces the column of that name, which must have the column number or the key position
/// given. The counts are not changed.
SicaEdit DBput_sica_column(const SICA& area, const sica_column& column);

/// Compiles a CHECK condition into `constraint.compiled`; the integrity checks run it as an
/// I-descriptor. `installed` takes the compiler from the home's bin, else "./cdict". `refused`
/// without a condition, `failed` when the compiler could not be run or left no code (warning
/// 20220 when it left no file).
SicaEditStatus DBcompile_sica_constraint(STR table_name, sica_constraint& constraint, bool installed);

/// Adds a CHECK constraint, compiling its condition first when it has no code.
SicaEdit DBadd_sica_constraint(const SICA& area, sica_constraint constraint);
/// Removes the CHECK constraint of that name; "UNNAMED*n" also names the n-th entry when that
/// one is unnamed.
SicaEdit DBdelete_sica_constraint(const SICA& area, STR name);

/// Adds a references or referenced-by entry; a referenced-by entry's actions set the action
/// bits of the event and action word.
SicaEdit DBadd_sica_refer(const SICA& area, const sica_refer& refer);
/// Removes the referential entry of that name and recomputes the action bits.
SicaEdit DBdelete_sica_refer(const SICA& area, STR name);
/// Sets the action bits of the event and action word from the referenced-by entries.
void sica_set_action_bits(SICA& area);
/// The entry of that name, or (no name) the n-th from 1.
std::optional<sica_refer> DBget_sica_refer(const SICA& area, std::optional<STR> name, int n);

/// With a column number, adds an unnamed UNIQUE entry for that column; with 0, adds `unique`.
SicaEdit DBadd_sica_uniquec(const SICA& area, const sica_uniquec* unique, int column);
SicaEdit DBdelete_sica_uniquec(const SICA& area, STR name);
/// By name, else by position n from 1, else the first whose column list holds the token `column`.
std::optional<sica_uniquec> DBget_sica_uniquec(const SICA& area, std::optional<STR> name, int n,
                                               std::optional<STR> column);

SicaEdit DBadd_sica_assoc(const SICA& area, const sica_assoc& association);
SicaEdit DBdelete_sica_assoc(const SICA& area, STR name);

/// Privilege entries of a grantee (a user number, or -1 for PUBLIC).
SicaEdit DBadd_sica_permission(const SICA& area, const sica_permission& permission, std::int32_t grantee);
SicaEdit DBput_sica_permission(const SICA& area, const sica_permission& permission, std::int32_t grantee);
SicaEdit DBdelete_sica_permission(const SICA& area, std::int32_t grantee);

/// Adds a trigger, enabled, first in its section, and adds its events to the event word.
SicaEdit DBadd_sica_trigger(const SICA& area, const sica_trigger& trigger);
/// Removes the trigger of that name, or every trigger when no name is given. The trigger
/// event bits are then those of the enabled triggers that remain.
SicaEdit DBdelete_sica_trigger(const SICA& area, std::optional<STR> name);
/// Disables or enables the trigger of that name, or every trigger, in place, and recomputes
/// the trigger event bits from the enabled triggers. `refused` when there are no triggers or
/// none has the name.
SicaEditStatus DBupdate_sica_trigger(SICA& area, std::optional<STR> name, bool disable);

}  // namespace kestrune
