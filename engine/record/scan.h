#pragma once
// The cursor over every record of an open file, in the file's own order: group by group for
// hashed and dynamic files, and through the organisation's own scan for the others
// ("file/open/organisation_scan.h"). A scan's state is one object, so scans nest; a select list keeps
// one for its incremental select.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/str.h"
#include "record/transaction_view.h"

namespace kestrune {

struct FDESC;
class OrganisationScan;

/// Modes of `DBscan`.
namespace scan_mode {
inline constexpr int next = 0;
inline constexpr int start = 1;
inline constexpr int end = -1;
inline constexpr int reposition = -2;           // latch and read the current group again
inline constexpr int resume_incremental = -3;   // the select layer: go on with a refill
inline constexpr int position_next_group = -4;  // the select layer: stop at the next group
inline constexpr int next_restart = -5;         // next, restarting the group when asked
inline constexpr int release = -6;              // release the group latch, keep the position
}  // namespace scan_mode

/// Results of `DBscan`; maintenance walks return their damage bits (positive) instead.
namespace scan_result {
inline constexpr int key = 0;
inline constexpr int end = -1;
inline constexpr int positioned = -2;
inline constexpr int empty = -3;      // the end, in the call that started the scan
inline constexpr int busy = -7;       // the next group is latched elsewhere and we may not wait
inline constexpr int group_end = -8;  // one group a call, and the group has ended
inline constexpr int unlisted = -9;   // the start: a directory file's directory cannot be listed
inline constexpr int ended = 1;       // mode end
}  // namespace scan_result

/// Scan flags.
namespace scan_flag {
inline constexpr int clear_mark9 = 0x1;  // clear item flag 9 without reporting it
inline constexpr int stamped_2_or_3 = 0x2;
inline constexpr int stamped_3 = 0x4;
inline constexpr int maintenance = 0x10;  // report damage in the result; keep the item stamps
inline constexpr int keep_stamps = 0x40;
inline constexpr int no_key_buffer = 0x80;  // static hashed files only
inline constexpr int as_stored = 0x100;     // the file as stored, without the transaction's changes
}  // namespace scan_flag

/// Damage bits of a maintenance walk.
namespace scan_damage {
inline constexpr int overflow_unreadable = 0x400;
inline constexpr int back_link = 0x800;
inline constexpr int write_back = 0x1000;
inline constexpr int not_latched = 0x2200;
inline constexpr int group_unreadable = 0x4200;
inline constexpr int marked = 0x8000;
inline constexpr int bad_key = 0x20400;
inline constexpr int bad_pad = 0x40400;
}  // namespace scan_damage

/// Descriptor flag bits that a scan reads or sets.
namespace scan_file_flag {
inline constexpr std::uint32_t take_all = 0x80;        // maintenance: take every item of the group
inline constexpr std::uint32_t restart_group = 0x200;  // mode next_restart starts the group again
inline constexpr std::uint32_t quiet_busy = 0x800;     // no warning for a group latched elsewhere
inline constexpr std::uint32_t one_group = 0x1000000;  // end each call at a group's end
inline constexpr std::uint32_t no_wait = 0x2000000;    // do not wait for a group's latch
inline constexpr std::uint32_t held = 0x80000000;      // a scan is running on the descriptor
}  // namespace scan_file_flag

/// The state of one scan. Ending the scan, or destroying the state, releases the latch it holds
/// and its registration with a dynamic file; the file must stay open until then.
class ScanState {
 public:
  ScanState();
  ~ScanState();
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;

  /// The file being scanned, or null.
  FDESC* file() const { return file_; }
  bool running() const { return file_ != nullptr; }
  /// Whether the scan holds the latch of a group.
  bool holds_latch() const { return latched_group_ != 0; }
  /// Ends the scan, releasing what it holds.
  void end();

  /// A test of the records of a hashed or dynamic file made on their bytes where they lie in
  /// the group (a compiled selection): a record that it refuses is passed over without being
  /// copied out. Not made where the record handed out would differ from its stored bytes (a
  /// transaction's view of the file, a character-set map, a record in overflow buffers), nor
  /// by maintenance walks. Null: none. It stays until it is set again.
  using Filter = bool (*)(const void* context, STR key, STR record);
  void set_filter(Filter filter, const void* context) {
    filter_ = filter;
    filter_context_ = context;
  }
  /// Whether the record last handed out passed the filter where it lay.
  bool filtered() const { return filtered_; }

  // What the last call handed out.
  std::string key;
  std::string record;

 private:
  friend struct GroupScan;
  friend int DBscan(FDESC&, int, STR&, STR&, int, bool, std::int64_t&, ScanState*);

  FDESC* file_ = nullptr;
  TransactionView view_;                     // the active transaction's changes to the file
  std::unique_ptr<OrganisationScan> other_;  // B-tree, directory and other organisations
  // The group scan of hashed and dynamic files.
  std::int64_t latched_group_ = 0;  // the group whose latch is held (0: none)
  int latch_kind_ = 0;
  std::int64_t group_number_ = -1;  // home group
  std::int64_t walk_group_ = 0;     // the group visited: the home group or a split image of it
  std::int64_t last_group_ = 0;     // the modulus less 1 when the scan started
  std::int64_t base_modulus_ = 0;
  std::int64_t saved_group_number_ = -1, saved_walk_group_ = 0;
  bool split_image_ = false;
  bool registered_ = false;
  bool key_buffer_ = false;  // keys of this home group are kept, so a split cannot repeat them
  bool started_here_ = false;
  bool in_group_ = false;  // the items of the current group are being handed out
  bool finished_ = false;  // the last group has been visited
  bool released_ = false;  // the group's latch was let go mid-group: the next call reads it again
  Filter filter_ = nullptr;
  const void* filter_context_ = nullptr;
  bool filtered_ = false;
  // The keys handed out from the current home group, each followed by 0xFF, and an index of
  // them made when a split image of the group is visited.
  std::string handed_keys_;
  std::unordered_set<std::string> seen_index_;

  // The current group: its blocks as read (kept, with their capacity, from group to group) and
  // the items in use still to hand out.
  struct Block {
    std::int64_t address = 0;
    bool in_over = false;
    bool dirty = false;  // a maintenance walk changed a stamp
    std::vector<std::byte> bytes;
  };
  struct Item {
    std::uint32_t block;
    std::uint32_t offset;  // of the item in its block
    std::int64_t size;
    std::int64_t back;  // the item's back link
    std::uint32_t key_length;
    int damage;
    std::uint32_t key_at;  // where the id begins, from the item's start
  };
  std::vector<Block> blocks_;
  std::size_t blocks_used_ = 0;
  std::vector<Item> items_;
  std::size_t next_item_ = 0;
  int group_damage_ = 0;
};

/// The scan state of the process, used when a caller passes none.
extern ScanState SHd_global;
/// Lets go of the group latch that each scan of this process holds between calls (mode
/// `release`), as a wait for the user does: each scan latches and reads its group again at its
/// next call, and hands out none of the keys it handed out already.
void release_scan_latches();
/// Ends `SHd_global` when it is a scan of `file`, which is being closed (`DBclose` calls it).
void end_scan_of(const FDESC& file);

/// The cursor. Mode `start` begins a scan of `file` and gives its first key; `next` the next;
/// `end` ends the scan. `key` and `record` point into the state until its next call; the record
/// is not read when `keys_only`. `count` is raised for every item a maintenance walk visits.
/// Inside a transaction the file is seen as the transaction sees it: records it deleted are
/// skipped, records it changed come in their new form, and records it wrote that the file does
/// not hold follow the file's own (not for maintenance walks, nor with `as_stored`).
/// Fatal 20000 when the file is not open, 10028 when its OS file is lost, 1052 when a group
/// cannot be latched, 10075 when a block cannot be read, 20303 for a damaged item.
[[nodiscard]] int DBscan(FDESC& file, int mode, STR& key, STR& record, int flags, bool keys_only,
                         std::int64_t& count, ScanState* state = nullptr);

/// Whether `key` has a record, without assembling the record: `status` 0 when it has, 1 when
/// not, 7 when its group could not be read; the check results of reads otherwise.
void DBprobe(FDESC& file, STR key, int& status);

}  // namespace kestrune
