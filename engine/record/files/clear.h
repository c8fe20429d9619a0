#pragma once
// CLEAR.FILE: emptying a file of every record, keeping the file itself, its identity (device and
// inode), its geometry and its settings.

#include <optional>
#include <string>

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

/// What a clearing keeps of an SQL table's catalog area, which lies in the file itself; the SQL
/// catalog layer plugs it in. Absent, a file that holds an area is not cleared.
class ClearedCatalog {
 public:
  virtual ~ClearedCatalog() = default;
  /// The table's stored area, to be written back once the file is empty. Nothing, after a
  /// warning, when the table may not be cleared: the user lacks the DELETE right, another table
  /// references it, or its area cannot be read.
  [[nodiscard]] virtual std::optional<std::string> keep(FDESC& file) = 0;
  /// Writes the kept area into the emptied file: false after a warning.
  [[nodiscard]] virtual bool put_back(FDESC& file, const std::string& area) = 0;
};
void set_cleared_catalog(ClearedCatalog* catalog);

/// Empties `file` under its exclusive-update file lock, held from first to last; `wait` keeps
/// trying for the lock (3 seconds apart, an hour in all) while another process holds it or a scan
/// runs over a dynamic file. A hashed, dynamic or B-tree file gets a fresh header of the same
/// shape and settings and empty groups (an empty root), in place; a directory file loses every
/// record file. An SQL table keeps its catalog area. A logged file is cleared only when the log
/// takes the clearing. Distributed files and views are refused, untouched.
[[nodiscard]] int DBclrfl(FDESC& file, bool wait);

}  // namespace kestrune
