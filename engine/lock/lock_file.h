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

/// `LOCKSTATUS`: what a lock call answers. `granted`, a negative code named below, or a positive
/// value: the signature of the process the call gave up waiting for (`holder_status`,
/// `holder_signature`). The numbers are those that messages, the lock history and remote hosts
/// show.
enum class [[nodiscard]] LOCKSTATUS : std::int32_t{
    granted = 0,
    refused = -1,  // file locks: refused without waiting
    busy = -3,     // write latch: latched and the try-only flag is set
    invalid = -4,
    deadlock = -5,
    group_semaphore = -6,
    group_semaphore_release = -7,
    file_semaphore = -8,
    no_such_part = -8,  // a release in a distributed file: the algorithm names a part it lacks
    file_semaphore_release = -9,
    file_table_full = -10,
    shared_file_maximum = -11,
    shared_file_table_full = -12,
    shared_latch_maximum = -13,
    information_latch_maximum = -14,
    read_latch_maximum = -15,
    group_table_full = -16,
    record_table_full = -17,
    shared_record_maximum = -18,
    shared_record_table_full = -19,
    excl_latch_maximum = -20,
    excl_latch_held = -21,  // file-lock group check only
};
/// The statuses by name, as `lock_status::granted`.
namespace lock_status {
using enum LOCKSTATUS;
}  // namespace lock_status

/// The status of a call that gave up behind the process of `signature` (positive).
constexpr LOCKSTATUS holder_status(std::int32_t signature) { return static_cast<LOCKSTATUS>(signature); }
/// The signature of the holder that `status` gave up behind, or nothing for `granted` and the
/// negative codes.
constexpr std::optional<std::int32_t> holder_signature(LOCKSTATUS status) {
  const auto number = static_cast<std::int32_t>(status);
  if (number > 0) return number;
  return std::nullopt;
}
/// Whether `status` is a negative code: the call failed or was refused without naming a holder.
constexpr bool is_lock_error(LOCKSTATUS status) { return static_cast<std::int32_t>(status) < 0; }
/// The number of `status`, for a message argument or a remote host's answer word.
constexpr std::int32_t lock_status_number(LOCKSTATUS status) { return static_cast<std::int32_t>(status); }
/// The status that `number` stands for: a remote host's answer word, or the code that another
/// layer answers in a lock call's place.
constexpr LOCKSTATUS lock_status_of(std::int32_t number) { return static_cast<LOCKSTATUS>(number); }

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
