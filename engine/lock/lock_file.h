#pragma once
// What the lock manager knows of an open file, and the words of a lock request.
//
// The open-file descriptor of the file layer holds one `LockFile` and passes it to every lock
// call. The lock manager reads the file's identity and the few switches below, and writes back
// the outcome words; it needs nothing else of the descriptor.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

/// File types, as header field 3 and the descriptor and `LockFile` hold them.
namespace DBTYPE {
inline constexpr int DIR1 = 1;          // directory marked by ".Type1"
inline constexpr int first_hashed = 2;  // 2 to 18: static hashed, the number is the hash slot
inline constexpr int last_hashed = 18;
inline constexpr int DIR = 19;  // plain directory
inline constexpr int BTREE = 25;
inline constexpr int DISTRIBUTED = 27;
inline constexpr int DYNAMIC = 30;  // a directory of ".Type30", "DATA.30" and "OVER.30"
inline constexpr int VIEW = 41;
inline constexpr int XMLDATA = 43;  // a prepared XML document read by a mapping: no OS file of its own
}  // namespace DBTYPE

/// The file layer's current step code: set by the file calls as they proceed; the lock calls
/// copy it into their history.
extern int file_step_code;

/// The lock state of one open file.
struct LockFile {
  // Set when the file is opened.
  std::uint64_t device = 0;  // the file's identity: device and inode (0 = no file)
  std::uint64_t inode = 0;
  int type = 0;             // the file type, one of `DBTYPE`
  bool open = true;         // false once the descriptor is closed
  bool remote = false;      // the file lies on another host: lock calls go there
  int managed_file_id = 0;  // shown in the lock history
  std::string_view path;    // the file's path as opened, for messages

  // Set by the file layer before a record-lock call.
  std::uint64_t record_hash = 0;    // the hash it last computed for a record id of the file
  bool quiet_record_locks = false;  // no message when the record-lock table is full
  bool read_latch_covers = false;   // a READ latch may stand for the latch a record lock needs

  // Written by the lock calls.
  std::optional<std::uint64_t> last_latched;  // the group of the last latch granted, until released
  bool lock_written = false;                  // the last record-lock grant wrote or joined an entry
  bool lock_converted = false;                // ... and turned this process's shared lock into an update lock
  int file_lock_state = 0;  // outside a transaction: 0 none, 1 a file lock, 2 an X file lock

  bool btree() const { return type == DBTYPE::BTREE; }
  bool dynamic() const { return type == DBTYPE::DYNAMIC; }
  bool directory() const { return type == DBTYPE::DIR1 || type == DBTYPE::DIR; }
};

/// The latch part of a request. The values are those the lock history and the listings show.
enum class Latch : std::uint32_t {
  none = 0,
  read = 0x10000,
  shared = 0x20000,
  excl = 0x40000,
  write = 0x80000,
};

/// The bits of a request word that hold its latch.
inline constexpr std::uint32_t latch_request_bits = 0xF0000u;

/// The record-lock part of a request. `any` is only for releases: it drops a lock of either kind.
enum class RecordLock : std::uint32_t {
  none = 0,
  shared = 0x1000,  // "L"
  update = 0x2000,  // "U"
  any = 0x3000,
};

/// `LOCKREQ`: a latch on a group, a lock on a record of it, or both, in one request.
struct LOCKREQ {
  Latch latch = Latch::none;
  RecordLock record = RecordLock::none;

  constexpr std::uint32_t word() const {
    return static_cast<std::uint32_t>(latch) | static_cast<std::uint32_t>(record);
  }
  /// The request of a word; a word whose latch part names more than one latch gives nothing.
  static std::optional<LOCKREQ> of(std::uint32_t word);
};

/// How a lock call may wait and what it may skip.
struct LockOptions {
  bool wait = false;      // block until granted, instead of giving up
  bool internal = false;  // a call of the engine itself: no file-lock check and no report to the
                          // transaction; a record lock may be demoted, a file lock weakened
};

/// `LOCKSTATUS`: 0 granted; a positive value is the signature of the process the call gave up
/// waiting for; a negative value is one of these.
using LOCKSTATUS = int;
namespace lock_status {
inline constexpr LOCKSTATUS granted = 0;
inline constexpr LOCKSTATUS refused = -1;  // file locks: refused without waiting
inline constexpr LOCKSTATUS busy = -3;     // write latch: latched and the try-only flag is set
inline constexpr LOCKSTATUS invalid = -4;
inline constexpr LOCKSTATUS deadlock = -5;
inline constexpr LOCKSTATUS group_semaphore = -6;
inline constexpr LOCKSTATUS group_semaphore_release = -7;
inline constexpr LOCKSTATUS file_semaphore = -8;
inline constexpr LOCKSTATUS file_semaphore_release = -9;
inline constexpr LOCKSTATUS file_table_full = -10;
inline constexpr LOCKSTATUS shared_file_maximum = -11;
inline constexpr LOCKSTATUS shared_file_table_full = -12;
inline constexpr LOCKSTATUS shared_latch_maximum = -13;
inline constexpr LOCKSTATUS information_latch_maximum = -14;
inline constexpr LOCKSTATUS read_latch_maximum = -15;
inline constexpr LOCKSTATUS group_table_full = -16;
inline constexpr LOCKSTATUS record_table_full = -17;
inline constexpr LOCKSTATUS shared_record_maximum = -18;
inline constexpr LOCKSTATUS shared_record_table_full = -19;
inline constexpr LOCKSTATUS excl_latch_maximum = -20;
inline constexpr LOCKSTATUS excl_latch_held = -21;  // file-lock group check only
}  // namespace lock_status

/// `FLOCKMODE`: the mode of a file lock, as the top five bits of its mode word.
enum class FLOCKMODE : std::uint32_t {
  test = 0,         // asks only what lock the file has
  X = 0x08000000,   // exclusive
  XU = 0x10000000,  // exclusive update
  CR = 0x20000000,
  XR = 0x30000000,
  SIX = 0x40000000,  // shared with intent exclusive
  S = 0x80000000,    // shared: its owners are in a list
};

}  // namespace kestrune
