#pragma once
// The secondary indexes of a data file: the index map ("INDEX.MAP" in the directory that header
// field 85 names), loaded when the file is opened, and the hook through which every record
// write and delete keeps the indexes in step. The stored bytes are in docs/file-formats.md.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;
struct AKDESC;

/// The data file's index flags (header field 4).
namespace index_flag {
inline constexpr std::uint32_t disabled = 1;     // writes do not update the indexes
inline constexpr std::uint32_t out_of_step = 2;  // the indexes may not match the data
}  // namespace index_flag

/// The collation bits of an index file (its header field 4).
namespace index_order {
inline constexpr std::uint32_t right = 0x4;
inline constexpr std::uint32_t unique = 0x10;
inline constexpr std::uint32_t numeric = 0x20;
inline constexpr std::uint32_t compound = 0x40;
}  // namespace index_order

/// The name of the map inside an index directory.
inline constexpr const char* index_map_name = "INDEX.MAP";

/// One record of an index map.
struct IndexMapRecord {
  std::string file_name;                      // at most 9 bytes
  std::string name;                           // the dictionary name
  char kinds[5] = {'D', 'S', 'Y', 'Y', ' '};  // type, multi, update, empty, spare
  std::string definition;
};

/// The bytes of a map holding `records`. A file name over 9 bytes, a name over 254 bytes or a
/// definition over 65534 bytes cannot be stored: nothing then.
std::optional<std::string> index_map_bytes(const std::vector<IndexMapRecord>& records);
/// The records of a map, read until a record's name head is short. A record cut short after
/// its head is damage: nothing then.
std::optional<std::vector<IndexMapRecord>> parse_index_map(STR bytes);

/// The index directory that header field 85 names, for the data file at `path`: one that
/// begins with "." lies beside the file (in a dynamic file's directory), whether `path` is
/// absolute or relative.
std::string resolve_index_directory(STR field, const std::string& path);

/// Opens the indexes that the map in `directory` lists, for the open data file `file`. A missing
/// map means no indexes. Returns 0, or the open status that refuses the file (after a warning),
/// with no index left open.
[[nodiscard]] int load_indexes(FDESC& file, const std::string& directory);
/// Closes the indexes of `file`.
void close_indexes(FDESC& file);

/// The upkeep of the indexes, which the record layer plugs in. Without it, a change of a file
/// that has indexes marks them out of step.
class IndexMaintenance {
 public:
  virtual ~IndexMaintenance() = default;
  /// Brings every index of `file` from `old` to `now` for the record `id` (no image: the record
  /// did not or does not exist). 0; -1 after a warning when an entry could not be changed; 2
  /// when an index latch could not be had without waiting.
  virtual int update(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old) = 0;
};
void set_index_maintenance(IndexMaintenance* maintenance);

/// True when a change of `file` must read the old record for its indexes.
bool indexes_enabled(const FDESC& file);

/// After a record of `file` was stored or removed: updates the indexes, or marks them out of
/// step when updating is disabled. The caller holds the record's group latch. Returns 0, or
/// the failure of the update.
int index_after_change(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old);

/// Marks the indexes of `file` out of step (bit 2 of header field 4).
void mark_indexes_out_of_step(FDESC& file);

}  // namespace kestrune
