// Leaf and interior splits. New pages are written before the page at the old address, and both
// before the parent learns of them, so that a crash between two writes leaves the old parent
// pointing at a complete right half (see README.md).

#include <cstring>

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

void add_interior(Node& node, STR key, std::int64_t child) {
  const int slot = node.count();
  const std::string entry = interior_entry(slot, key);
  node.add_entry(as_bytes(entry));
  node.set_child(slot, child);
}

// How many of a full leaf's entries a split keeps on the left: half in the middle of the file;
// at its last leaf three quarters and at its first one quarter, so that keys added in order
// leave fuller leaves behind them.
constexpr int split_quarter = leaf_slots / 4;
constexpr int split_half = leaf_slots / 2;
constexpr int split_three_quarters = 3 * leaf_slots / 4;

/// The last old slot that stays on the left of a split. A full leaf counts `leaf_slots`
/// entries; a leaf split for room is divided in the same shares of its own count.
int split_point(const Node& old, int slot, bool full) {
  const int count = old.count();
  if (full) {
    if (slot == count) return old.right() != 0 ? split_half : split_three_quarters;
    if (slot == 0 && old.left() == 0) return split_quarter;
    return split_half;
  }
  if (slot == count - 1 && old.right() == 0) return count * split_three_quarters / leaf_slots;
  if (slot == 0 && old.left() == 0) return count * split_quarter / leaf_slots;
  return count / 2;
}

/// A split's two halves of a leaf, and where the new entry was reserved.
struct Halves {
  Image left = Image(t25_page_size), right = Image(t25_page_size);
  bool new_left = false;
  int slot = -1;
  std::string left_high, right_high;
};

Halves split_leaf(const Node& old, int slot, int size, bool full, STR key, bool wide) {
  Halves h;
  Node left(h.left, wide), right(h.right, wide);
  left.clear_as(t25_tag::leaf);
  right.clear_as(t25_tag::leaf);
  left.set_left(old.left());
  right.set_right(old.right());
  const int p = split_point(old, slot, full);
  const int area = old.area_size();
  const std::vector<LeafPiece> pieces = leaf_pieces(old, slot, full);
  int to_place = old.free_head() + size;
  std::size_t i = 0;
  // The old slot at hand: the new entry stands at `slot`, in the place of the slot opened for
  // it, or (a full leaf) before the old entry there.
  int old_index = 0;
  for (; i < pieces.size(); ++i) {
    const LeafPiece& piece = pieces[i];
    if (to_place <= area && old_index > p) break;
    const int n = piece.is_new ? size : static_cast<int>(piece.bytes.size());
    if (left.free_head() + n > area || left.count() >= leaf_slots) break;
    if (piece.is_new) {
      h.slot = left.reserve_entry();
      h.new_left = true;
      if (!full) ++old_index;
    } else {
      left.add_entry(piece.bytes);
      ++old_index;
    }
    to_place -= n;
  }
  for (; i < pieces.size(); ++i) {
    if (pieces[i].is_new)
      h.slot = right.reserve_entry();
    else
      right.add_entry(pieces[i].bytes);
  }
  auto high = [&](const Node& half, bool new_here) {
    const int last = half.count() - 1;
    if (last < 0) return std::string();
    if (new_here && half.length(last) == 0) return std::string(key);
    return std::string(half.key(last));
  };
  h.left_high = high(left, h.new_left);
  h.right_high = high(right, !h.new_left);
  return h;
}

/// Writes the left link of the page at `address`'s right neighbour (or the right link of its
/// left one) to name `to`. The neighbour is latched by the descent.
bool relink(Descent& descent, std::int64_t neighbour, bool set_right, std::int64_t to) {
  FDESC& file = descent.file();
  Image page(t25_page_size);
  Node node(page, file.wide());
  if (t25_read_block(file, neighbour, page) != 0 || !node.is_leaf()) {
    btree_diagnostic("DBsplit25: DBrblok(3) read fail of 0x%b in file %n.\n", hex(neighbour), file.path());
    return false;
  }
  if (set_right)
    node.set_right(to);
  else
    node.set_left(to);
  if (descent.change_write(neighbour, page) == 0) return true;
  btree_diagnostic("DBsplit25: DBwblok(2) write failure at 0x%b in file %n.\n", hex(neighbour), file.path());
  return false;
}

/// The free-list head after `n` pages were taken from it, for a warm-start record.
std::int64_t head_after(Descent& descent, int n) {
  std::int64_t head = t25_freelist_head(descent);
  for (int i = 0; i < n && head > 0; ++i) head = free_page_link(descent, head);
  return head < 0 ? 0 : head;
}

/// The page the next allocation will give, and the one after it, for a warm-start record.
std::pair<std::int64_t, std::int64_t> next_pages(Descent& descent) {
  const std::int64_t end = tree_file_end(descent);
  std::int64_t first = t25_freelist_head(descent);
  std::int64_t second = first > 0 ? free_page_link(descent, first) : 0;
  const bool first_from_end = first <= 0;
  if (first_from_end) first = end;
  if (second <= 0) second = first_from_end ? end + t25_page_size : end;
  return {first, second};
}

/// The warm-start record of a root split: the free-list head after the two new pages, the two
/// pages the halves will take, and the root as the file holds it.
WarmRecord root_split_record(Descent& descent, std::span<const std::byte> root_page) {
  const auto [left_page, right_page] = next_pages(descent);
  return RootSplitRecord{head_after(descent, 2), left_page, right_page, root_page}.encode();
}

/// The warm-start record of a split below the root: the free-list head after the new page,
/// the split page's parent and its slot there, the new page, and the split page as the file
/// holds it.
WarmRecord split_record(Descent& descent, const PathStep& parent, std::int64_t page_at,
                        std::span<const std::byte> page) {
  const std::int64_t freelist_head = head_after(descent, 1);
  return SplitRecord{freelist_head, parent.address, parent.child, next_pages(descent).first, page_at, page}
      .encode();
}

int root_leaf_split(Descent& descent, Halves& h, StructuralChange& change, std::span<const std::byte> keep,
                    std::span<const std::byte> on_disk) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  const std::int64_t root = file.first_group;
  trace_print("\nDBsplit25: CONVERTING root address from leaf to internal node!!!\n");
  if (change.wants_record() && !change.begin(root_split_record(descent, on_disk), {})) return -1;
  std::int64_t left_at = 0, right_at = 0;
  if (!step.take_page(left_at, h.left, "DBsplit25: get_overt25(1) failure on file %n.\n")) return -1;
  if (change.crash_point(126)) return -1;
  if (!step.take_page(right_at, h.right, "DBsplit25: get_overt25(3) failure on file %n.\n")) return -1;
  if (change.crash_point(127)) return -1;
  Node left(h.left, file.wide()), right(h.right, file.wide());
  left.set_left(0);
  left.set_right(right_at);
  right.set_left(left_at);
  right.set_right(0);
  // The record locks follow the keys before any page changes, so that a lock table without
  // room refuses the insert with the file unchanged.
  descent.routing = {h.left_high, right_at, left_at};
  if (move_page_locks(descent, root, descent.routing, true) != lock_status::granted) return -1;
  const Image left_disk = written_form(h.left, h.new_left ? h.slot : -1, keep, file.wide());
  const Image right_disk = written_form(h.right, h.new_left ? -1 : h.slot, keep, file.wide());
  if (!step.write(left_at, left_disk, "DBsplit25(F): writing to %a\n",
                  "DBsplit25: WRITE(6) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(128)) return -1;
  if (!step.write(right_at, right_disk, "DBsplit25(G): writing to 0x%b\n",
                  "DBsplit25: WRITE(7) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(129)) return -1;
  Image root_page(t25_page_size);
  Node node(root_page, file.wide());
  node.clear_as(t25_tag::interior);
  add_interior(node, h.left_high, left_at);
  node.set_child(1, right_at);
  if (!step.write(root, root_page, "\nWriting inodeptr node 0x%b\n",
                  "DBsplit25: WRITE(8) error to address 0x%b in file %n.\n"))
    return -1;
  if (ak_trace_select) {
    fmtprint("DBsplit25: New root node:\n");
    dump_interior(root, node);
    fmtprint("DBsplit25: New left leaf node:\n");
    dump_leaf(left_at, left);
    fmtprint("DBsplit25: New right leaf node:\n");
    dump_leaf(right_at, right);
  }
  if (change.crash_point(130)) return -1;
  descent.page() = h.new_left ? h.left : h.right;
  descent.set_page_address(h.new_left ? left_at : right_at);
  file.cur_block = descent.page_address();
  // Locks that cannot follow fail the change, whose pages are then put back.
  if (!follow_page_locks(descent, root, descent.routing)) return -1;
  change.finish();
  return h.slot;
}

}  // namespace

std::vector<LeafPiece> leaf_pieces(const Node& old, int slot, bool full) {
  std::vector<LeafPiece> pieces;
  for (int i = 0; i < old.count(); ++i) {
    if (i == slot) pieces.push_back({{}, true});
    if (i == slot && !full) continue;
    pieces.push_back({old.entry(i), false});
  }
  if (slot >= old.count()) pieces.push_back({{}, true});
  return pieces;
}

std::vector<std::byte> written_form(const std::vector<std::byte>& image, int slot,
                                    std::span<const std::byte> keep, bool wide) {
  Image disk = image;
  if (slot < 0) return disk;
  Node node(disk, wide);
  if (keep.empty() || node.free_head() + static_cast<int>(keep.size()) > node.area_size()) {
    node.close_slot(slot);
  } else {
    node.set_offset(slot, node.append(keep));
    node.set_length(slot, static_cast<int>(keep.size()));
    node.renumber(slot);
  }
  return disk;
}

std::int64_t t25_child_for_key(const Descent& descent, STR key) {
  const LockRouting& r = descent.routing;
  if (r.separator && t25_compare(descent.file(), key, *r.separator) > 0) return r.above;
  return r.others;
}

namespace {

// A sibling with fewer entries than this, a quarter of its area or less in use, takes entries
// from a full leaf instead of the leaf splitting.
constexpr int sparse_entries = 32;

/// Whether the leaf at `at` is sparse; -1 when it cannot be read. `sibling` keeps its image.
int sparse_sibling(FDESC& file, std::int64_t at, bool left_one, int quarter, Image& sibling) {
  if (t25_read_block(file, at, sibling) != 0) {
    btree_diagnostic(left_one ? "DBsplit25: DBrblok(1) read fail of 0x%b in file %n.\n"
                              : "DBsplit25: DBrblok(2) read fail of 0x%b in file %n.\n",
                     hex(at), file.path());
    return -1;
  }
  // A page whose key table is damaged takes nothing: the leaf splits instead.
  const Node s(sibling, file.wide());
  return s.is_leaf() && s.sound() && s.count() < sparse_entries && s.free_head() < quarter ? 1 : 0;
}

/// A sparse sibling under the same parent takes entries instead of the leaf splitting: the
/// result of that move, or nothing when the leaf must split after all (the page in hand put
/// back).
std::optional<int> redistribute(Descent& descent, int slot, int size, bool full, STR key,
                                std::span<const std::byte> keep, const Node& old, const Image& old_image) {
  FDESC& file = descent.file();
  const std::int64_t old_address = descent.page_address();
  const int depth = descent.depth;
  const PathStep& parent = descent.path[static_cast<std::size_t>(depth - 1)];
  Image sibling(t25_page_size);
  const int quarter = old.area_size() / 4;
  if (parent.child > 0 && old.left() != 0) {
    const int r = sparse_sibling(file, old.left(), true, quarter, sibling);
    if (r < 0) return -1;
    if (r == 1) {
      const int got = DBmerget25(descent, slot, size, full, key, MergeSide::left, old.left(), sibling, keep);
      if (got != -2) return got;
    }
  }
  // Only a leaf that is not its parent's last child has a right sibling under that parent.
  if (old.right() != 0 && parent.child < parent_count(descent, depth)) {
    const int r = sparse_sibling(file, old.right(), false, quarter, sibling);
    if (r < 0) return -1;
    if (r == 1) {
      const int got =
          DBmerget25(descent, slot, size, full, key, MergeSide::right, old.right(), sibling, keep);
      if (got != -2) return got;
    }
  }
  descent.page() = old_image;
  descent.set_page_address(old_address);
  return std::nullopt;
}

/// A leaf below the root splits: the left half goes to a new page, the right half stays at the
/// leaf's address, and the parent learns of the new page.
int split_leaf_below_root(Descent& descent, Halves& h, std::span<const std::byte> keep,
                          std::span<const std::byte> on_disk, const Node& old, STR key) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  const std::int64_t old_address = descent.page_address();
  const int depth = descent.depth;
  const PathStep& parent = descent.path[static_cast<std::size_t>(depth - 1)];
  StructuralChange change(file);
  if (change.wants_record() && !change.begin(split_record(descent, parent, old_address, on_disk), key))
    return -1;
  std::int64_t new_page = 0;
  if (!step.take_page(new_page, h.left, "DBsplit25: get_overt25(5) failure on file %n.\n")) return -1;
  if (new_page < 0) {
    btree_diagnostic("DBsplit25: get_overt25(6) failure on file %n.\n", file.path());
    return -1;
  }
  Node left(h.left, file.wide()), right(h.right, file.wide());
  right.set_left(new_page);
  left.set_right(old_address);
  descent.routing = {h.left_high, old_address, new_page};
  if (move_page_locks(descent, old_address, descent.routing, true) != lock_status::granted) return -1;
  if (change.crash_point(105)) return -1;
  const Image left_disk = written_form(h.left, h.new_left ? h.slot : -1, keep, file.wide());
  const Image right_disk = written_form(h.right, h.new_left ? -1 : h.slot, keep, file.wide());
  if (!step.write(new_page, left_disk, "DBsplit25(H): writing to 0x%b\n",
                  "DBsplit25: WRITE(9) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(106)) return -1;
  if (!step.write(old_address, right_disk, "DBsplit25(G): writing to 0x%b\n",
                  "DBsplit25: WRITE(10) error to address 0x%b in file %n.\n"))
    return -1;
  if (ak_trace_select) {
    fmtprint("\n===DBsplit25: AFTER leaf split.\n");
    fmtprint("DBsplit25: New left leaf node:\n");
    dump_leaf(new_page, left);
    fmtprint("DBsplit25: New right leaf node:\n");
    dump_leaf(old_address, right);
  }
  if (change.crash_point(107)) return -1;
  descent.separator_lowered = false;
  if (DBt25par(descent, depth, new_page, old_address, h.left_high, STR(h.right_high)) != 0) {
    btree_diagnostic("DBsplit25: error returned from DBt25par.\n");
    return -1;
  }
  if (change.crash_point(108)) return -1;
  if (old.left() != 0 && !relink(descent, old.left(), true, new_page)) return -1;
  // Locks that cannot follow fail the change, whose pages are then put back, and every lock
  // stays under the page it was filed under.
  PageLockMoves locks(descent);
  if (!locks.follow(old_address, descent.routing)) return -1;
  // A lowered separator hands the keys above the right half's new highest key to the next leaf,
  // whether it was the parent's or, the leaf being the parent's last child, one further up.
  if (old.right() != 0 && descent.separator_lowered && !h.right_high.empty() &&
      !locks.follow(old_address, {h.right_high, old.right(), old_address}))
    return -1;
  locks.keep();
  descent.page() = h.new_left ? h.left : h.right;
  descent.set_page_address(h.new_left ? new_page : old_address);
  file.cur_block = descent.page_address();
  change.finish();
  return h.slot;
}

}  // namespace

int DBsplit25(Descent& descent, int slot, int size, bool full, STR key, std::span<const std::byte> keep) {
  FDESC& file = descent.file();
  trace_print("\nDBsplit25: file: %n\n", file.path());
  trace_print("slot: %i, size: %i, flag:%i, key:%s\n", slot, size, full ? 1 : 0, std::string(key));
  trace_flush();
  if (!usable(file.handle)) {
    btree_diagnostic("DBsplit25: MFcheck(1) failure for file %n.\n", file.path());
    return -1;
  }
  const std::int64_t old_address = descent.page_address();
  Image old_image = descent.page();
  const Node old(old_image, file.wide());
  if (descent.depth > 0) {
    if (const std::optional<int> moved = redistribute(descent, slot, size, full, key, keep, old, old_image))
      return *moved;
  }
  if (ak_trace_select) {
    fmtprint(trace_directives("\n===DBsplit25: BEFORE leaf split of 0x%b\n"), hex(old_address));
    dump_leaf(old_address, old);
  }
  Halves h = split_leaf(old, slot, size, full, key, file.wide());
  // The warm start puts the leaf back as the file holds it: without the slot opened for the new
  // entry.
  const Image on_disk = written_form(old_image, full ? -1 : slot, keep, file.wide());
  if (descent.depth == 0) {
    StructuralChange change(file);
    return root_leaf_split(descent, h, change, keep, on_disk);
  }
  return split_leaf_below_root(descent, h, keep, on_disk, old, key);
}

// ---- the parent ----

namespace {

/// The parent's entries in key order as the insert leaves them: (key, child) pairs and the
/// last child.
struct Sequence {
  std::vector<std::pair<std::string, std::int64_t>> entries;
  std::int64_t last_child = 0;
};

Sequence inserted(const Node& parent, int v, std::int64_t left, std::int64_t right, STR left_key,
                  std::optional<STR> right_key) {
  Sequence s;
  const int n = parent.count();
  for (int i = 0; i < n; ++i) {
    if (i == v) {
      s.entries.emplace_back(std::string(left_key), left);
      s.entries.emplace_back(std::string(right_key ? *right_key : parent.key(i)), right);
      continue;
    }
    s.entries.emplace_back(std::string(parent.key(i)), parent.child(i));
  }
  if (v >= n) {
    s.entries.emplace_back(std::string(left_key), left);
    s.last_child = right;
  } else {
    s.last_child = parent.child(n);
  }
  return s;
}

struct InteriorHalves {
  Image left = Image(t25_page_size), right = Image(t25_page_size);
  std::string separator;
};

InteriorHalves split_interior(const Sequence& s, int parent_count, bool wide) {
  InteriorHalves h;
  Node left(h.left, wide), right(h.right, wide);
  left.clear_as(t25_tag::interior);
  right.clear_as(t25_tag::interior);
  trace_print("\n===DBt25par: milestone J\n");
  const int area = left.area_size();
  int to_place = 0;
  for (const auto& e : s.entries) to_place += interior_entry_length(e.first.size());
  std::size_t i = 0;
  for (; i + 1 < s.entries.size(); ++i) {
    const int n = interior_entry_length(s.entries[i].first.size());
    const bool keep_going = to_place > area || static_cast<int>(i) <= parent_count / 2;
    if (!keep_going || left.free_head() + n > area || left.count() >= interior_keys - 1) break;
    add_interior(left, s.entries[i].first, s.entries[i].second);
    to_place -= n;
  }
  trace_print("\n===DBt25par: milestone K\n");
  // The entry where the walk stopped moves up; its child ends the left node.
  h.separator = s.entries[i].first;
  left.set_child(left.count(), s.entries[i].second);
  trace_print("\n===DBt25par: milestone L\n");
  for (++i; i < s.entries.size(); ++i) add_interior(right, s.entries[i].first, s.entries[i].second);
  trace_print("\n===DBt25par: milestone M\n");
  right.set_child(right.count(), s.last_child);
  trace_print("\n===DBt25par: milestone N\n");
  return h;
}

}  // namespace

int parent_count(Descent& descent, int depth) {
  Image page(t25_page_size);
  if (t25_read_block(descent.file(), descent.path[static_cast<std::size_t>(depth - 1)].address, page) != 0)
    return 0;
  return Node(page, descent.wide()).count();
}

namespace {

/// The parent has room: the new entry goes in at `v`, its key `v` replaced first when the right
/// half's highest key changed.
int insert_in_parent(Descent& descent, Image& page, std::int64_t parent_at, int v, std::int64_t left,
                     std::int64_t right, STR left_key, std::optional<STR> replacement) {
  FDESC& file = descent.file();
  Node parent(page, file.wide());
  // The milestones mark each step, taken or not, in the order the steps come.
  trace_print("\n===DBt25par: room to insert\n");
  trace_print("\n===DBt25par: milestone A\n");
  trace_print("\n===DBt25par: milestone B\n");  // key V compared with the right key
  if (replacement) parent.cut_bytes(v);
  trace_print("\n===DBt25par: milestone C\n");
  if (replacement) {
    const std::string entry = interior_entry(v, *replacement);
    parent.set_offset(v, parent.append(as_bytes(entry)));
    parent.set_length(v, static_cast<int>(entry.size()));
  }
  trace_print("\n===DBt25par: milestone D\n");
  parent.open_slot(v);
  trace_print("\n===DBt25par: milestone E\n");
  const std::string entry = interior_entry(v, left_key);
  parent.set_offset(v, parent.append(as_bytes(entry)));
  parent.set_length(v, static_cast<int>(entry.size()));
  trace_print("\n===DBt25par: milestone F\n");
  parent.set_child(v, left);
  parent.set_child(v + 1, right);
  trace_print("\n===DBt25par: milestone G\n");
  if (descent.change_write(parent_at, page) != 0) {
    btree_diagnostic("DBt25par: DBwblok(1) write failure at 0x%b in file %n.\n", hex(parent_at), file.path());
    return -1;
  }
  trace_print("\n===DBt25par: milestone H\n");
  if (ak_trace_select) {
    fmtprint(trace_directives("\n===DBt25par: AFTER update of node 0x%b.\n"), hex(parent_at));
    dump_interior(parent_at, parent);
  }
  return 0;
}

/// The root splits: both halves go to new pages and the root, at its own address, becomes the
/// one separator between them.
int split_root(Descent& descent, InteriorHalves& h, const Image& page, std::int64_t parent_at) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  trace_print("\nDBt25par: Root node requires split depth==1\n");
  StructuralChange change(file);
  if (change.wants_record() && !change.begin(root_split_record(descent, page), {})) return -1;
  std::int64_t left_at = 0, right_at = 0;
  if (!step.take_page(left_at, h.left, "DBt25par: get_overt25(1) failure in file %n.\n")) return -1;
  if (change.crash_point(121)) return -1;
  if (!step.take_page(right_at, h.right, "DBt25par: get_overt25(2) failure in file %n.\n")) return -1;
  if (change.crash_point(122)) return -1;
  trace_print("\n===DBt25par: milestone Q\n");
  if (!step.write(left_at, h.left, "DBt25par(A): writing to 0x%b\n",
                  "DBt25par: WRITE(1) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(123)) return -1;
  if (!step.write(right_at, h.right, "DBt25par(B): writing to 0x%b\n",
                  "DBt25par: WRITE(2) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(124)) return -1;
  trace_print("\n===DBt25par: milestone R\n");
  Image root(t25_page_size);
  Node node(root, file.wide());
  node.clear_as(t25_tag::interior);
  add_interior(node, h.separator, left_at);
  node.set_child(1, right_at);
  if (!step.write(parent_at, root, "DBt25par(C): writing to 0x%b\n",
                  "DBt25par: WRITE(3) error to address 0x%b in file %n.\n"))
    return -1;
  trace_print("\n===DBt25par: milestone S\n");
  if (ak_trace_select) {
    fmtprint("DBt25par: New root node:\n");
    dump_interior(parent_at, node);
    fmtprint("New left leaf node:\n");
    dump_interior(left_at, Node(h.left, file.wide()));
    fmtprint("New right leaf node:\n");
    dump_interior(right_at, Node(h.right, file.wide()));
  }
  if (change.crash_point(125)) return -1;
  change.finish();
  return 0;
}

/// An interior page below the root splits: the left half goes to a new page, the right half
/// stays at the page's address, and the separator goes up a level.
int split_interior_below_root(Descent& descent, int depth, InteriorHalves& h, const Image& page,
                              std::int64_t parent_at, const std::optional<std::string>& right_high) {
  FDESC& file = descent.file();
  ChangeStep step(descent);
  StructuralChange change(file);
  // The undo puts the split page back and takes the separator out of that page's parent.
  const PathStep& grand = descent.path[static_cast<std::size_t>(depth - 2)];
  if (change.wants_record() && !change.begin(split_record(descent, grand, parent_at, page), {})) return -1;
  if (change.crash_point(101)) return -1;
  std::int64_t new_page = 0;
  if (!step.take_page(new_page, h.left, "DBt25par: get_overt25(3) failure in file %n.\n")) return -1;
  if (change.crash_point(102)) return -1;
  trace_print("\n===DBt25par: milestone Q\n");
  if (!step.write(new_page, h.left, "DBt25par(D): writing to 0x%b\n",
                  "DBt25par: WRITE(4) error to address 0x%b in file %n.\n"))
    return -1;
  if (change.crash_point(103)) return -1;
  trace_print("\n===DBt25par: milestone R\n");
  if (!step.write(parent_at, h.right, "DBt25par(E): writing to 0x%b\n",
                  "DBt25par: WRITE(5) error to address 0x%b in file %n.\n"))
    return -1;
  trace_print("\n===DBt25par: milestone S\n");
  if (ak_trace_select) {
    fmtprint("\n===In DBt25par AFTER parent node update.\n");
    fmtprint("New left node:\n");
    dump_interior(new_page, Node(h.left, file.wide()));
    fmtprint("New right node:\n");
    dump_interior(parent_at, Node(h.right, file.wide()));
  }
  if (change.crash_point(104)) return -1;
  const int rc = DBt25par(descent, depth - 1, new_page, parent_at, h.separator,
                          right_high ? std::optional<STR>(*right_high) : std::nullopt);
  if (rc != 0) {
    btree_diagnostic("DBt25par: error returned from recursive DBt25par call.\n");
    return -1;
  }
  change.finish();
  return 0;
}

}  // namespace

int DBt25par(Descent& descent, int depth, std::int64_t left, std::int64_t right, STR left_key,
             std::optional<STR> right_key) {
  FDESC& file = descent.file();
  const PathStep& up = descent.path[static_cast<std::size_t>(depth - 1)];
  const std::int64_t parent_at = up.address;
  const int v = up.child;
  Image page(t25_page_size);
  trace_print("Entering DBt25par function.\n");
  trace_print("Calling DBrblok to read 0x%b\n", hex(parent_at));
  if (t25_read_block(file, parent_at, page) != 0) {
    btree_diagnostic("DBt25par: DBrblok read fail of 0x%b in file %n.\n", hex(parent_at), file.path());
    return -1;
  }
  const Node parent(page, file.wide());
  if (!parent.is_interior() || !parent.sound() || v > parent.count()) {
    btree_diagnostic("DBt25par: DBrblok read fail of 0x%b in file %n.\n", hex(parent_at), file.path());
    return -1;
  }
  if (ak_trace_select) {
    fmtprint(trace_directives("\n===DBt25par: BEFORE update of node 0x%b.\n"), hex(parent_at));
    dump_interior(parent_at, parent);
  }
  const bool replace = v < parent.count() && right_key && parent.key(v) != *right_key;
  if (replace) descent.separator_lowered = true;
  const int new_length = interior_entry_length(left_key.size());
  // A longer replacement for key V needs room too.
  const int growth = replace ? interior_entry_length(right_key->size()) - parent.length(v) : 0;
  if (new_length + growth + parent.free_head() < parent.area_size() && parent.count() < interior_keys)
    return insert_in_parent(descent, page, parent_at, v, left, right, left_key,
                            replace ? right_key : std::nullopt);

  trace_print("\nIn DBt25par: Internal node 0x%b requires splitting\n", hex(parent_at));
  const Sequence s = inserted(parent, v, left, right, left_key, right_key);
  trace_print("\n===DBt25par: milestone I\n");
  InteriorHalves h = split_interior(s, parent.count(), file.wide());
  // The right node's new highest key goes up only when the old page was the last child.
  std::optional<std::string> right_high;
  if (v >= parent.count() && right_key) right_high = std::string(*right_key);
  trace_print("\n===DBt25par: milestone O\n");
  trace_print("\n===DBt25par: milestone P\n");
  if (depth == 1) return split_root(descent, h, page, parent_at);
  return split_interior_below_root(descent, depth, h, page, parent_at, right_high);
}

}  // namespace kestrune
