#pragma once
// B-tree files (type 25): the descent from the root to a leaf under latches, and the routines
// that split, shrink and rebalance the tree. See README.md for the latch order and what a crash
// between two writes leaves.
//
// One operation on a tree is one `Descent`: it holds the path of pages from the root, the
// latches taken on them and the page image in hand. The record reads, writes and deletes, the
// key scan and the index writer each build their own, so that descents can nest across files.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "fileorg/btree/node.h"
#include "lock/lock_file.h"

namespace kestrune {

struct FDESC;
class RecordLockMove;

/// Latch kinds of a descent (values of the lock request word).
namespace descent_latch {
inline constexpr int none = 0, read = 0x10000, excl = 0x40000, write = 0x80000;
}  // namespace descent_latch

/// What the caller of a descent will do; `lock_check` asks for the record-lock test on the leaf.
namespace t25_op {
inline constexpr int read = 1, insert = 2, remove = 4, lock_check = 0x10;
inline constexpr int kind_bits = 0xF;  // read, insert or remove, without the flags
}  // namespace t25_op

/// Descriptor flag: a latch held by another process ends the operation instead of a wait.
inline constexpr std::uint32_t btree_no_wait = 0x2000000;

/// Outcome statuses of a descent.
namespace descent_status {
inline constexpr int found = 0, absent = 1, latch = 3, unreadable = 7;
}  // namespace descent_status

/// One page of the path: its address, the latch held on it and the child followed out of it.
struct PathStep {
  std::int64_t address = 0;
  int kind = descent_latch::none;
  int child = 0;
};

/// Where the record locks of a page go when its keys move.
struct LockRouting {
  std::optional<std::string> separator;  // none: every lock goes to `others`
  std::int64_t above = 0;                // keys above the separator
  std::int64_t others = 0;
};

class Descent {
 public:
  explicit Descent(FDESC& file);
  /// Releases whatever the descent still holds.
  ~Descent();
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;

  FDESC& file() const { return file_; }
  bool wide() const;
  /// The page image in hand and its address.
  std::vector<std::byte>& page() { return page_; }
  Node node() { return Node(page_, wide()); }
  std::int64_t page_address() const { return page_address_; }
  void set_page_address(std::int64_t address) { page_address_ = address; }

  /// `t25_search`: walks from the root to the leaf for `key`, latching as `latch_kind` and
  /// `operation` say (see README.md). Returns the leaf slot: with `status` 0 the key's entry,
  /// with 1 where it would go; 3 (result 1) when a latch could not be had; 7 when a page could
  /// not be read. With the no-wait flag, or when another process holds the record's update lock
  /// after a WRITE latch with `lock_key`, everything is released and the result is 0, status 1.
  /// A page that is neither node nor leaf raises fatal 10075 after releasing the latches.
  int search(STR key, int& status, int latch_kind, int operation, int need, STR lock_key);

  /// `t25_latch_push`: records `address` at `depth` and latches it. 0 latched; 1 busy, all
  /// released, waited for and released again: start again from the root; 3 busy with the
  /// no-wait flag; negative: a lock failure, everything released and the status shown.
  int latch_push(std::int64_t address, int kind, bool try_only, int depth, STR lock_key);
  /// `t25_latch_release`: the header and sibling latches, then the path from the depth in hand
  /// to the root. 0, or the status of a release that failed.
  int release();
  /// Takes the leaf's WRITE latch off the path without releasing it; returns its address.
  std::int64_t take_leaf_latch();

  /// Reads the page at `address` into the image in hand; false after a warning.
  [[nodiscard]] bool read_page(std::int64_t address);

  // The path, as the split and shrink routines use it.
  std::vector<PathStep> path;
  int depth = 0;
  std::int64_t siblings[2] = {0, 0};  // latched WRITE by a pessimistic descent
  bool siblings_held = false;
  bool header_held = false;  // the file-header WRITE latch, taken by the free-list routines
  int parent_free_head = 0;  // of the last interior page passed
  LockRouting routing;       // of the last split or redistribution
  /// Set when a split puts the right half's highest key in place of a higher separator above
  /// it, at whatever level: the keys between the two now lead to the next leaf.
  bool separator_lowered = false;
  bool page_found = false;  // the change's key has an entry in the leaf

  /// A structural change that fails puts back every page it wrote, and the free-list head, as
  /// far as writes still succeed, so that a failure leaves the tree as it was.
  void begin_change();
  /// Ends the change: with `ok` false the pages written are put back (not after a crash point,
  /// which stops as a dead process would).
  void end_change(bool ok);
  /// Writes a page of the change, keeping what it held first. 0, or -1 with nothing written.
  int change_write(std::int64_t address, std::span<const std::byte> page);
  /// Notes the free-list head before the change first moves it.
  void note_head(std::int64_t head);

 private:
  struct SearchPass;

  void step(int d);
  int restart_or_fail(int pushed, int& status, int f, int g);

  // The steps of `search`. Those that give a result end the search with it; an empty one goes
  // on with the page in hand (the root again after a restart).
  int unreadable(int& status);
  std::optional<int> start_again(int pushed, SearchPass& s);
  void check_node(const Node& node);
  std::optional<int> search_interior(SearchPass& s);
  std::optional<int> latch_leaf_for_change(SearchPass& s, std::int64_t leaf_at, const Node& leaf);
  std::optional<int> descend_pessimistically(SearchPass& s);
  std::optional<int> latch_siblings_and_upgrade(SearchPass& s, std::int64_t leaf_at, const Node& leaf);
  std::optional<int> release_read_parent(SearchPass& s);
  std::optional<int> search_leaf(SearchPass& s);

  FDESC& file_;
  std::vector<std::byte> page_;
  std::int64_t page_address_ = 0;
  int restarts_ = 0;
  bool recording_ = false;
  std::vector<std::pair<std::int64_t, std::vector<std::byte>>> originals_;
  std::optional<std::int64_t> original_head_;
};

/// The file's key order: negative, 0 or positive as `a` sorts before, with or after `b`.
int t25_compare(const FDESC& file, STR a, STR b);

/// `t25_find_leaf`: the address of the leaf for `key`, latched with `latch_kind` (waiting at the
/// root); 25 when the root latch failed, the descent ended with status 3 or stopped above the leaf. With
/// `release` the latches are released, else they stay with `descent`.
std::int64_t t25_find_leaf(Descent& descent, STR key, int latch_kind, bool release);
/// `t25_leaf_for_key`: the group of a record in a B-tree file (its leaf), latches released.
std::int64_t t25_leaf_for_key(FDESC& file, STR key, int latch_kind);

// Pages and the free list. Each routine that reads or writes the free-list head holds the
// file-header WRITE latch from then until the descent's release.

/// `t25_freelist_head`: the first free page, 0 when none, -1 on failure.
std::int64_t t25_freelist_head(Descent& descent);
/// The link of the free page at `address`, or -1.
std::int64_t free_page_link(Descent& descent, std::int64_t address);
/// `t25_freelist_set_head`: 0, or -1.
int t25_freelist_set_head(Descent& descent, std::int64_t address);
/// What `get_overt25` is asked for.
namespace t25_page_mode {
inline constexpr int overflow = 0;  // a new overflow page
inline constexpr int free = 1;      // a page on the free list, added at the end when there is none
inline constexpr int node = 2;      // a new node page
}  // namespace t25_page_mode

/// `get_overt25`: allocates (an overflow page or a node page) or makes sure of (a free page) a
/// page, as `mode` says (`t25_page_mode`). 0 with `address` set, or -1 after a warning. The
/// overflow and free modes leave in `image` an empty overflow or free page; the node mode
/// writes `image` at the end of the file when the file grows, to reserve the page.
int get_overt25(Descent& descent, std::int64_t& address, int mode, std::span<std::byte> image);
/// Puts the page at `address` on the free list: 0, or -1.
int t25_free_page(Descent& descent, std::int64_t address);
/// The end of the file, under the header latch; -1 on failure.
std::int64_t tree_file_end(Descent& descent);
/// `t25_read_block`, `t25_write_block`: one page at `address`: 0, or -1.
int t25_read_block(FDESC& file, std::int64_t address, std::span<std::byte> page);
int t25_write_block(FDESC& file, std::int64_t address, std::span<const std::byte> page);
/// `t25_shift_offsets`: adds `delta` to every key offset above `offset`.
void t25_shift_offsets(const FDESC& file, std::span<std::byte> page, int offset, int delta);

/// `ak_key_locate`: finds `id` in one part of an index entry's id list (ids parted by 0xFE, in
/// ascending order). `next` is the data of the following overflow page, if any. `pos` is the
/// offset to start at, and on return the bytes of `next` that end the part's last id. Returns
/// the offset of the id, or of the id before which it goes; -1 when it sorts after the part's
/// last id; -2 when, finding, the id is not there.
int ak_key_locate(STR id, STR part, std::optional<STR> next, int mode, int& pos, bool skip_separator);

// The structural routines. Each works on the leaf image in hand (the descent's page and address)
// and the path of a pessimistic descent, and leaves the path for the caller's release.

/// `DBsplit25`: makes room for a new leaf entry of `size` bytes at `slot`. `full` (the leaf
/// holds 128 entries, the slot not yet opened) or not (the slot is open, the bytes lack room).
/// Returns the slot of the new entry in the page left in hand, or -1.
/// `keep`, when not empty, is what the reserved slot holds in the pages written until the
/// caller writes its own entry (a rewrite's old entry); an empty one leaves the slot out.
int DBsplit25(Descent& descent, int slot, int size, bool full, STR key, std::span<const std::byte> keep = {});
/// The key count of the parent of the page at `depth`, read afresh; 0 when it cannot be read.
int parent_count(Descent& descent, int depth);
/// `t25_child_for_key`: where a record lock with `key` moves by the last routing.
std::int64_t t25_child_for_key(const Descent& descent, STR key);
/// `DBt25par`: puts the separator of a split page into its parent (at `depth` - 1).
int DBt25par(Descent& descent, int depth, std::int64_t left, std::int64_t right, STR left_key,
             std::optional<STR> right_key);
/// `DBfreet25`: removes (`remove`) or empties the entry in `slot` of the leaf in hand.
int DBfreet25(Descent& descent, int slot, bool remove);
/// `DBpack25`: takes the freed child at `depth` out of its parent. When the parent is left with
/// one child, that child's page is copied into the parent's and `pulled_up` names the child; its
/// record locks are the caller's to move there once the change is written.
int DBpack25(Descent& descent, int depth, std::int64_t& truncate, bool& cut, std::int64_t& pulled_up);
/// One entry of a leaf being rebuilt by a split or a merge, in key order: its bytes, or the
/// place of the new entry (reserved only).
struct LeafPiece {
  std::span<const std::byte> bytes;
  bool is_new = false;
};
/// The leaf's entries in key order with the new one at `slot`, replacing the entry there
/// unless the leaf was `full`.
std::vector<LeafPiece> leaf_pieces(const Node& leaf, int slot, bool full);

/// Which sibling a merge moves entries into; the trace shows it as its letter.
enum class MergeSide : char { left = 'L', right = 'R' };

/// `DBmerget25`: moves entries into the sibling on `side` instead of splitting.
/// Returns the new entry's slot in the page left in hand, -2 when no move is possible, -1.
int DBmerget25(Descent& descent, int slot, int size, bool full, STR key, MergeSide side, std::int64_t sibling,
               std::vector<std::byte>& sibling_image, std::span<const std::byte> keep = {});
/// Gives the overflow chain from `first` back to the free list: 0, or -1.
int release_overflow(Descent& descent, std::int64_t first);
/// The page image as it is written while `slot` is reserved for an entry not yet made: the
/// slot holds `keep`, or is left out when `keep` is empty. `slot` -1: the image as it is.
std::vector<std::byte> written_form(const std::vector<std::byte>& image, int slot,
                                    std::span<const std::byte> keep, bool wide);
/// `DBt25mpar`: rewrites the separator of the left one of two leaves in their parent.
int DBt25mpar(Descent& descent, int depth, MergeSide side, STR key);

/// Moves the record locks of page `from` as `routing` says; with `check` only tests that they
/// would find room. Returns `granted`, or the negative lock status when they cannot be placed;
/// then no lock has moved.
LOCKSTATUS move_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing, bool check);

/// The record-lock moves of one change, made once its pages are written. Each `follow` files
/// the locks of a page under the pages their keys now lie in and leaves them under the old page
/// as well, until `keep` takes them out of the old pages or `undo` out of the new ones. Those two
/// only give slots back, so neither can fail: a change that calls its moves off leaves every lock
/// under the page it was filed under (moving locks back could find the freed slots taken by
/// another process). The descent holds the pages' WRITE latches throughout. Moves neither kept
/// nor undone are undone.
class PageLockMoves {
 public:
  explicit PageLockMoves(Descent& descent);
  ~PageLockMoves();
  PageLockMoves(const PageLockMoves&) = delete;
  PageLockMoves& operator=(const PageLockMoves&) = delete;

  /// Files the locks of page `from` where `routing` sends them. True; or, when they cannot follow
  /// their keys, warns (31020), calls off every move of the change and returns false.
  [[nodiscard]] bool follow(std::int64_t from, const LockRouting& routing);
  /// The moves stand: the locks leave their old pages.
  void keep();
  /// The moves are called off: the locks leave their new pages.
  void undo();

 private:
  friend LOCKSTATUS move_page_locks(Descent&, std::int64_t, const LockRouting&, bool);
  /// `follow` without the warning: `granted`, or the lock status that refused.
  LOCKSTATUS file_locks(std::int64_t from, const LockRouting& routing);

  Descent& descent_;
  std::vector<std::unique_ptr<RecordLockMove>> moves_;
};

/// After a change is written: moves the locks; false, after a warning, when they cannot follow
/// their keys, with none moved.
[[nodiscard]] bool follow_page_locks(Descent& descent, std::int64_t from, const LockRouting& routing);

}  // namespace kestrune
