#pragma once
// Distributed files: a distributed file holds no records, only the list of its parts; each part
// is an ordinary file that keeps a part record saying which part it is and how record ids are
// routed to parts. The stored bytes are in docs/file-formats.md.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/open/open.h"

namespace kestrune {

/// The mark at the start of a part list and of a part record; the older mark is still read.
inline constexpr std::uint32_t part_magic = part_list_mark;
inline constexpr std::uint32_t part_magic_old = 0xACEDF000;

/// One element of a part list in memory. The first element's `count` is the number of parts; an
/// empty list is one element that is not in use.
struct PartListEntry {
  std::int32_t count = 0;
  bool in_use = false;
  std::int32_t number = 0;
  std::string name;  // as the account's VOC names the part
  std::string path;  // the part file's path
};
using PartList = std::vector<PartListEntry>;

/// `DBget_part_list`: the distributed file's part list; nothing after a message (a damaged or
/// unreadable list, or a file that cannot be opened again).
std::optional<PartList> DBget_part_list(FDESC& file);
/// What a change of a part list or a part record did; the numbers are those callers see.
enum class [[nodiscard]] PartChange{
    done = 0,
    failed = 1,     // a block or the header could not be read or written, after a message
    unusable = -1,  // the file cannot be opened again, or (to stop being a part) is no part
};

/// `DBput_part_list`: writes the elements in use: `done`; `failed` when a write failed;
/// `unusable` when the file cannot be opened again.
PartChange DBput_part_list(FDESC& file, const PartList& list);

/// `DBwrite_part`: stores `record` as the part record of `part`, in a new chain of part blocks
/// named by header field 17: `done`, `failed`, or `unusable` when the file cannot be opened again.
PartChange DBwrite_part(FDESC& part, STR record);
/// `DBread_part`: the part record from the chain at the descriptor's part-record start; nothing
/// when there is none or it cannot be read.
std::optional<std::string> DBread_part(FDESC& part);
/// `DBget_part_info`: reads and checks the part record, keeps its algorithm text and part number
/// in the descriptor and gives a copy of its @PART.ALGORITHM record. 0, or -1 (after a message,
/// except for a file that is no part).
int DBget_part_info(FDESC& part, std::string& algorithm);
/// `DBadd_part`: makes `part` part `number` of the distributed file whose dictionary is
/// `dictionary`, from its @PART.ALGORITHM record: `done`; `failed` when the record is missing
/// (message 1503) or cannot be written; `unusable` when a file cannot be opened again.
PartChange DBadd_part(FDESC& dictionary, FDESC& part, std::int32_t number);
/// `DBdel_part`: the file is no longer a part: its part blocks go back to its free chain: `done`;
/// `failed` on a failure to read or write; `unusable` when it has no part record or cannot be
/// opened again.
PartChange DBdel_part(FDESC& part);

/// Evaluates a partitioning algorithm (a compiled I-descriptor) for a record id: `DFeval`.
class PartAlgorithm {
 public:
  virtual ~PartAlgorithm() = default;
  /// The result, or nothing when the algorithm cannot be evaluated.
  virtual std::optional<std::string> evaluate(STR algorithm, STR id) = 0;
};
/// The evaluator in force. Absent: no algorithm gives a result, so no id is routed.
void set_part_algorithm(PartAlgorithm* algorithm);

/// Where a record id of a distributed file lives.
struct PartRoute {
  enum Status { found, not_integer, no_part, unusable };
  Status status = found;
  FDESC* part = nullptr;  // the part; the file itself when it is not distributed
};
/// Routes `id` with `@DF.IOTYPE` set to `io_type` (0 read, 1 write, 2 delete).
PartRoute route_key(FDESC& file, STR id, int io_type);

/// `DBpart_for_key`: the part that holds `id` (the file itself when it is not distributed).
PartRoute DBpart_for_key(FDESC& file, STR id);
/// `DBpart_check_key`: 0 when `id` belongs to this part; 37 when it belongs to another; 21 when
/// the algorithm gives no integer; -1 when the file cannot be opened again.
int DBpart_check_key(FDESC& part, STR id, int io_type = 0);

/// What the file layer's open loads for distributed files and their parts.
class DistributedPartLoader final : public PartLoader {
 public:
  int load_part(FDESC& file) override;
  int load_parts(FDESC& file) override;
  int check_key(FDESC& part, STR id, int io_type) override { return DBpart_check_key(part, id, io_type); }
};

}  // namespace kestrune
