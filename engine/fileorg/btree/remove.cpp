// Taking entries out of leaves, freeing empty leaves, and moving entries between siblings.
// Leaves are never merged for being under-filled: only an empty leaf is freed, and entries move
// to a sibling only when an insert would otherwise split.

#include <cstring>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "fileorg/btree/change_step.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"
#include "fileorg/btree/warm_records.h"

namespace kestrune {

namespace {

using Image = std::vector<std::byte>;

std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

/// Gives the overflow chain from `first` back to the free list. The chain ends at a link of 0,
/// or at a page that is not an overflow page (damage: the rest is left alone).
int release_chain(Descent& descent, std::int64_t first) {
  Image page(t25_page_size);
  int pages = 0;
  for (std::int64_t at = first; at != 0 && pages < (1 << 20); ++pages) {
    if (t25_read_block(descent.file(), at, page) != 0) return -1;
    const Node node(page, descent.wide());
    if (node.tag() != t25_tag::overflow) return -1;
    const std::int64_t next = node.next();
    if (t25_free_page(descent, at) != 0) return -1;
    at = next;
  }
  return 0;
}

/// Rewrites one sibling link of the leaf at `page_at` (none when `page_at` is 0). With a change,
/// its crash points `first` and `first` + 1 stand around the page's read, `first` + 2 and
/// `first` + 3 around its write, whether or not there is a page to rewrite.
bool set_link(Descent& descent, std::int64_t page_at, bool right_link, std::int64_t to,
              StructuralChange* change = nullptr, int first = 0) {
  const auto stop = [&](int k) { return change != nullptr && change->crash_point(first + k); };
  FDESC& file = descent.file();
  Image page(t25_page_size);
  if (stop(0)) return false;
  if (page_at != 0 && t25_read_block(file, page_at, page) != 0) return false;
  if (stop(1)) return false;
  Node node(page, file.wide());
  if (page_at != 0) {
    if (!node.is_leaf()) return false;
    if (right_link)
      node.set_right(to);
    else
      node.set_left(to);
  }
  if (stop(2)) return false;
  if (page_at != 0 && descent.change_write(page_at, page) != 0) return false;
  return !stop(3);
}

/// The crash points of a page put on the free list: before the head is read, after it is read,
/// after the page is written and after the new head is written (0: none there).
struct FreePoints {
  int before, head_read, page_written, head_written;
};

/// Puts the page at `address` on the free list, stopping at `points`.
bool free_page_at(Descent& descent, std::int64_t address, StructuralChange& change, FreePoints points) {
  if (change.crash_point(points.before)) return false;
  const std::int64_t head = t25_freelist_head(descent);
  if (head < 0) return false;
  if (change.crash_point(points.head_read)) return false;
  Image page(t25_page_size);
  Node node(page, descent.wide());
  node.clear_as(t25_tag::free);
  node.set_next(head);
  if (descent.change_write(address, page) != 0) return false;
  if (change.crash_point(points.page_written)) return false;
  if (t25_freelist_set_head(descent, address) != 0) return false;
  return !change.crash_point(points.head_written);
}

bool can_cut(const FDESC& file) { return !file.wide(); }

void trace_leaf_before_free(std::int64_t leaf_at, const Node& leaf, int slot, bool remove) {
  if (!ak_trace_select) return;
  fmtprint(trace_directives("\nDBfreet25: BEFORE free in node 0x%b.\n"), hex(leaf_at));
  fmtprint("Slot=%i, Flag=%i", slot, remove ? 1 : 0);
  fmtprint("\nDump of lnodeptr at start");
  dump_leaf(leaf_at, leaf);
}

void trace_leaf_after_free(std::int64_t leaf_at, const Node& leaf, int slot, bool remove) {
  if (!ak_trace_select) return;
  fmtprint(trace_directives("\nDBfreet25: AFTER free in node 0x%b.\n"), hex(leaf_at));
  fmtprint("Slot=%i, Flag=%i", slot, remove ? 1 : 0);
  fmtprint("\nDump of lnodeptr at start");
  dump_leaf(leaf_at, leaf);
}

/// The warm-start record of freeing a leaf: the free list's head, the parent's slot naming the
/// leaf, and the leaf with its two links.
bool begin_leaf_free(StructuralChange& change, std::int64_t head, const PathStep& parent,
                     std::int64_t leaf_at, const Node& leaf) {
  if (!change.wants_record()) return true;
  return change.begin(
      LeafFreeRecord{head, parent.address, parent.child, leaf_at, leaf.left(), leaf.right()}.encode(), {});
}

/// Links the leaf's two neighbours to each other. False when a crash point stops the change
/// or a neighbour cannot be rewritten.
bool unlink_leaf(Descent& descent, StructuralChange& change, const Node& leaf) {
  if (leaf.left() != 0) trace_print("DBfreet25(Xx): writing to %a\n", leaf.left());
  if (!set_link(descent, leaf.left(), true, leaf.right(), &change, 1)) return false;
  if (leaf.right() != 0) trace_print("DBfreet25(Yy): writing to %a\n", leaf.right());
  return set_link(descent, leaf.right(), false, leaf.left(), &change, 5);
}

/// Gives the leaf's page back: the last page of a file that can be cut is marked to be cut off
/// (`truncate`, `cut`), any other goes onto the free list.
bool give_back_leaf_page(Descent& descent, StructuralChange& change, std::int64_t leaf_at, std::int64_t end,
                         std::int64_t& truncate, bool& cut) {
  if (leaf_at + t25_page_size >= end && can_cut(descent.file())) {
    truncate = leaf_at;
    cut = true;
    return true;
  }
  trace_print("\nDBfreet25: updating freechain\n");
  if (!free_page_at(descent, leaf_at, change, {9, 10, 11, 12})) {
    if (!t25_crash_stop) btree_diagnostic("\nDBfreet25(W2): error writing freechain\n");
    return false;
  }
  return true;
}

/// The locks move once the pages are written, so that a change that fails leaves them where
/// they were. A child copied into its parent's page takes its locks there, and so does a freed
/// leaf's range whose heir it was. Locks that cannot follow fail the change, whose pages are
/// then put back; so do the locks that went to the parent's page, which held none before.
int follow_freed_leaf_locks(Descent& descent, std::int64_t leaf_at, std::int64_t parent_at,
                            std::int64_t pulled_up, const LockRouting& to_heir, std::int64_t heir) {
  PageLockMoves locks(descent);
  if (pulled_up != 0 && !locks.follow(pulled_up, {std::nullopt, 0, parent_at})) return -1;
  if (to_heir.others != 0 && !locks.follow(leaf_at, {std::nullopt, 0, heir == pulled_up ? parent_at : heir}))
    return -1;
  locks.keep();
  return 0;
}

/// Cuts the file back to `truncate`; where the file cannot be cut, the pages go onto the free
/// list instead.
int cut_file_end(Descent& descent, std::int64_t truncate, std::int64_t end) {
  if (zeftrunc(descent.file(), truncate) == 0) return 0;
  int status = 0;
  for (std::int64_t at = truncate; at < end && status == 0; at += t25_page_size)
    status = t25_free_page(descent, at);
  return status;
}

/// The leaf is empty and not the root: unlinks it, gives its page back and packs its parent,
/// then gives back the overflow chain of the entry taken out.
int free_empty_leaf(Descent& descent, const Node& leaf, std::int64_t leaf_at, std::int64_t chain) {
  trace_print("\nDBfreet25: leaf 0x%b is completely empty!\n", hex(leaf_at));
  const int depth = descent.depth;
  const PathStep& parent = descent.path[static_cast<std::size_t>(depth - 1)];
  // The end is read under the header latch, which stays held until the cut.
  const std::int64_t end = tree_file_end(descent);
  const std::int64_t head = t25_freelist_head(descent);
  if (end < 0 || head < 0) return -1;
  StructuralChange change(descent.file());
  if (!begin_leaf_free(change, head, parent, leaf_at, leaf)) return -1;
  // Record locks on keys of the freed leaf's range go to the leaf that covers them now.
  const bool last_child = parent.child >= parent_count(descent, depth);
  const std::int64_t heir = last_child ? leaf.left() : leaf.right();
  const LockRouting to_heir{std::nullopt, 0, heir};
  if (to_heir.others != 0 && move_page_locks(descent, leaf_at, to_heir, true) != lock_status::granted)
    return -1;
  if (!unlink_leaf(descent, change, leaf)) return -1;
  std::int64_t truncate = end;
  bool cut = false;
  if (!give_back_leaf_page(descent, change, leaf_at, end, truncate, cut)) return -1;
  std::int64_t pulled_up = 0;
  const std::int64_t parent_at = parent.address;
  int status = DBpack25(descent, depth, truncate, cut, pulled_up);
  if (status == 0 && follow_freed_leaf_locks(descent, leaf_at, parent_at, pulled_up, to_heir, heir) != 0)
    return -1;
  // The page is cut off only once its parent no longer names it.
  change.finish();
  if (status == 0 && cut && truncate < end) status = cut_file_end(descent, truncate, end);
  if (status == 0 && chain != 0) status = release_chain(descent, chain);
  return status;
}

}  // namespace

int DBfreet25(Descent& descent, int slot, bool remove) {
  FDESC& file = descent.file();
  if (!usable(file.handle)) return -1;
  Node leaf = descent.node();
  const std::int64_t leaf_at = descent.page_address();
  trace_leaf_before_free(leaf_at, leaf, slot, remove);
  if (slot < 0 || slot >= leaf.count()) return -1;
  const std::int64_t chain = leaf_overflow_link(leaf.entry(slot), file.wide());
  leaf.cut_bytes(slot);
  if (remove) leaf.close_slot(slot);
  trace_leaf_after_free(leaf_at, leaf, slot, remove);
  // A rewrite puts its new entry into the emptied slot and writes the leaf itself; the old
  // chain goes back to the free list once the new entry is written (`release_overflow`).
  if (!remove) return 0;
  trace_print("\nDBfreet25: Flag is set, so clear slot in node 0x%b.\n", hex(leaf_at));
  if (leaf.count() == 0 && descent.depth != 0) return free_empty_leaf(descent, leaf, leaf_at, chain);
  trace_print("DBfreet25(Zz): writing to %a\n", leaf_at);
  if (descent.change_write(leaf_at, descent.page()) != 0) return -1;
  return chain != 0 ? release_chain(descent, chain) : 0;
}

int release_overflow(Descent& descent, std::int64_t first) {
  return first != 0 ? release_chain(descent, first) : 0;
}

int DBpack25(Descent& descent, int depth, std::int64_t& truncate, bool& cut, std::int64_t& pulled_up) {
  pulled_up = 0;
  FDESC& file = descent.file();
  const PathStep& up = descent.path[static_cast<std::size_t>(depth - 1)];
  const std::int64_t parent_at = up.address;
  const int n = up.child;
  Image page(t25_page_size);
  if (t25_read_block(file, parent_at, page) != 0) {
    trace_print("\n===DBpack25: DBrblok read error of node 0x%b.\n", hex(parent_at));
    return -1;
  }
  Node parent(page, file.wide());
  if (!parent.is_interior() || !parent.sound() || n > parent.count()) return -1;
  if (ak_trace_select) {
    fmtprint(trace_directives("\nDBpack25: packing node 0x%b\n"), hex(parent_at));
    fmtprint("\nDump of source at start");
    dump_interior(parent_at, parent);
  }
  if (parent.count() == 1) {
    const std::int64_t remaining = parent.child(n == 0 ? 1 : 0);
    trace_print("\nDBpack25: KCNT==1! Replacing node 0x%b with leaf 0x%b!\n", hex(parent_at), hex(remaining));
    StructuralChange change(file);
    Image child(t25_page_size);
    if (t25_read_block(file, remaining, child) != 0) {
      trace_print("\n===DBpack25(G1): DBrblok read error of node 0x%b.\n", hex(remaining));
      return -1;
    }
    if (ak_trace_select) {
      fmtprint("Dump of leaf\n");
      dump_node(remaining, Node(child, file.wide()));
    }
    if (change.wants_record()) {
      const CollapseRecord record{t25_freelist_head(descent), parent_at, n, remaining, child};
      if (!change.begin(record.encode(), {})) return -1;
    }
    Node moved(child, file.wide());
    const LockRouting all{std::nullopt, 0, parent_at};
    if (move_page_locks(descent, remaining, all, true) != lock_status::granted) return -1;
    if (change.crash_point(41)) return -1;
    if (descent.change_write(parent_at, child) != 0) {
      trace_print("\n===DBpack25(G2): DBwblok write error of node 0x%b.\n", hex(parent_at));
      return -1;
    }
    if (change.crash_point(42)) return -1;
    if (moved.is_leaf()) {
      if (!set_link(descent, moved.left(), true, parent_at, &change, 43)) return -1;
      if (moved.right() != 0) trace_print("DBpack25(r): writing to 0x%b\n", hex(moved.right()));
      if (!set_link(descent, moved.right(), false, parent_at, &change, 47)) return -1;
    }
    if (remaining + t25_page_size < truncate || !can_cut(file)) {
      trace_print("DBpack25(Xf): updating freechain\n");
      if (!free_page_at(descent, remaining, change, {51, 0, 52, 53})) {
        if (!t25_crash_stop) trace_print("\n===DBpack25(G5): update freechain error\n");
        return -1;
      }
    } else {
      truncate = remaining;
      cut = true;
    }
    pulled_up = remaining;
    change.finish();
    return 0;
  }

  if (n >= parent.count()) {
    trace_print("\nDBpack25: Is last slot. Setting new default to slot %i.\n", parent.count() - 1);
    const int last = parent.count() - 1;
    parent.cut_bytes(last);
    // The child before the freed one becomes the last child.
    parent.set_child(last + 1, 0);
    parent.set_count(last);
  } else {
    trace_print("\nDBpack25: Not last slot, so packing\n");
    parent.cut_bytes(n);
    for (int i = n; i < parent.count(); ++i) parent.set_child(i, parent.child(i + 1));
    parent.set_child(parent.count(), 0);
    parent.close_slot(n);
  }
  trace_print("DBpack25: writing to 0x%b\n", hex(parent_at));
  if (descent.change_write(parent_at, page) != 0) {
    trace_print("\n===DBpack25(G8): DBwblok write error of node 0x%b.\n", hex(parent_at));
    return -1;
  }
  return 0;
}

namespace {

// A sibling that holds more entries than this takes no more from a merge.
constexpr int crowded_sibling = 64;
// The bytes an interior page keeps free beside its entries.
constexpr int interior_slack = 3;

/// The two pages as a merge leaves them, and where the new entry's slot is.
struct MergedPages {
  Image leaf = Image(t25_page_size);
  Image sibling = Image(t25_page_size);
  bool new_in_sibling = false;
  int reserved = -1;
};

/// Into the left sibling: the leaf's first entries, as far as half the sibling's area.
MergedPages merge_into_left(const Node& leaf, const std::vector<LeafPiece>& pieces, int size,
                            const Image& sibling_image, bool wide) {
  MergedPages out;
  Node nl(out.leaf, wide), ns(out.sibling, wide);
  nl.clear_as(t25_tag::leaf);
  nl.set_left(leaf.left());
  nl.set_right(leaf.right());
  std::copy(sibling_image.begin(), sibling_image.end(), out.sibling.begin());
  const int area = leaf.area_size();
  int to_place = leaf.free_head() + size;
  std::size_t i = 0;
  for (; i < pieces.size(); ++i) {
    const int n = pieces[i].is_new ? size : static_cast<int>(pieces[i].bytes.size());
    if (to_place <= area && ns.count() > crowded_sibling) break;
    if (ns.free_head() + n > area / 2 || ns.count() >= leaf_slots) break;
    if (pieces[i].is_new) {
      out.reserved = ns.reserve_entry();
      out.new_in_sibling = true;
    } else {
      ns.add_entry(pieces[i].bytes);
    }
    to_place -= n;
  }
  for (; i < pieces.size(); ++i) {
    if (pieces[i].is_new)
      out.reserved = nl.reserve_entry();
    else
      nl.add_entry(pieces[i].bytes);
  }
  return out;
}

/// Into the right sibling: the leaf's last entries, as long as the sibling keeps half its area
/// free. Nothing when not one entry can move.
std::optional<MergedPages> merge_into_right(const Node& leaf, const std::vector<LeafPiece>& pieces, int size,
                                            const Node& sibling, bool wide) {
  const int half = leaf.area_size() / 2;
  int space = sibling.free_space() - size;
  int moving = 0;
  for (std::size_t j = pieces.size(); j-- > 0;) {
    if (pieces[j].is_new) continue;
    const int n = static_cast<int>(pieces[j].bytes.size());
    if (space - n < half) break;
    space -= n;
    ++moving;
    if (sibling.count() + moving > crowded_sibling) break;
  }
  if (moving == 0) return std::nullopt;
  // The first piece that moves.
  std::size_t boundary = pieces.size();
  for (int seen = 0; boundary > 0 && seen < moving;)
    if (!pieces[--boundary].is_new) ++seen;
  MergedPages out;
  Node nl(out.leaf, wide), ns(out.sibling, wide);
  nl.clear_as(t25_tag::leaf);
  nl.set_left(leaf.left());
  nl.set_right(leaf.right());
  ns.clear_as(t25_tag::leaf);
  ns.set_left(sibling.left());
  ns.set_right(sibling.right());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool to_sibling = i >= boundary;
    Node& into = to_sibling ? ns : nl;
    if (pieces[i].is_new) {
      out.reserved = into.reserve_entry();
      out.new_in_sibling = to_sibling;
    } else {
      into.add_entry(pieces[i].bytes);
    }
  }
  for (int i = 0; i < sibling.count(); ++i) ns.add_entry(sibling.entry(i));
  return out;
}

/// The page that takes the new entry must have its bytes and a slot, and the leaf must keep one
/// entry.
bool merged_pages_fit(const Node& nl, const Node& ns, bool new_in_sibling, int size) {
  const int area = nl.area_size();
  const Node& receiver = new_in_sibling ? ns : nl;
  const Node& other = new_in_sibling ? nl : ns;
  return receiver.count() <= leaf_slots && receiver.free_head() + size <= area &&
         other.count() <= leaf_slots && other.free_head() <= area && nl.count() != 0;
}

void trace_merge(Descent& descent, int slot, bool full, STR key, MergeSide side, std::int64_t sibling_at,
                 const Node& leaf, const Node& sibling) {
  if (!ak_trace_select) return;
  const std::int64_t leaf_at = descent.page_address();
  fmtprint(trace_directives("\nIn DBmerget25 BEFORE %c merge of 0x%b and 0x%b\n"),
           std::string(1, static_cast<char>(side)), hex(sibling_at), hex(leaf_at));
  fmtprint(trace_directives("\nKey = %s in slot %i"), std::string(key), slot);
  fmtprint("\nFlag = %i", full ? 1 : 0);
  fmtprint("\nDump of lnodeptr at start");
  dump_leaf(leaf_at, leaf);
  fmtprint("\nDump of mpage at start");
  dump_leaf(sibling_at, sibling);
}

/// The trace of a finished merge: the new entry's slot and both pages.
void trace_merged(int reserved, std::int64_t leaf_at, const Node& leaf, std::int64_t sibling_at,
                  const Node& sibling) {
  if (!ak_trace_select) return;
  fmtprint("\nDBmerget25: AFTER merge");
  fmtprint("\nNewslot is %i", reserved);
  fmtprint("\nDBmerget25: Dump of opage at end");
  dump_leaf(leaf_at, leaf);
  fmtprint("\nDBmerget25: Dump of npage at end");
  dump_leaf(sibling_at, sibling);
}

/// The warm-start record of a merge: the parent, the left one's slot in it, and both pages as
/// the file holds them before the change.
WarmRecord merge_record(const Descent& descent, bool left_mode, std::int64_t leaf_at, std::int64_t sibling_at,
                        const Image& leaf_on_disk, const Image& sibling_image) {
  const PathStep& parent = descent.path[static_cast<std::size_t>(descent.depth - 1)];
  MergeRecord record{parent.address, parent.child, leaf_at, sibling_at, leaf_on_disk, sibling_image};
  if (left_mode) {
    record.left_slot = parent.child - 1;
    std::swap(record.left, record.right);
    std::swap(record.left_page, record.right_page);
  }
  return record.encode();
}

}  // namespace

int DBmerget25(Descent& descent, int slot, int size, bool full, STR key, MergeSide side,
               std::int64_t sibling_at, std::vector<std::byte>& sibling_image,
               std::span<const std::byte> keep) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  const bool wide = file.wide();
  const std::int64_t leaf_at = descent.page_address();
  Image leaf_image = descent.page();
  const Node leaf(leaf_image, wide);
  const Node sibling(sibling_image, wide);
  trace_merge(descent, slot, full, key, side, sibling_at, leaf, sibling);
  if (!usable(file.handle)) {
    btree_diagnostic("DBmerget25: MFcheck(1) failure for file %n.\n", file.path());
    return -1;
  }
  const bool left_mode = side == MergeSide::left;
  if (!left_mode && sibling.count() > crowded_sibling) return -2;

  const std::vector<LeafPiece> pieces = leaf_pieces(leaf, slot, full);
  std::optional<MergedPages> merged = left_mode ? merge_into_left(leaf, pieces, size, sibling_image, wide)
                                                : merge_into_right(leaf, pieces, size, sibling, wide);
  if (!merged) return -2;
  const Node nl(merged->leaf, wide), ns(merged->sibling, wide);
  const bool new_in_sibling = merged->new_in_sibling;
  const int reserved = merged->reserved;
  if (!merged_pages_fit(nl, ns, new_in_sibling, size)) return -2;

  // The new separator: the highest key of the left one of the two.
  const Node& left_one = left_mode ? ns : nl;
  const bool new_is_left_last = (left_mode == new_in_sibling) && reserved == left_one.count() - 1;
  const std::string separator =
      new_is_left_last ? std::string(key) : std::string(left_one.key(left_one.count() - 1));
  const Node& old_left = left_mode ? sibling : leaf;
  const std::string old_separator(old_left.count() > 0 ? old_left.key(old_left.count() - 1) : STR{});
  if (descent.parent_free_head + interior_entry_length(separator.size()) -
          interior_entry_length(old_separator.size()) + interior_slack >
      nl.layout().interior_area_size())
    return -2;

  const LockRouting routing =
      left_mode ? LockRouting{separator, leaf_at, sibling_at} : LockRouting{separator, sibling_at, leaf_at};
  if (move_page_locks(descent, leaf_at, routing, true) != lock_status::granted) return -1;
  StructuralChange change(file);
  if (change.wants_record()) {
    // The leaf as the file holds it: without the slot opened for the new entry.
    const Image leaf_on_disk = written_form(leaf_image, full ? -1 : slot, keep, wide);
    if (!change.begin(merge_record(descent, left_mode, leaf_at, sibling_at, leaf_on_disk, sibling_image),
                      old_separator))
      return -1;
  }
  if (change.crash_point(71)) return -1;
  const Image leaf_disk = written_form(merged->leaf, new_in_sibling ? -1 : reserved, keep, wide);
  const Image sibling_disk = written_form(merged->sibling, new_in_sibling ? reserved : -1, keep, wide);
  if (!step.write(leaf_at, leaf_disk, "DBmerget25(A): writing to 0x%b\n",
                  "DBmerget25: WRITE(1) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(72) || change.crash_point(73)) return -1;
  if (!step.write(sibling_at, sibling_disk, "DBmerget25(B): writing to 0x%b\n",
                  "DBmerget25: WRITE(2) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(74)) return -1;
  descent.page() = new_in_sibling ? merged->sibling : merged->leaf;
  descent.set_page_address(new_in_sibling ? sibling_at : leaf_at);
  file.cur_block = descent.page_address();
  trace_print(
      left_mode
          ? (new_in_sibling ? "\nDBmerget25: Ll:passing up mpage" : "\nDBmerget25: Lr:passing up opage")
          : (new_in_sibling ? "\nDBmerget25: Rr:passing up npage" : "\nDBmerget25: Rl:passing up opage"));
  if (DBt25mpar(descent, descent.depth, side, separator) != 0) return -1;
  // Locks that cannot follow fail the change, whose pages are then put back.
  if (!follow_page_locks(descent, leaf_at, routing)) return -1;
  trace_merged(reserved, leaf_at, nl, sibling_at, ns);
  change.finish();
  return reserved;
}

int DBt25mpar(Descent& descent, int depth, MergeSide side, STR key) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  const PathStep& up = descent.path[static_cast<std::size_t>(depth - 1)];
  const int slot = side == MergeSide::left ? up.child - 1 : up.child;
  Image page(t25_page_size);
  if (t25_read_block(file, up.address, page) != 0) {
    btree_diagnostic("DBt25mpar: DBrblok read error of node 0x%b in file %n.\n", hex(up.address),
                     file.path());
    return -1;
  }
  Node parent(page, file.wide());
  if (!parent.is_interior() || !parent.sound() || slot < 0 || slot >= parent.count()) return -1;
  trace_print("\nDBt25mpar: BEFORE update of node 0x%b", hex(up.address));
  parent.cut_bytes(slot);
  const std::string entry = interior_entry(slot, key);
  if (parent.free_head() + static_cast<int>(entry.size()) > parent.area_size()) return -1;
  parent.set_offset(slot, parent.append(as_bytes(entry)));
  parent.set_length(slot, static_cast<int>(entry.size()));
  if (!step.write(up.address, page, "DBt25mpar(Z): writing to 0x%b\n",
                  "DBt25mpar: DBwblok write error of node 0x%b in file %n.\n"))
    return -1;
  trace_print("\nDBt25mpar: AFTER update of node 0x%b", hex(up.address));
  return 0;
}

}  // namespace kestrune
