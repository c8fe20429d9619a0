#pragma once
// The file layer's side of replication: the replication settings kept in a file's header, the
// capture of every write and delete of a replicated file into the replication ring, and the few
// file services that the replication processes and their administration tools use.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file/descriptor.h"
#include "file/open/open.h"

namespace kestrune {

/// The replication flags as the descriptor carries them (header word 552, shifted by 28).
namespace replication_flag {
inline constexpr std::uint32_t replicated = 0x10000000;  // header flag 1: changes go to the ring
inline constexpr std::uint32_t secure = 0x20000000;      // header flag 2: the file is read-only here
inline constexpr std::uint32_t flag4 = 0x40000000;       // header flag 4
}  // namespace replication_flag

/// What the file layer asks of the transaction in force, plugged in by the host. Absent: no
/// transaction, id 0.
class ReplicationTransaction {
 public:
  virtual ~ReplicationTransaction() = default;
  /// The top level's id, 0 outside a transaction.
  virtual std::uint32_t id() const = 0;
  /// True once the transaction's abort went to the ring: its undo is not replicated.
  virtual bool aborted() const = 0;
};
void set_replication_transaction(ReplicationTransaction* transaction);

/// Called by the file layer after a record of `file` was written (`record`) or deleted (null):
/// queues the change when the file is replicated and replication is on.
void replicate_change(const FDESC& file, std::string_view key, const std::string_view* record);

/// Opens `path` (taken under the home directory with `under_root`) into a descriptor of its own;
/// empty, with `status` set, when it cannot be opened.
OwnedFile ZDRopen(const std::string& path, bool under_root, int& status);

/// Reads a file's replication flags (1, 2, 4) and id: 0; -1 after warning 960901 for a missing
/// argument; 254 when it cannot be opened, 251 for a header revision below 267, 253 for a
/// directory file or a view.
int ZDRget_header_info(const char* path, std::int32_t* flags, std::int32_t* id);
/// Writes a file's replication flags and id and makes it read-only when flag 2 is set: 0; -1 after
/// warning 960901 for a missing path; -2 when it cannot be opened, -5 for a header revision below
/// 267, -3 for a directory file or a view, -4 when the header cannot be latched or written.
int ZDRset_header_info(const char* path, std::int32_t flags, std::int32_t id);

/// The value of `key` in the home's zedr.config: the first line that, after leading blanks and
/// tabs, begins with the key and holds an "=" gives the text after it (and its blanks and tabs) up
/// to the next blank or tab. 0 with the value, -1 when no line gives one.
int ZDRread_config(std::string_view key, std::string& value);

}  // namespace kestrune
