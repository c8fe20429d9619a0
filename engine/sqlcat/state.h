#pragma once
// The SQL state of an open SQL table: its decoded catalog area, what the current user may do
// with the table, and the per-column flags that the row checks read at every change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "sqlcat/area.h"

namespace kestrune {

struct FDESC;
struct AKDESC;
struct Program;
using ProgramRef = std::shared_ptr<const Program>;

/// Loads the compiled code of a CHECK condition into a program; the interpreter plugs it in.
/// Absent, or nothing returned: the CHECK has no program, and the row checks say so.
using CheckProgramLoader = ProgramRef (*)(STR code);
void set_check_program_loader(CheckProgramLoader loader);

/// Bits of `sql_state::rights`.
namespace sql_right {
inline constexpr std::uint32_t change = 0x1;  // insert and update both held
inline constexpr std::uint32_t select = 0x2;
inline constexpr std::uint32_t delete_ = 0x4;
inline constexpr std::uint32_t insert = 0x8;
inline constexpr std::uint32_t update = 0x10;
inline constexpr std::uint32_t update_columns = 0x20;  // an UPDATE column list is present
inline constexpr std::uint32_t all = 0x1F;
}  // namespace sql_right

/// Bits of a column's flag word in the state.
namespace sql_column_flag {
inline constexpr std::uint32_t single_valued = 0x1, not_null = 0x2, not_empty = 0x4, unique = 0x8;
inline constexpr std::uint32_t row_unique = 0x10, number = 0x100;
}  // namespace sql_column_flag

/// An association with members of role "2": the data column numbers of those members.
struct AssocKeyGroup {
  std::string name;
  std::vector<std::int16_t> columns;
};

/// Who is asking: the file-access id and the operating-system user of the process.
struct SqlUser {
  std::int32_t auth_id = 0;
  std::string login;  // empty: unknown, so never a DBA
};
/// The user of this process.
SqlUser current_sql_user();

/// The SQL state of one open descriptor of an SQL table.
struct sql_state {
  SICA area;
  std::int32_t stored_length = 0;
  sica_permission privileges;  // merged: PUBLIC's and the user's
  bool dba = false;
  std::uint32_t rights = 0;                      // `sql_right`
  bool checks_off = false;                       // every check but the key-delimiter test is off
  bool built = false;                            // the arrays below are filled
  std::vector<std::uint32_t> data_column_flags;  // by column number - 1
  std::vector<std::uint32_t> key_column_flags;   // by key position - 1
  std::vector<sica_constraint> checks;
  std::vector<ProgramRef> check_programs;  // one per CHECK, in section order; null when not loaded
  // Holding a program pins it: the program cache never unloads it while the file is open.
  std::vector<sica_uniquec> uniques;
  std::vector<sica_column> unique_data_columns;  // UNIQUE columns that are not key parts
  std::vector<sica_column> data_columns;         // the columns that are not key parts, area order
  std::vector<sica_refer> refers;
  std::vector<const AKDESC*> multipart_indexes;  // hung here by the query front end
  std::vector<AssocKeyGroup> assoc_key_groups;
  // What the state was made from, so that an open of the same descriptor again can keep it: the
  // area's bytes as the file stores them, whether the revisions were converted, what the decode
  // said of the area's revision, and the user the rights are for.
  std::string stored;
  // The count of the file's blocks (`file_blocks_change_count`) when those bytes were last read
  // from it: while it stands, the file still stores them.
  std::optional<std::uint64_t> stored_count;
  bool converted = false;
  std::uint32_t revision = 0;
  bool from_revision0 = false;
  SqlUser user;

  sql_state() = default;
  sql_state(const sql_state&) = delete;
  sql_state& operator=(const sql_state&) = delete;
};

/// Bits of the `mode` of `sica_open`.
namespace sica_open_mode {
inline constexpr int quiet = 0x2;       // the caller opens the file anyway: no refusal message
inline constexpr int keep_state = 0x8;  // keep the state even without any right
}  // namespace sica_open_mode

/// What `sica_open` made.
struct SicaOpenResult {
  std::unique_ptr<sql_state> state;  // null: no state
  bool unrestricted = false;         // the owner is -99: every user holds every privilege
};

/// Reads and decodes the file's area and works out the user's rights. No state when the area
/// is missing, unreadable, or has a wrong checksum, or when the user holds no right (warning
/// 36010 when `mode` is 0) unless `keep_state`. The users table itself refuses a user without
/// rights even with `keep_state`.
SicaOpenResult sica_open(FDESC& file, int mode, const SqlUser& user);

/// The merged privilege record of `user`: PUBLIC's entry with the user's own added to it.
/// Nothing when the area's checksum is wrong.
std::optional<sica_permission> sica_load_perms(const SICA& area, const SqlUser& user);

/// What `DBget_sica_permission` found.
enum class PermissionStatus { found, no_entries, no_grantee, bad_grantee };
/// The privilege entry of `grantee` (a user number, or -1 for PUBLIC).
PermissionStatus DBget_sica_permission(const SICA& area, std::int32_t grantee, sica_permission& out);

/// True when `login` has a record in the open users table whose first three bytes are "YES".
bool user_in_ze_users(FDESC& users, STR login);

/// Fills the column flags, the CHECK programs, the UNIQUE and referential entries and the
/// association-key groups from the state's area.
void sica_state_build(sql_state& state);

/// Opens the SQL state of an SQL table as the file layer opens it: with `open_flag::sql_optional`
/// no refusal is shown, with `open_flag::sql_keep_state` a state without rights is kept. A
/// descriptor opened without write access admits no insert, update or delete through SQL. A
/// descriptor opened again (one a transaction kept open between two opens) keeps the state it
/// holds when the area's stored bytes, the user and the rights it gives are still those it was
/// made with and its checks are on; otherwise the state is made again. The area is read again for
/// that only when the count of the file's blocks has moved since its bytes were last read: not
/// for the records this process's transaction writes. Plugged into the file layer at start-up.
bool sql_table_open_state(FDESC& file, int flags);

/// Switches off the checks of the file's SQL state, when it has one.
void sql_state_flag_set(sql_state* state);

/// The rights word of a file's SQL state: `sql_right::all` for a file without one (an ordinary
/// file, or a table whose owner is -99).
std::uint32_t sql_rights(const sql_state* state);
/// Whether the user may read the rows of the file whose SQL state this is: the one test of the
/// SELECT right, wherever a table is read.
bool sql_may_select(const sql_state* state);

}  // namespace kestrune
