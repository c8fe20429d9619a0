// The warm-start repairs of overflow buffers taken or given back for a record, of dynamic-file
// splits and merges and of B-tree splits, redistributions and freed pages.

#include "fileorg/warm/warm_repair.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "file/descriptor.h"
#include "file/groups/block.h"
#include "file/groups/space.h"
#include "file/groups/walk.h"
#include "file/hash.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/records.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/tree.h"
#include "fileorg/dynamic/resize_common.h"
#include "os/file.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::byte>;

/// The fields of a warm-start record, read where its layout puts them.
class RecordView {
 public:
  explicit RecordView(std::span<const std::byte> bytes) : bytes_(bytes) {}
  bool has(std::size_t at, std::size_t n) const { return at + n <= bytes_.size(); }
  std::int32_t i32(std::size_t at) const {
    std::int32_t v = 0;
    if (has(at, 4)) std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  std::int64_t i64(std::size_t at) const {
    std::int64_t v = 0;
    if (has(at, 8)) std::memcpy(&v, bytes_.data() + at, 8);
    return v;
  }
  std::span<const std::byte> part(std::size_t at, std::size_t n) const { return bytes_.subspan(at, n); }

 private:
  std::span<const std::byte> bytes_;
};

// ---- dynamic files ----

/// Where the chain of the block image at `address` goes on: the link that leaves the block, 0
/// at the chain's end.
std::int64_t leaves_at(const FDESC& file, std::span<const std::byte> image, std::int64_t address) {
  const ItemLayout items(file.layout);
  const std::int64_t end = address + file.group_size;
  std::int64_t at = address;
  for (int n = 0; n < file.group_size; ++n) {
    const ItemHeader header = items.read(image, static_cast<std::size_t>(at - address));
    if (header.flag(item_flag::forward_to_over) || header.forward <= at || header.forward >= end)
      return header.forward;
    at = header.forward;
  }
  return 0;
}

/// Writes a chain's images back: the first at `group` in the primary part, each further one at
/// the address by which the one before leaves its block, in the overflow part.
bool write_images(FDESC& file, std::int64_t group, const RecordView& record, std::size_t from,
                  std::int32_t k) {
  const auto size = static_cast<std::size_t>(file.group_size);
  std::int64_t address = group;
  for (std::int32_t i = 0; i < k; ++i) {
    const std::size_t at = from + static_cast<std::size_t>(i) * size;
    if (!record.has(at, size) || address <= 0) return false;
    const std::span<const std::byte> image = record.part(at, size);
    if (DBwblok(file, address, i > 0, image) != BlockWrite::written) return false;
    address = leaves_at(file, image, address);
  }
  return true;
}

/// Gives blocks of OVER.30 back, in the order listed, onto the free chain whose head is `head`;
/// a block at or beyond the end of OVER.30 is made there first.
/// (A hashed file keeps its overflow blocks in the file itself.)
bool give_back_blocks(FDESC& file, const std::vector<std::int64_t>& blocks, std::int64_t head) {
  const bool in_over = file.type == DBTYPE::DYNAMIC;
  if (in_over && !file.over_handle) return false;
  FileHandle& over = in_over ? *file.over_handle : file.handle;
  os::FileInfo info;
  if (!usable(over) || !os::file_info(over.fd(), info).ok()) return false;
  std::int64_t end = info.size;
  const ItemLayout items(file.layout);
  for (const std::int64_t block : blocks) {
    if (block < file.first_group || (block - file.first_group) % file.group_size != 0) return false;
    Bytes free(static_cast<std::size_t>(file.group_size));
    for (; block >= end; end += file.group_size)
      if (DBwblok(file, end, in_over, free) != BlockWrite::written) return false;
    items.write(free, 0, {head, 0, *with_flag(0, item_flag::free, 1)});
    if (DBwblok(file, block, in_over, free) != BlockWrite::written) return false;
    head = block;
  }
  return write_header_field(file, over, header_field::free_head, head);
}

bool store_control(FDESC& file);

// ---- overflow buffers of a record ----

/// The addresses a code 8 to 11 record lists; nothing when its count does not fit the record.
std::optional<std::vector<std::int64_t>> listed_blocks(const RecordView& record) {
  const std::int32_t n = record.i32(20);
  if (n < 0 || !record.has(24, 8 * static_cast<std::size_t>(n))) return std::nullopt;
  std::vector<std::int64_t> listed;
  for (std::int32_t i = 0; i < n; ++i) listed.push_back(record.i64(24 + 8 * static_cast<std::size_t>(i)));
  return listed;
}

/// Removes the record's item from its group, leaving its overflow buffers alone: 0, also when
/// the record is not there; -1 when the group cannot be read or written.
int remove_record_item(FDESC& file, STR id) {
  if (id.empty()) return 0;
  GroupWalk walk(file);
  const WalkResult found = walk.find(group_of(file, id), id, 0);
  if (found == WalkResult::failed) return -1;
  if (found != WalkResult::found) return 0;
  ItemHeader header = walk.item();
  header.flags = *with_flag(header.flags, item_flag::overflow, 0);
  walk.items().write(walk.block(), walk.item_offset(), header);
  (void)DBdelitem(walk, 0);
  walk.touch();
  return walk.commit(walk.group(), false) == 0 ? 0 : -1;
}

/// The bytes that the live items of a dynamic file hold, walking every group's chain; nothing
/// when a block cannot be read or its items do not fit it.
std::optional<std::int64_t> live_item_bytes(FDESC& file) {
  const ItemLayout items(file.layout);
  const auto h = static_cast<std::int64_t>(items.header_size());
  const std::int64_t modulus =
      get_control_value(control_of(file), file.layout, ControlValue::current_modulus);
  Bytes block(static_cast<std::size_t>(file.group_size));
  std::int64_t live = 0;
  for (std::int64_t g = 0; g < modulus; ++g) {
    std::int64_t address = group_address(file, g);
    for (std::int64_t n = 0; address > 0; ++n) {
      if (n > (1 << 24) || DBrblok(file, address, n > 0, block) != 0) return std::nullopt;
      const std::int64_t end = address + file.group_size;
      std::int64_t next = 0;
      for (std::int64_t at = address;;) {
        const ItemHeader header = items.read(block, static_cast<std::size_t>(at - address));
        const bool in_block =
            !header.flag(item_flag::forward_to_over) && header.forward > at && header.forward < end;
        const std::int64_t size = in_block ? header.forward - at : end - at;
        if (size < h) return std::nullopt;
        if (!header.flag(item_flag::free)) live += size;
        if (!in_block) {
          next = header.forward;
          break;
        }
        at = header.forward;
      }
      address = next;
    }
  }
  return live;
}

/// Codes 8 and 9: a record whose overflow buffers were being taken or given back is deleted, and
/// the buffers listed go back onto the free chain that the record gives, the last listed first.
int repair_record_buffers(FDESC& file, STR id, const RecordView& record) {
  // B-tree records keep no chains of overflow buffers, so no such record describes one.
  if (file.type == DBTYPE::BTREE) return -1;
  std::optional<std::vector<std::int64_t>> listed = listed_blocks(record);
  if (!listed) return -1;
  if (remove_record_item(file, id) != 0) return -1;
  std::reverse(listed->begin(), listed->end());
  if (!give_back_blocks(file, *listed, record.i64(8))) return -1;
  return recount_file_space(file) ? 0 : -1;
}

/// Codes 10 and 11: the chain that went on from a given block is cut where it leaves for the
/// first block taken or given back after it, and that block goes back onto the free chain.
int repair_chain_after(FDESC& file, const RecordView& record) {
  const std::optional<std::vector<std::int64_t>> listed = listed_blocks(record);
  if (!listed || listed->size() < 2 || (*listed)[0] <= 0) return -1;
  const std::int64_t cut = (*listed)[1];
  const ItemLayout items(file.layout);
  bool in_over = record.i32(16) != 0;
  Bytes block(static_cast<std::size_t>(file.group_size));
  std::int64_t address = (*listed)[0];
  for (std::int64_t blocks = 0; address != 0; ++blocks) {
    if (blocks > (1 << 24) || DBrblok(file, address, in_over, block) != 0) return -1;
    const std::int64_t end = address + file.group_size;
    std::int64_t next = 0;
    bool changed = false;
    bool leaves_primary = false;
    for (std::int64_t at = address, n = 0; n < file.group_size; ++n) {
      const auto offset = static_cast<std::size_t>(at - address);
      ItemHeader header = items.read(block, offset);
      const bool leaves =
          header.flag(item_flag::forward_to_over) || header.forward <= at || header.forward >= end;
      if (!leaves) {
        at = header.forward;
        continue;
      }
      leaves_primary = header.flag(item_flag::forward_to_over);
      if (header.forward == cut && cut != 0) {
        header.forward = 0;
        items.write(block, offset, header);
        changed = true;
      }
      next = header.forward;
      break;
    }
    if (changed && DBwblok(file, address, in_over, block) != BlockWrite::written) return -1;
    if (leaves_primary) in_over = file.type == DBTYPE::DYNAMIC;
    address = next;
  }
  if (cut == 0) return 0;
  return give_back_blocks(file, {cut}, record.i64(8)) ? 0 : -1;
}

/// Puts the record's control block back as the shared one (keeping the live scan count) and
/// returns the shape it gives; nothing, and the shared block untouched, when the record's block
/// describes no file.
std::optional<Shape> restore_control(FDESC& file, const RecordView& record) {
  const auto n = static_cast<std::size_t>(control_block_size(file.layout));
  if (!file.t30 || !record.has(40, n)) return std::nullopt;
  Bytes saved(record.part(40, n).begin(), record.part(40, n).end());
  Shape shape;
  shape.modulus = get_control_value(saved, file.layout, ControlValue::current_modulus);
  shape.base_modulus = get_control_value(saved, file.layout, ControlValue::base_modulus);
  shape.next_split = get_control_value(saved, file.layout, ControlValue::next_split);
  shape.hash_type = static_cast<int>(get_control_value(saved, file.layout, ControlValue::hash_type));
  const std::span<std::byte> shared = control_of(file);
  if (shape.base_modulus < 1 || shape.next_split < 1 || shape.next_split > shape.base_modulus ||
      shape.modulus != shape.base_modulus + shape.next_split - 1 ||
      shape.hash_type != get_control_value(shared, file.layout, ControlValue::hash_type))
    return std::nullopt;
  set_control_value(saved, file.layout, ControlValue::scan_count,
                    get_control_value(shared, file.layout, ControlValue::scan_count));
  std::copy(saved.begin(), saved.end(), shared.begin());
  return shape;
}

/// Writes the shared control block into the header, item 8 as 0.
bool store_control(FDESC& file) {
  Bytes image(control_of(file).begin(), control_of(file).end());
  set_control_value(image, file.layout, ControlValue::scan_count, 0);
  return write_header_bytes(file, file.handle, header_field::control_block, image);
}

/// Whether a split's (code 12) or merge's (code 13) record is whole: of this file's group size,
/// holding every block image it counts and, for a split, every taken block it lists beyond the
/// two its head has room for. A damaged record is refused before anything is written.
bool resize_record_whole(const FDESC& file, const RecordView& record, bool split) {
  const std::size_t fixed = split ? 104 : 112;
  if (!record.has(fixed, 0) || record.i32(96) != file.group_size) return false;
  const std::int32_t k = record.i32(split ? 100 : 104);
  const std::int32_t taken = split ? record.i32(4) : 0;
  if (k < 1 || taken < 0) return false;
  std::size_t need = fixed + static_cast<std::size_t>(k) * static_cast<std::size_t>(file.group_size);
  if (taken > 2) need += 8 * static_cast<std::size_t>(taken);
  return record.has(need, 0);
}

/// Code 12: the split is rolled back. The old group gets its chain as read, the new group is
/// left to the unused space beyond the modulus, and the blocks taken go back onto the free chain.
int repair_split(FDESC& file, const RecordView& record) {
  if (!file.over_handle || !resize_record_whole(file, record, true)) return -1;
  const std::optional<Shape> shape = restore_control(file, record);
  if (!shape) return -1;
  const std::int32_t taken_count = record.i32(4);
  const std::int32_t k = record.i32(100);
  const auto size = static_cast<std::size_t>(file.group_size);
  if (taken_count < 0 || k < 1) return -1;
  const std::size_t images_end = 104 + static_cast<std::size_t>(k) * size;
  std::vector<std::int64_t> taken;
  for (std::int32_t i = 0; i < taken_count; ++i)
    taken.push_back(taken_count <= 2 ? record.i64(16 + 8 * static_cast<std::size_t>(i))
                                     : record.i64(images_end + 8 * static_cast<std::size_t>(i)));
  if (!write_images(file, group_address(file, shape->next_split - 1), record, 104, k)) return -1;
  if (!give_back_blocks(file, taken, record.i64(8))) return -1;
  return store_control(file) ? 0 : -1;
}

/// The key of a live item in a block image: its data up to the first 0xFF.
std::optional<std::string> item_key(const FDESC& file, std::span<const std::byte> block, std::size_t offset,
                                    std::size_t size, const ItemHeader& header) {
  const ItemLayout items(file.layout);
  const std::size_t start =
      offset + (header.flag(item_flag::overflow) ? items.extension_offset() : items.header_size());
  const std::size_t stop = std::min(offset + size, block.size());
  std::string key;
  for (std::size_t k = start; k < stop; ++k) {
    if (block[k] == std::byte{0xFF}) return key;
    key.push_back(static_cast<char>(block[k]));
  }
  return std::nullopt;
}

/// Code 13: the merge is rolled back. Items of the last group that went into its buddy are freed
/// there, the buddy's chain ends where it ended, the last group gets its chain as read and the
/// blocks taken go back onto the free chain.
int repair_merge(FDESC& file, const RecordView& record) {
  if (!file.over_handle || !resize_record_whole(file, record, false)) return -1;
  const std::optional<Shape> shape = restore_control(file, record);
  if (!shape) return -1;
  const std::int64_t last = shape->modulus - 1;
  const std::int64_t buddy_group =
      last - (shape->next_split >= 2 ? shape->base_modulus : shape->base_modulus / 2);
  if (buddy_group < 0) return -1;
  const std::int64_t buddy = group_address(file, buddy_group);
  const std::int32_t count = record.i32(100);
  const ItemLayout items(file.layout);
  const auto h = static_cast<std::int64_t>(items.header_size());
  const HashFunction hash = phash(shape->hash_type);
  Bytes block(static_cast<std::size_t>(file.group_size));
  std::int64_t address = buddy;
  for (std::int32_t n = 0; n < count && address > 0; ++n) {
    const bool in_over = n > 0;
    if (DBrblok(file, address, in_over, block) != 0) return -1;
    const std::int64_t end = address + file.group_size;
    bool changed = false;
    std::int64_t leaves = 0;
    std::size_t last_item = 0;
    for (std::int64_t at = address;;) {
      const auto offset = static_cast<std::size_t>(at - address);
      ItemHeader header = items.read(block, offset);
      const bool in_block =
          !header.flag(item_flag::forward_to_over) && header.forward > at && header.forward < end;
      const std::int64_t size = in_block ? header.forward - at : end - at;
      if (size < h) return -1;
      if (!header.flag(item_flag::free)) {
        const std::optional<std::string> key =
            item_key(file, block, offset, static_cast<std::size_t>(size), header);
        if (key && group_of_hash(file, *shape, hash(*key)) != buddy) {
          header.flags = *with_flag(*with_flag(header.flags, item_flag::overflow, 0), item_flag::free, 1);
          items.write(block, offset, header);
          changed = true;
        }
      }
      last_item = offset;
      if (!in_block) {
        leaves = header.forward;
        break;
      }
      at = header.forward;
    }
    const bool last_counted = n + 1 == count;
    if (last_counted && leaves != 0) {
      ItemHeader header = items.read(block, last_item);
      header.forward = 0;
      items.write(block, last_item, header);
      changed = true;
    }
    if (changed && DBwblok(file, address, in_over, block) != BlockWrite::written) return -1;
    address = leaves;
  }
  if (!write_images(file, group_address(file, last), record, 112, record.i32(104))) return -1;
  std::vector<std::int64_t> taken;
  for (const std::size_t at : {std::size_t{16}, std::size_t{24}}) {
    const std::int64_t block_at = record.i64(at);
    if (block_at == 0) break;
    taken.push_back(block_at);
  }
  if (!give_back_blocks(file, taken, record.i64(8))) return -1;
  return store_control(file) ? 0 : -1;
}

// ---- B-tree files ----

std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

/// A page of the tree, read and written whole.
struct Page {
  Bytes bytes = Bytes(t25_page_size);
  bool read(FDESC& file, std::int64_t at) { return at > 0 && t25_read_block(file, at, bytes) == 0; }
  bool write(FDESC& file, std::int64_t at) const { return t25_write_block(file, at, bytes) == 0; }
  Node node(const FDESC& file) { return Node(bytes, file.wide()); }
};

std::optional<std::int64_t> free_head(FDESC& file) {
  return read_header_field(file, file.handle, header_field::free_head);
}

bool set_free_head(FDESC& file, std::int64_t at) {
  if (!write_header_field(file, file.handle, header_field::free_head, at)) return false;
  file.free_head = at;
  return true;
}

/// Makes the page at `at` a free page linking to `next`.
bool make_free(FDESC& file, std::int64_t at, std::int64_t next) {
  Page page;
  Node node = page.node(file);
  node.clear_as(t25_tag::free);
  node.set_next(next);
  return page.write(file, at);
}

/// Points the leaf at `at`'s right link (`right`) or left link at `to`; a page that is no leaf
/// is left alone.
bool relink(FDESC& file, std::int64_t at, bool right, std::int64_t to) {
  if (at == 0) return true;
  Page page;
  if (!page.read(file, at)) return false;
  Node node = page.node(file);
  if (!node.is_leaf()) return true;
  if (right)
    node.set_right(to);
  else
    node.set_left(to);
  return page.write(file, at);
}

/// Takes child `n` out of an interior node as the parent update of a freed page does: with its
/// separator, or, for the last child, the separator before it.
void remove_child(Node& parent, int n) {
  const int count = parent.count();
  if (count <= 0) return;
  if (n >= count) {
    const int last = count - 1;
    parent.cut_bytes(last);
    parent.set_child(last + 1, 0);
    parent.set_count(last);
    return;
  }
  parent.cut_bytes(n);
  for (int i = n; i < count; ++i) parent.set_child(i, parent.child(i + 1));
  parent.set_child(count, 0);
  parent.close_slot(n);
}

/// Sets a copied page's siblings to name `at` instead of the page it was copied from.
bool siblings_to(FDESC& file, const Node& copied, std::int64_t at) {
  if (!copied.is_leaf()) return true;
  return relink(file, copied.left(), true, at) && relink(file, copied.right(), false, at);
}

/// Code 14: the parent's replacement by its remaining child is completed.
int repair_pull_up(FDESC& file, const RecordView& record) {
  const std::int64_t parent_at = record.i64(16), child_at = record.i64(32);
  if (!record.has(40, t25_page_size) || parent_at <= 0 || child_at <= 0) return -1;
  Page child;
  const std::span<const std::byte> image = record.part(40, t25_page_size);
  std::copy(image.begin(), image.end(), child.bytes.begin());
  if (!child.write(file, parent_at)) return -1;
  if (!siblings_to(file, child.node(file), parent_at)) return -1;
  return make_free(file, child_at, record.i64(8)) && set_free_head(file, child_at) ? 0 : -1;
}

/// Code 15: both leaves get their images back and the parent's separator follows the left one.
int repair_redistribution(FDESC& file, const RecordView& record) {
  const std::int64_t parent_at = record.i64(8), left_at = record.i64(24), right_at = record.i64(32);
  const int slot = record.i32(16);
  if (!record.has(40, 2 * static_cast<std::size_t>(t25_page_size))) return -1;
  Page left, right;
  const std::span<const std::byte> left_image = record.part(40, t25_page_size);
  const std::span<const std::byte> right_image = record.part(40 + t25_page_size, t25_page_size);
  std::copy(left_image.begin(), left_image.end(), left.bytes.begin());
  std::copy(right_image.begin(), right_image.end(), right.bytes.begin());
  if (!left.write(file, left_at) || !right.write(file, right_at)) return -1;
  const Node left_node = left.node(file);
  if (left_node.count() <= 0) return 0;
  const std::string high(left_node.key(left_node.count() - 1));
  Page parent;
  if (!parent.read(file, parent_at)) return -1;
  Node node = parent.node(file);
  if (!node.is_interior() || slot < 0 || slot >= node.count()) return -1;
  if (node.key(slot) == STR(high)) return 0;
  node.cut_bytes(slot);
  const std::string entry = interior_entry(slot, high);
  if (node.free_head() + static_cast<int>(entry.size()) > node.area_size()) return -1;
  node.set_offset(slot, node.append(as_bytes(entry)));
  node.set_length(slot, static_cast<int>(entry.size()));
  return parent.write(file, parent_at) ? 0 : -1;
}

/// Gives `page_at` back as the head of the free list: linking to the head now, or to `before`
/// (the head the record gives) when the head now is that page itself.
bool give_back_page(FDESC& file, std::int64_t page_at, std::int64_t before) {
  const std::optional<std::int64_t> head = free_head(file);
  if (!head) return false;
  const std::int64_t next = *head == page_at ? before : *head;
  return make_free(file, page_at, next) && set_free_head(file, page_at);
}

/// Code 16: the split of a page with a parent is rolled back.
int repair_split_with_parent(FDESC& file, const RecordView& record) {
  const std::int64_t parent_at = record.i64(16), new_at = record.i64(32), split_at = record.i64(40);
  const int slot = record.i32(24);
  if (!record.has(48, t25_page_size) || split_at <= 0 || new_at <= 0) return -1;
  Page parent;
  if (!parent.read(file, parent_at)) return -1;
  Node up = parent.node(file);
  if (up.is_interior() && slot >= 0 && slot < up.count() && up.child(slot) == new_at) {
    remove_child(up, slot);
    if (!parent.write(file, parent_at)) return -1;
  }
  Page split;
  const std::span<const std::byte> image = record.part(48, t25_page_size);
  std::copy(image.begin(), image.end(), split.bytes.begin());
  if (!split.write(file, split_at) || !siblings_to(file, split.node(file), split_at)) return -1;
  return give_back_page(file, new_at, record.i64(8)) ? 0 : -1;
}

/// Code 17: the freeing of an emptied leaf is completed.
int repair_freed_leaf(FDESC& file, const RecordView& record) {
  const std::int64_t parent_at = record.i64(16), leaf_at = record.i64(32);
  const std::int64_t left_at = record.i64(40), right_at = record.i64(48);
  const int slot = record.i32(24);
  if (parent_at <= 0 || leaf_at <= 0) return -1;
  Page parent;
  if (!parent.read(file, parent_at)) return -1;
  Node up = parent.node(file);
  // A parent already replaced by its remaining child is left to that change's own repair.
  const bool interior = up.is_interior();
  if (interior) {
    if (slot >= 0 && slot <= up.count() && up.child(slot) == leaf_at) remove_child(up, slot);
    if (!parent.write(file, parent_at)) return -1;
  }
  if (!relink(file, left_at, true, right_at) || !relink(file, right_at, false, left_at)) return -1;
  if (!make_free(file, leaf_at, record.i64(8)) || !set_free_head(file, leaf_at)) return -1;
  if (!interior || up.count() > 0) return 0;
  // The parent has one child left: that child takes the parent's page.
  const std::int64_t only = up.child(0);
  Page child;
  if (!child.read(file, only) || !child.write(file, parent_at)) return -1;
  if (!siblings_to(file, child.node(file), parent_at)) return -1;
  return make_free(file, only, leaf_at) && set_free_head(file, only) ? 0 : -1;
}

/// Code 18: the root split is rolled back; both new pages go onto the free list, the right one
/// first.
int repair_root_split(FDESC& file, const RecordView& record) {
  const std::int64_t left_at = record.i64(16), right_at = record.i64(24);
  if (!record.has(32, t25_page_size) || left_at <= 0 || right_at <= 0) return -1;
  Page root;
  const std::span<const std::byte> image = record.part(32, t25_page_size);
  std::copy(image.begin(), image.end(), root.bytes.begin());
  if (!root.write(file, file.first_group)) return -1;
  const std::optional<std::int64_t> head = free_head(file);
  if (!head) return -1;
  const std::int64_t former = *head == left_at || *head == right_at ? record.i64(8) : *head;
  return make_free(file, left_at, former) && make_free(file, right_at, left_at) &&
                 set_free_head(file, right_at)
             ? 0
             : -1;
}

}  // namespace

bool recount_file_space(FDESC& file) {
  if (file.type != DBTYPE::DYNAMIC || !file.t30) return true;
  const std::optional<std::int64_t> live = live_item_bytes(file);
  if (!live) return false;
  set_control_value(control_of(file), file.layout, ControlValue::file_space, *live);
  return store_control(file);
}

int warm_repair(FDESC& file, STR id, std::span<const std::byte> bytes) {
  const RecordView record(bytes);
  switch (record.i32(0)) {
    case 8:
    case 9: return repair_record_buffers(file, id, record);
    case 10:
    case 11: return repair_chain_after(file, record);
    case 12: return repair_split(file, record);
    case 13: return repair_merge(file, record);
    case 14: return repair_pull_up(file, record);
    case 15: return repair_redistribution(file, record);
    case 16: return repair_split_with_parent(file, record);
    case 17: return repair_freed_leaf(file, record);
    case 18: return repair_root_split(file, record);
    default: return -2;
  }
}

}  // namespace kestrune
