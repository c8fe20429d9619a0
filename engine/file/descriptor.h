#pragma once
// The open-file descriptor: what the file layer knows about one open file, filled by `DBopen`
// from the file's header and emptied by `DBclose`.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/str.h"
#include "file/header.h"
#include "lock/lock_file.h"
#include "os/shared/shared.h"
#include "platform/session/managed_file.h"

namespace kestrune {

struct nls_map;

inline bool is_static_hashed(int type) { return type >= DBTYPE::first_hashed && type <= DBTYPE::last_hashed; }
inline bool is_directory_type(int type) { return type == DBTYPE::DIR1 || type == DBTYPE::DIR; }
inline bool is_grouped_type(int type) { return is_static_hashed(type) || type == DBTYPE::DYNAMIC; }

/// One OS file of an open file: a managed handle (see "platform/session/managed_file.h"), kept at a fixed
/// address so that the descriptor holding it can move. The descriptor may be closed by the
/// sweep while the file is open; `check` opens it again before use.
class FileHandle {
 public:
  FileHandle();
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept = default;
  FileHandle& operator=(FileHandle&& other) noexcept;

  /// Opens `path` for reading and writing where the OS allows it, else for reading (only for
  /// reading when not `try_write`). With `closable` the sweep may close it between uses.
  /// Returns the OS error, or 0.
  [[nodiscard]] int open(const std::string& path, bool try_write, bool closable);
  void close();
  /// Makes sure the descriptor is open: 0, or non-zero when the file cannot be opened again or
  /// is no longer the file that was opened.
  [[nodiscard]] int check();

  const std::string& path() const;
  /// The OS descriptor; valid after a successful `check`.
  int fd() const;
  /// The managed file's id in this process.
  int id() const;
  bool is_open() const;
  bool writable() const;
  /// Clears the writable bit, as a read-only marker in the header does.
  void make_read_only();
  /// Sets the writable bit again, for a descriptor that the OS opened for reading and writing.
  void make_writable();
  /// Sets the access of a file that has no descriptor of its own (a directory file).
  void set_access(bool writable);
  void set_path(std::string path);
  /// The header's identity stamp, checked when the file is opened again.
  void set_identity_stamp(std::uint32_t stamp);

  /// Copies the bytes at `offset` from a read-only shared mapping of the file, once the file
  /// has been read often enough through this handle to be worth mapping, and when they lie
  /// within its length as last seen (seen again after any truncation in the installation).
  /// False: the caller reads them itself.
  [[nodiscard]] bool read_mapped(std::int64_t offset, std::span<std::byte> out);
  /// The `size` bytes at `offset` in place in the mapping, under the same conditions as
  /// `read_mapped`; nullptr when the caller must read them. They stay readable for as long as
  /// the handle is pinned, even when the file is mapped again meanwhile.
  [[nodiscard]] const std::byte* mapped_at(std::int64_t offset, std::size_t size);
  /// While pinned, a mapping that is replaced or dropped is kept until the last `unpin`.
  void pin() { ++pins_; }
  void unpin();

 private:
  void drop_mapping();

  void take_parked_state();

  std::unique_ptr<MFILE> file_;
  bool registered_ = false;
  os::Mapping map_;
  std::uint64_t device_ = 0, inode_ = 0;  // the file open; 0 when not known
  std::int64_t length_ = 0;               // bytes of the file known to lie under the mapping
  std::uint64_t truncations_ = 0;         // the installation's truncation count when it was known
  int reads_ = 0;                         // blocks read before the file was mapped
  int pins_ = 0;
  std::vector<os::Mapping> retired_;  // replaced while pinned
};

/// Counts a truncation of any file of the installation, so that mapped readers look at their
/// file's length again.
void note_truncation();

/// Drops what closed handles left for the next handle of their file (mappings and read counts),
/// so that the next open reads its file as a first one does: for tests that count the file calls
/// of one operation.
void forget_closed_handles();

/// The statistics counters of one open: the layout of header field 29.
using FileStatistics = std::array<std::uint32_t, 18>;

/// Descriptor flag bits.
namespace descriptor_flag {
inline constexpr std::uint32_t read_cache = 0x400000;     // reads are kept in the read cache
inline constexpr std::uint32_t cache_only_kv = 0x800000;  // only records beginning K or V
}  // namespace descriptor_flag

/// Bits of a file's SQL flags (header field 82).
namespace sql_flag {
inline constexpr std::uint32_t changed = 0x8;  // set by the first change of a group since it was marked
}  // namespace sql_flag

/// Statistics counter numbers.
namespace file_counter {
inline constexpr int reads = 0, writes = 2, writes_keeping_lock = 3, overflow_reads = 4;
inline constexpr int large_writes = 5, overflow_blocks_walked = 6, compactions = 7;
inline constexpr int own_lock_writes = 8, lock_waits = 9, deletes = 12, opens = 17;
}  // namespace file_counter

struct FDESC;
struct AKDESC;
struct sql_state;
struct ReferencedTables;
struct TriggerList;

/// A part of an open distributed file: its number, name and path as the part list gives them,
/// and its own open descriptor.
struct DistributedPart {
  std::int32_t number = 0;
  std::string name;
  std::unique_ptr<FDESC> file;
  std::string listed_path;  // the part's path as the part list gives it
};

/// An open file. The caller owns the descriptor; `DBopen` fills it and `DBclose` releases what it
/// holds. Fields not filled for a file's type stay at their zero values.
class XmlDataReader;

struct FDESC {
  FileHandle handle;                        // the file itself (DATA.30 for a dynamic file)
  std::unique_ptr<FileHandle> over_handle;  // OVER.30 of a dynamic file
  std::int32_t part_no = 0;                 // the part number of a part of a distributed file
  std::int64_t part_info = 0;               // header field 17
  std::string part_alg_text;                // a part's algorithm text, from its part record
  std::string part_alg;                     // the @PART.ALGORITHM record that routes record ids
  std::vector<DistributedPart> parts;       // a distributed file's parts, in its list's order
  bool parts_loaded = false;                // `parts` was built when the file was opened
  std::byte* t30 = nullptr;                 // the shared control block of a dynamic file
  std::uint32_t magic = 0;                  // header word 0
  std::int64_t modulus = 0;                 // header field 1
  std::int32_t separation = 0;              // header field 2
  std::int32_t type = 0;                    // DBTYPE
  std::int32_t item_hdr = 0;                // item header size: 24 in the wide layout, else 12
  std::int32_t group_size = 0;              // separation x 512
  std::int64_t free_head = 0;               // header field 5 as read at open
  std::int64_t cur_block = 0;               // the block last read or written
  std::int64_t first_group = 0;             // the address of group 0
  std::vector<std::byte> buffer;            // the descriptor's own block buffer
  bool in_use = false;
  bool remote = false;             // a file of another host: its calls go to its remote-file service
  int net_entry = 0;               // the remote file entry that holds the server's file id
  int net_over_entry = 0;          // a remote dynamic file's entry of its OVER.30
  std::vector<std::byte> own_t30;  // a remote dynamic file's own control block (`t30` points here)
  bool work_file = false;          // a private work file of this process: no transaction takes its changes
  std::int16_t open_count = 0;
  std::int16_t max_key = 0;  // the longest record id accepted
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  LockFile lock;                              // what the lock manager keeps of this open file
  std::uint32_t hdr_flags = 0;                // header field 4
  std::int32_t bt_value1 = 0, bt_value2 = 0;  // header fields 90 and 91 of a B-tree file
  std::int32_t log_id = 0;                    // header field 60
  std::unique_ptr<FileStatistics> stats;      // kept while the header's statistics switch is on
  std::int64_t file_size = 0;                 // size when opened (DATA.30 for a dynamic file)
  std::int64_t over_size = 0;                 // size of OVER.30 when opened
  std::uint32_t sql_stamp = 0, sql_time = 0;  // header fields 80 and 81
  std::int64_t sql_value = 0;                 // header field 83
  std::uint32_t sql_flags = 0;                // header field 82
  std::string part_name;                      // the name the file was opened by
  std::string opened_path;                    // the path `DBopen` was given, without a trailing "/"
  int open_flags = 0;                         // the flags it was given
  std::int32_t read_mode = 0;                 // latch request kind of the query layer's reads
  std::int32_t nls_map_id = 0;                // header field 65
  std::string nls_map_name;                   // header field 66
  const nls_map* rec_map = nullptr;           // maps records from the file's character set
  const nls_map* key_map = nullptr;           // maps record ids (and written records) into it
  std::int32_t locale_on = 0;                 // a B-tree file collates by `locale_name`
  std::string locale_name;                    // header field 49
  std::uint32_t flags = 0;                    // bits 28 to 30: header field 92
  std::int32_t hdr93 = 0;                     // header field 93
  HeaderLayout layout = HeaderLayout::long32;
  std::int64_t last_hash = 0;     // the last hash computed for this file
  std::int32_t revision = 0;      // the low half of header word 0
  std::unique_ptr<FDESC> linked;  // the file a resize moved this one's groups to
  std::int16_t cache_limit = 0;   // bytes the read cache may hold
  std::int16_t cache_used = 0;    // bytes it holds, each record counting 20 more
  std::unordered_map<std::string, std::string> read_cache;
  std::string index_directory;                   // header field 85 as resolved at open
  std::vector<std::unique_ptr<AKDESC>> indexes;  // the file's secondary indexes, map order
  // An SQL table's state as the SQL catalog layer made it at open: the user's rights and the
  // column flags (`sql`), or, for a table on which every user holds every right, the state
  // that no check sees (`sql_unrestricted`); and the area's event and action word.
  std::shared_ptr<sql_state> sql;
  std::shared_ptr<sql_state> sql_unrestricted;
  std::uint32_t sql_rights = 0;  // the user's rights on the table as the state holds them
  std::uint32_t sql_events = 0;
  // The other tables that the table's foreign keys name or that name it, opened by the
  // constraint checks on first need and closed with this file.
  std::shared_ptr<ReferencedTables> sql_refs;
  // The table's triggers with their loaded programs, made at the first trigger that a change
  // through this descriptor runs, shared with every descriptor of the file in the transaction,
  // and kept while the file stays open.
  std::shared_ptr<TriggerList> sql_triggers;
  std::shared_ptr<XmlDataReader> xml_data;  // the reader of an XMLDATA file

  FDESC() = default;
  FDESC(const FDESC&) = delete;
  FDESC& operator=(const FDESC&) = delete;
  FDESC(FDESC&&) = default;
  FDESC& operator=(FDESC&&) = default;

  bool writable() const { return handle.writable(); }
  bool wide() const { return layout == HeaderLayout::wide64; }
  const std::string& path() const { return handle.path(); }
};

/// One secondary index of an open data file, as its index map describes it (see
/// "file/open/index_map.h"); the index itself is a B-tree file.
struct AKDESC {
  std::unique_ptr<FDESC> file;  // the index file, open while the data file is
  std::string definition;       // the field number as text, or a dictionary record
  char type = 'D';              // 'I' I-descriptor, 'C' correlative, other: a plain field
  char multi = 'S';             // 'M' multi-valued
  char update = 'Y';            // 'N' not maintained by writes
  char empty = 'Y';             // 'N' empty values are not indexed
  char spare = ' ';
  std::string file_name;  // inside the index directory, at most 9 bytes
  std::string name;       // the index's dictionary name
};

/// Raises statistics counter `k` of the file, when it keeps statistics, and of the installation.
void count_file_activity(FDESC& file, int k);

}  // namespace kestrune
