#pragma once
// The structure checker: reads a hashed, dynamic or B-tree file from its stored format alone and
// reports every broken rule: links and back links, items tiling their blocks, each block used
// once, the free chain, the part blocks of a part file, each record id in the group it hashes to,
// the file space of a dynamic file and its control block's linear-hashing invariant, and the
// records as they read. For a B-tree file: keys in order within their parents' bounds, the leaf
// chain, each page used once, and the free list (`free_buffers` counts its pages). For a file
// with secondary indexes: the indexes against the records.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

struct FileCheck {
  std::vector<std::string> errors;
  std::map<std::string, std::string> records;  // every record, as the format gives it
  std::int64_t free_buffers = 0;               // on the free chain
  std::int64_t unreachable = 0;                // blocks in no chain: space lost, not damage
  std::int64_t spare_blocks = 0;               // DATA.30 blocks beyond the modulus
  std::int64_t modulus = 0;                    // groups: a dynamic file's current modulus
  std::int64_t blocks_in_groups = 0;           // primary and overflow blocks of every group
  std::int64_t overflow_records = 0;           // records kept in overflow buffers
  bool ok() const { return errors.empty(); }
  std::string report() const;
};

/// Checks the file at `path` (a static hashed or B-tree file, or a dynamic file's directory).
FileCheck check_file(const std::string& path);
/// The indexes of the data file at `path` (already checked into `out`, whose records it reads):
/// each index file's structure, and for an index of a field, that each value's entry lists
/// exactly the ids of the records holding it, once per occurrence, in ascending order, and that
/// no other entry exists. `check_file` runs it for every file whose header names indexes.
void check_indexes(const std::string& path, FileCheck& out);
/// The B-tree checks of a whole file's bytes (keys compared byte by byte).
void check_btree(const std::vector<std::byte>& data, FileCheck& out);

}  // namespace kestrune::testing
