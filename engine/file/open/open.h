#pragma once
// Opening and closing files.

#include <memory>
#include <string>
#include <vector>

#include "file/descriptor.h"

namespace kestrune {

/// Why an open failed (the status of `DBopen` when its result is 0).
namespace open_status {
inline constexpr int no_path = -2;          // empty path, or the path does not exist
inline constexpr int marker_unusable = -3;  // ".Type1" or ".Type30" cannot be tested
inline constexpr int cannot_open = -4;
inline constexpr int header_unreadable = -5;
inline constexpr int header_latch = -6;
inline constexpr int bad_header = -7;
inline constexpr int parts_unusable = -8;
inline constexpr int table_full = -9;
inline constexpr int restricted = -10;
inline constexpr int view = -11;
inline constexpr int sql_restricted = -12;
inline constexpr int indexes_unusable = -13;
inline constexpr int not_dynamic = -15;
inline constexpr int geometry = -16;
inline constexpr int unrepaired = -17;  // a logged file that the last start could not repair
}  // namespace open_status

/// Open flags.
namespace open_flag {
inline constexpr int closable = 0x01;
inline constexpr int sql_optional = 0x02;
inline constexpr int sql_keep_state = 0x08;  // an SQL table keeps its state when the user holds no right
inline constexpr int view = 0x04;
inline constexpr int restricted_ok = 0x10;
inline constexpr int sql_restricted_ok = 0x20;
inline constexpr int no_indexes = 0x40;
}  // namespace open_flag

/// What the file organisations load as a distributed file or a part of one is opened. Without a
/// loader a part opens without its partitioning algorithm and a distributed file without its
/// parts, so that neither can route a record id.
class PartLoader {
 public:
  virtual ~PartLoader() = default;
  /// A part file (header field 17 not 0): reads its part record into the descriptor. 0, or the
  /// open status that refuses the file (after its message).
  virtual int load_part(FDESC& file) = 0;
  /// A distributed file: reads its part list and opens its parts. 0; the open status that
  /// refuses the file (after its message); or 1 when the file has no parts, which fails the open
  /// with the status it had.
  virtual int load_parts(FDESC& file) = 0;
  /// A part file (`part_no` not 0) written on its own: 0 when its algorithm, run with
  /// `@DF.IOTYPE` set to `io_type`, gives `id` to this part; 37 when it gives another part; 21
  /// when it gives no integer; -1 when the file cannot be opened again.
  virtual int check_key(FDESC& part, STR id, int io_type) = 0;
};
void set_part_loader(PartLoader* loader);
/// The loader in place, or null (distributed files then open without their parts).
PartLoader* loaded_part_loader();

/// What the SQL catalog layer does as an SQL table (a file whose header records a catalog area)
/// is opened: reads the area and the user's rights into the descriptor. Absent: such a file
/// opens only with `open_flag::sql_optional`, without its state.
class SqlTableOpener {
 public:
  virtual ~SqlTableOpener() = default;
  /// False when no state was made; the open then fails unless `flags` has `sql_optional`. A
  /// descriptor opened again may still hold the state of its last open: the opener keeps it or
  /// replaces it, and leaves none when it makes none.
  virtual bool open(FDESC& file, int flags) = 0;
};
void set_sql_table_opener(SqlTableOpener* opener);

/// The records of an XMLDATA file: a prepared XML document read through a mapping.
class XmlDataReader {
 public:
  virtual ~XmlDataReader() = default;
  /// 0 with the next record's text (its id before the first field mark), 100 at the end, -1
  /// when the reader failed.
  virtual int next(std::string& record) = 0;
  /// 0 with the fields of the record whose id is `id` (what follows its first field mark), 100
  /// when none has it, -1 when the reader failed. The position of `next` stays.
  virtual int read(STR id, std::string& record) = 0;
  /// The next record is the document's first again.
  virtual void restart() = 0;
  /// The dictionary that the mapping names; empty when it names none.
  virtual std::string dictionary() const = 0;
};

/// Opens XMLDATA files, whose paths are "XMLDATA:" followed by the prepared document's name, a
/// comma and the mapping. Absent: such a path opens nothing.
class XmlDataSource {
 public:
  virtual ~XmlDataSource() = default;
  /// The reader, or null after the message that refuses the open.
  virtual std::shared_ptr<XmlDataReader> open(STR document, STR mapping) = 0;
};
void set_xml_data_source(XmlDataSource* source);

/// Opens the file at `path` into `file`, which it clears first. Returns 1 with `status` the
/// file's type, or 0 with `status` one of `open_status` (after a warning where there is one). A
/// path that begins with "XMLDATA:" opens an XMLDATA file (status -2 when it cannot be had).
[[nodiscard]] int DBopen(FDESC& file, std::string path, int& status, int flags);

/// Closes one open of `file`; the last close releases everything the descriptor holds.
void DBclose(FDESC& file);

/// Marks an open file writable again, though its header marks it read-only, when the operating
/// system grants this process write access to it; the caller may then widen the rights of its
/// SQL state. Nothing changes when the system refuses.
void DBset_write(FDESC& file);
/// As `DBopen`, into a descriptor of its own; null when the open failed. Inside a transaction
/// that took over a descriptor of `path` opened with `flags` when its holder gave it up through
/// `DBclose_owned`, that descriptor comes back, the file not opened again.
std::unique_ptr<FDESC> DBopen_owned(std::string path, int& status, int flags);
/// Closes a descriptor that its holder gives up whole: a transaction that still needs it keeps
/// the object itself.
void DBclose_owned(std::unique_ptr<FDESC> file);

/// The owner of one open file. Its descriptor stays at one address, by which the list of open
/// files, the lock manager and a transaction know it, and is closed when the owner goes, on
/// every way out, a fatal unwind included, so that what a close settles (latches, pending locks,
/// statistics, a dynamic file's counts) is never skipped. The close is `DBclose_owned`: a
/// transaction that still needs the file keeps the descriptor itself. Move-only; an owner moved
/// from, released or closed holds nothing.
class OwnedFile {
 public:
  OwnedFile() = default;
  /// Takes over `file`, open or not, to be closed with the owner.
  explicit OwnedFile(std::unique_ptr<FDESC> file) noexcept : file_(std::move(file)) {}
  /// Opens `path` as `DBopen_owned` does; holds nothing when the open failed, with `status` the
  /// open's.
  [[nodiscard]] static OwnedFile open(std::string path, int& status, int flags);
  /// Signals that arrive while the destructor closes the file stay pending for the next
  /// delivery: a destructor delivers nothing, since delivering may throw.
  ~OwnedFile();
  OwnedFile(OwnedFile&& other) noexcept = default;
  /// Closes what this owner held before taking `other`'s.
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  /// True while the owner holds a descriptor that is open.
  bool is_open() const { return file_ && file_->in_use; }
  explicit operator bool() const { return is_open(); }
  FDESC& operator*() const { return *file_; }
  FDESC* operator->() const { return file_.get(); }
  FDESC* get() const { return file_.get(); }

  /// Hands the descriptor on, still open, to a holder that closes it itself (through
  /// `DBclose_owned`, or another owner).
  [[nodiscard]] std::unique_ptr<FDESC> release() noexcept { return std::move(file_); }
  /// Closes the file now, on the normal path, where signals that arrived meanwhile are delivered.
  void close();

 private:
  std::unique_ptr<FDESC> file_;
};

/// Opens the operating-system files of the file at `path` (both parts of a dynamic file) for
/// reading, and takes its header's layout, for a caller that only reaches the bytes it has
/// stored: syncing it, reading a header field that is written whole. Nothing an open shares
/// with other processes is taken: no latch (the header is read as it lies), no entry in the
/// table of open dynamic files, no place among the open files. The descriptor is not in use, so
/// no close writes to the file; destroying it closes its handles. A process that others wait for
/// (the log daemon) so never waits here for a latch that one of them holds. Null with `status`
/// one of `open_status` when the file cannot be had (a directory file has no stored header:
/// `cannot_open`).
[[nodiscard]] std::unique_ptr<FDESC> DBopen_stored(std::string path, int& status);

/// Ends one user's use of the open `file` without closing it, for a descriptor that stays open
/// for the next user: what a last close gives up on its user's behalf is given up (the scans
/// over it end, the overflow buffers taken or freed are settled, the latches and locks taken
/// through it and its indexes are released, its read cache is emptied), and the file, its
/// indexes and its place in the shared tables stay.
void DBend_use(FDESC& file);

/// Told at the last close of a descriptor, so that the layers above drop what they keep for it
/// (a B-tree scan position). Absent: nothing is kept.
using CloseListener = void (*)(const FDESC& file);
void set_btree_close_listener(CloseListener listener);
/// Told first at the last close of any descriptor, so that a scan of it is ended.
void set_scan_close_listener(CloseListener listener);

/// The open local files of this process that have a header, newest first.
const std::vector<FDESC*>& open_descriptors();
/// The first entry naming `old` names `now` instead (a descriptor moved to another place).
void fdlist_rebind(FDESC* old, FDESC* now);

/// True for a path that begins with "/".
inline bool is_abs_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace kestrune
