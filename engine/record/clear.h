#pragma once
// CLEAR.FILE: emptying a file of every record, keeping the file itself, its identity (device and
// inode), its geometry and its settings.

namespace kestrune {

struct FDESC;

/// Results of `DBclrfl`.
namespace clear_result {
inline constexpr int cleared = 0;
inline constexpr int failed = -1;        // after a warning; a file refused at the start is untouched
inline constexpr int records_left = -2;  // some records of a directory file could not be removed
inline constexpr int not_locked = -3;    // the file lock could not be had
inline constexpr int index_failed = -4;  // one of the file's index files could not be cleared
inline constexpr int log_refused = 5;    // the clearing could not be logged; nothing was changed
}  // namespace clear_result

/// Empties `file` under its exclusive-update file lock, held from first to last; `wait` keeps
/// trying for the lock (3 seconds apart, an hour in all) while another process holds it or a scan
/// runs over a dynamic file. A hashed, dynamic or B-tree file gets a fresh header of the same
/// shape and settings and empty groups (an empty root), in place; a directory file loses every
/// record file. Distributed files and views are refused, untouched.
[[nodiscard]] int DBclrfl(FDESC& file, bool wait);

}  // namespace kestrune
