#pragma once
// Record space: items inside a group (best fit, then compaction, then a new overflow buffer), and
// the pool of overflow buffers whose free chain starts at header field 5 (of OVER.30 for a
// dynamic file). The header WRITE latch that a free-chain change takes is released only when
// the caller finishes with `Post_DBgetover` or `Post_DBrelover`, after its own blocks.

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "file/groups/walk.h"

namespace kestrune {

/// Finds room for an item of `need` data bytes in the walk's group, after `find`. On success the
/// walk's current item is the new item (forward link and size set, flags cleared but for 12 and
/// 13 as the space had them), in a block the walk holds changed; the caller fills and commits.
/// Returns false, with nothing changed in the file, when no room could be had.
[[nodiscard]] bool DBalloc(GroupWalk& walk, std::int64_t need);

/// What freeing an item leaves to do.
struct FreedItem {
  std::int64_t size = 0;            // the item's own bytes, before merging
  std::int64_t overflow_first = 0;  // the record's overflow chain, to give back after the commit
};

/// Frees the walk's current item in memory, merging it with free neighbours in its block. With
/// `need` non-zero the merged item becomes the best free item when it holds that much.
FreedItem DBdelitem(GroupWalk& walk, std::int64_t need);

/// Takes `count` linked overflow buffers, from the free chain first, then from the end of the
/// file. Returns the first one's address, the last one's link being 0; 0 after a failure, which
/// changes no group. `block`, when not 0, names the block the new chain will follow. When the log
/// covers the file (or a crash point is set) the allocation for a record (`key`) is a structural
/// change: its warm-start record is logged first, and the file is stamped at `Post_DBgetover`,
/// once the caller has written its blocks. Crash points 21 to 25 stop it on the way.
[[nodiscard]] std::int64_t DBgetover(FDESC& file, int count, STR key, std::int64_t block);

/// The same, giving every buffer's address in chain order; empty after a failure.
std::vector<std::int64_t> take_overflow_buffers(FDESC& file, int count, STR key, std::int64_t block);

/// Puts the chain that starts at `first` in front of the free chain. Returns 0, or -1 after a
/// failure (the buffers not yet on the chain are left out of use). For a record (`key`) it is a
/// structural change as the allocation is, stamped at `Post_DBrelover`; crash points 61 and 62.
[[nodiscard]] int DBrelover(FDESC& file, std::int64_t first, STR key);

/// True when the pending allocation stops at crash point `n` (26 and 27 lie in the caller's
/// writes), as if its process had died there: the caller writes nothing more.
[[nodiscard]] bool overflow_crash_point(int n);

/// Finishes the pending allocation or release of `file`: releases the header latch taken for
/// it. 0 when nothing was pending or `file` was pending; -1 when another file is pending.
int Post_DBgetover(FDESC& file);
int Post_DBrelover(FDESC& file);

/// The free-chain head of a file, read from its header; nothing when it cannot be read.
std::optional<std::int64_t> read_free_head(FDESC& file);

}  // namespace kestrune
