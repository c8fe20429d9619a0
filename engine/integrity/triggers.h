#pragma once
// Triggers: catalogued programs of 14 arguments that an SQL table runs before or after an
// INSERT, UPDATE or DELETE of a row. The table's trigger list (its six slots, one for each event
// and time, with the loaded programs and their SQL statements) is made at the first trigger of
// a transaction and shared by every descriptor of the file until the transaction ends. A
// trigger runs at a new execution level as the user who made it, with @HSTMT a statement of
// its own, and the caller's @ID, @RECORD, @FILENAME, @HSTMT, @CASCADE and file-access user come
// back however it ends. Triggers call one another at most `trigger_depth_limit` deep.

#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

namespace trigger_time {
inline constexpr int before = 0, after = 1;
}
namespace trigger_event {
inline constexpr int insert = 0, update = 1, remove = 2;
}

inline constexpr int trigger_depth_limit = 32;

/// The keys and records a trigger is given. `new_record` is the caller's: a BEFORE INSERT or
/// BEFORE UPDATE trigger may replace it.
struct TriggerRows {
  STR new_key;
  std::string& new_record;
  STR old_key;
  STR old_record;
  STR other_key;   // a further key that SQL row changes pass
  STR other_kind;  // the statement kind that goes with it: "INSERT", "UPDATE" or "DELETE"
};

/// Runs the file's trigger of `timing` and `event`. 0 when it ran and succeeded (or the table
/// has none there), 1 after a warning otherwise; the caller rolls the change back.
int trigger_run(FDESC& file, int timing, int event, const TriggerRows& rows);

/// The number of triggers running now (0 outside any).
int trigger_nesting();
/// The trigger lists on the active transaction's chain: one for each file whose triggers ran in it.
std::size_t trigger_lists_in_transaction();

/// Lets the program loader's release reach the trigger lists.
void plug_triggers();

}  // namespace kestrune
