#pragma once
// The pages of a B-tree file: interior nodes, leaves, free pages and overflow pages, each one
// 8192-byte group after the file header, in a 32-bit and a 64-bit layout (see README.md and
// docs/file-formats.md). `Node` reads and writes the fields of one page image in memory; it
// never touches the file.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// Every page of a B-tree file is this long.
inline constexpr int t25_page_size = 8192;

/// The page kinds, by the tag at offset 0.
namespace t25_tag {
inline constexpr int interior = 1, leaf = 2, free = 4, overflow = 8;
}  // namespace t25_tag

/// The most entries a node holds.
inline constexpr int leaf_slots = 128;
inline constexpr int interior_keys = 383;

/// Flags of a leaf entry's header word; its low 12 bits are the entry's slot.
namespace entry_flag {
inline constexpr std::uint16_t slot_mask = 0x0FFF;
inline constexpr std::uint16_t counted_pad = 0x1000;  // the last pad byte counts the pad
inline constexpr std::uint16_t padded = 0x2000;
inline constexpr std::uint16_t overflow = 0x4000;  // the data goes on in overflow pages
inline constexpr std::uint16_t flags = 0x7000;
}  // namespace entry_flag

/// Where the fields of each page kind lie in one layout.
struct NodeLayout {
  bool wide;
  int link_size;         // 4 or 8: children, siblings, free and overflow links
  int interior_count;    // key count of an interior node
  int interior_offsets;  // its key offsets, then lengths, then key area
  int interior_lengths;
  int interior_area;
  int leaf_left, leaf_right, leaf_count, leaf_offsets, leaf_lengths, leaf_area;
  int overflow_used;  // bytes of data in use (32-bit in both layouts)
  int overflow_data;

  static const NodeLayout& of(bool wide);
  int interior_area_size() const { return t25_page_size - interior_area; }
  int leaf_area_size() const { return t25_page_size - leaf_area; }
  int overflow_room() const { return t25_page_size - overflow_data; }
};

/// A view of one page image. The span must be a whole page.
class Node {
 public:
  Node(std::span<std::byte> page, bool wide) : page_(page), layout_(&NodeLayout::of(wide)) {}

  const NodeLayout& layout() const { return *layout_; }
  std::span<std::byte> bytes() const { return page_; }

  int tag() const { return i16(0); }
  bool is_interior() const { return tag() == t25_tag::interior; }
  bool is_leaf() const { return tag() == t25_tag::leaf; }
  void set_tag(int tag) { set_i16(0, tag); }
  int free_head() const { return i16(2); }
  void set_free_head(int value) { set_i16(2, value); }

  int count() const { return i16(is_interior() ? layout_->interior_count : layout_->leaf_count); }
  void set_count(int n) { set_i16(is_interior() ? layout_->interior_count : layout_->leaf_count, n); }
  int offset(int slot) const { return i16(offsets_at() + 2 * slot); }
  int length(int slot) const { return i16(lengths_at() + 2 * slot); }
  void set_offset(int slot, int value) { set_i16(offsets_at() + 2 * slot, value); }
  void set_length(int slot, int value) { set_i16(lengths_at() + 2 * slot, value); }

  std::int64_t child(int i) const { return link(layout_->link_size + i * layout_->link_size); }
  void set_child(int i, std::int64_t address) {
    set_link(layout_->link_size + i * layout_->link_size, address);
  }
  std::int64_t left() const { return link(layout_->leaf_left); }
  std::int64_t right() const { return link(layout_->leaf_right); }
  void set_left(std::int64_t address) { set_link(layout_->leaf_left, address); }
  void set_right(std::int64_t address) { set_link(layout_->leaf_right, address); }
  /// The next page of a free or overflow page.
  std::int64_t next() const { return link(layout_->link_size); }
  void set_next(std::int64_t address) { set_link(layout_->link_size, address); }
  std::int32_t data_used() const;
  void set_data_used(std::int32_t n);
  std::span<std::byte> data() const {
    return page_.subspan(static_cast<std::size_t>(layout_->overflow_data));
  }

  /// The key area and its size.
  int area_at() const { return is_interior() ? layout_->interior_area : layout_->leaf_area; }
  int area_size() const { return t25_page_size - area_at(); }
  int free_space() const { return area_size() - free_head(); }
  std::span<std::byte> area() const { return page_.subspan(static_cast<std::size_t>(area_at())); }
  /// The bytes of the entry in `slot`.
  std::span<std::byte> entry(int slot) const {
    return area().subspan(static_cast<std::size_t>(offset(slot)), static_cast<std::size_t>(length(slot)));
  }
  /// The key of the entry in `slot`: for a leaf the bytes up to the 0xFF that ends it.
  STR key(int slot) const;
  /// True when every offset and length lies inside the key area and the count fits the kind.
  bool sound() const;

  /// Makes the page an empty node of `tag` (free-head, count and links 0).
  void clear_as(int tag);
  /// Appends `bytes` at the free-head; returns their offset. The caller checks the room.
  int append(std::span<const std::byte> bytes);
  /// Appends an entry to a node under construction, giving it the next slot; returns the slot.
  int add_entry(std::span<const std::byte> bytes);
  /// Gives a node under construction its next slot, empty (offset and length 0); returns it.
  int reserve_entry();
  /// Takes the bytes of `slot` out of the key area, moving later bytes down and lowering the
  /// offsets above them; the slot keeps its place with length 0.
  void cut_bytes(int slot);
  /// Moves slots `slot` and up one place up and renumbers their entries; the count grows by one
  /// and the opened slot has offset and length 0.
  void open_slot(int slot);
  /// Removes `slot` from the arrays (its bytes must be gone), renumbering the later entries.
  void close_slot(int slot);
  /// Rewrites the slot number in the header word of the entry in `slot`, keeping its flags.
  void renumber(int slot);
  /// Adds `delta` to every key offset above `offset`.
  void shift_offsets(int offset, int delta);

  // Defined here, as every walk of a node reads them for each slot.
  std::int64_t link(int at) const {
    if (layout_->wide) {
      std::uint64_t v;
      std::memcpy(&v, page_.data() + at, 8);
      return static_cast<std::int64_t>(v);
    }
    std::int32_t v;
    std::memcpy(&v, page_.data() + at, 4);
    return v;
  }
  void set_link(int at, std::int64_t address) {
    if (layout_->wide) {
      const auto v = static_cast<std::uint64_t>(address);
      std::memcpy(page_.data() + at, &v, 8);
    } else {
      const auto v = static_cast<std::uint32_t>(address);
      std::memcpy(page_.data() + at, &v, 4);
    }
  }
  int i16(int at) const {
    std::int16_t v;
    std::memcpy(&v, page_.data() + at, 2);
    return v;
  }
  void set_i16(int at, int value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(page_.data() + at, &v, 2);
  }

 private:
  int offsets_at() const { return is_interior() ? layout_->interior_offsets : layout_->leaf_offsets; }
  int lengths_at() const { return is_interior() ? layout_->interior_lengths : layout_->leaf_lengths; }

  std::span<std::byte> page_;
  const NodeLayout* layout_;
};

/// The length of an interior entry for a key of `key_length` bytes.
inline int interior_entry_length(std::size_t key_length) {
  return static_cast<int>((key_length + 3) & ~std::size_t{1});
}
/// The bytes of an interior entry: header word (its slot), the key, 0xFF when the key is odd.
std::string interior_entry(int slot, STR key);
/// The key of a leaf entry: after its header word (and overflow link) up to the first 0xFF.
STR leaf_entry_key(std::span<const std::byte> entry, bool wide);
/// The header word of a leaf entry (its flags and slot); 0 for an entry too short to hold one.
std::uint16_t leaf_entry_word(std::span<const std::byte> entry);
/// The first overflow page of a leaf entry; 0 when its data is all in the entry, or when the
/// entry is too short to hold the link.
std::int64_t leaf_overflow_link(std::span<const std::byte> entry, bool wide);

/// Selectors of the page accessors.
namespace page_field {
inline constexpr int free_head = 1, left = 2, right = 3, next = 3, child = 4, count = 5;
inline constexpr int offset = 6, length = 7, data_used = 8;
}  // namespace page_field

/// A field of the page image: sign-extended, links whole; the negated selector when the page's
/// kind has no such field. `out`, when given, receives the value as low and high words.
std::int64_t get_t25info(const FDESC& file, std::span<const std::byte> page, int selector, int index,
                         std::uint32_t* out = nullptr);
/// Stores a field: 0, or the negated selector when the kind (1, 2, 4, 8) lacks it; a page of
/// another kind is left as it is and 0 returned.
int set_t25info(const FDESC& file, std::span<std::byte> page, int selector, int index, std::uint32_t low,
                std::uint32_t high);
/// The offset in the page of its key area (nodes) or data area (overflow pages), or -1.
std::int64_t get_t25bdata(const FDESC& file, std::span<const std::byte> page);

/// The diagnostic dumps of a node image, printed while B-tree tracing is on.
void dump_interior(std::int64_t address, const Node& node);
void dump_leaf(std::int64_t address, const Node& node);
void dump_node(std::int64_t address, const Node& node);

/// Nonzero while the B-tree routines print their progress.
extern int ak_trace_select;

}  // namespace kestrune
