#pragma once
// Records of B-tree files (type 25), as the file layer's table of organisations reaches them,
// and the entry format that the record writer produces.

#include <cstdint>
#include <span>
#include <string>

#include "base/str.h"
#include "file/write_result.h"

namespace kestrune {

struct FDESC;
class Descent;

/// How a record lies in its leaf entry: `size` bytes in the leaf, and for a large record the
/// tail in `pages` overflow pages.
struct LeafEntryPlan {
  int size = 0;
  bool large = false;
  int pages = 0;
};
LeafEntryPlan plan_leaf_entry(const FDESC& file, std::size_t key_length, std::size_t record_length);

/// `t25_read`: the record of a leaf entry, with its overflow pages: 0, or -1 after a warning.
[[nodiscard]] int t25_read(FDESC& file, std::span<const std::byte> entry, std::string& result);
/// `t25_read_key`: reads the record of `key`; `status` as the file layer's reads give it.
std::string t25_read_key(FDESC& file, STR key, int& status);
/// `DBwrite_t25`: `written`; `locked` when locked by another process or the descent could not
/// wait; `failed` when a page could not be read, had or written (the old record, if any, is
/// kept); `indexes_behind` when the record is stored and the file's own indexes are not.
WriteResult DBwrite_t25(FDESC& file, STR key, STR record, int flags, int& status);
/// What an edit of one record decides, with the record's leaf WRITE-latched.
enum class EntryOutcome {
  keep,    // nothing to change
  store,   // store the record the edit gave (replacing the entry, if any)
  remove,  // remove the entry
  done,    // the edit has written its change itself
  failed,  // the edit failed after a warning; nothing more is written
};

/// One change of a record that depends on what the record holds (the id lists of indexes).
/// Why a change must split the leaf of its entry.
enum class SplitCause {
  no_slot,      // a new entry finds the leaf's slots all taken
  no_room,      // a new entry finds the leaf short of room
  entry_grows,  // a grown entry no longer fits the leaf
  first_page,   // an entry that takes its first overflow page no longer fits the leaf
};

class EntryEdit {
 public:
  virtual ~EntryEdit() = default;
  /// The room in the leaf that the change may need, for the descent to plan splits.
  virtual int need(const FDESC& file) const = 0;
  /// The descent's operation: an insert by default; a removal may free the leaf.
  virtual int operation() const;
  /// With the leaf in hand (`descent`'s page), the slot of the key and whether it has an entry.
  /// For `store` it fills `record`. It may be called again after a split, on a fresh descent.
  virtual EntryOutcome edit(Descent& descent, int slot, bool found, std::string& record) = 0;
  /// Runs once the change is written, with only the leaf still latched: `written`, or the
  /// result to give.
  virtual WriteResult after(FDESC& /*file*/) { return WriteResult::written; }
  /// True when a stored entry keeps its key's spelling (an equal key in the file's order).
  virtual bool keep_stored_key() const { return false; }
  /// Called before the leaf splits for this change.
  virtual void before_split(SplitCause /*cause*/, const FDESC& /*file*/) {}
  /// Whether an entry padded without a pad count (a file older than revision 263) still carries
  /// the padded flag. A record does; an index entry does not, since its readers take the flag as
  /// the promise of a count.
  virtual bool flags_uncounted_pad() const { return true; }
};

/// `t25_change`: descends to the leaf of `key` for a change and applies `edit`. Results as
/// `DBwrite_t25`, or what `after` gave.
WriteResult t25_change(FDESC& file, STR key, EntryEdit& edit, int flags, int& status);

/// `DBdelete_t25`: `written` when deleted or absent; `locked` when locked or not latched;
/// `failed` when the leaf could not be read or written; `indexes_behind` when it is deleted and
/// the file's own indexes are not.
WriteResult DBdelete_t25(FDESC& file, STR key, int flags);

/// Reads the record of `key` and locks it by `request` (latch and record-lock bits) at the leaf
/// that holds the key: `status` 0 found and locked, 1 absent and locked, 3 not locked, 7
/// unreadable, with 8 added when an update lock was met on the key.
std::string t25_read_lock(FDESC& file, STR key, int& status, int request, bool wait);

/// Enters B-tree files into the file layer's tables of organisations, of locked readers and of
/// close listeners (the record cursor's row is the host's).
void register_btree_organisation();

}  // namespace kestrune
