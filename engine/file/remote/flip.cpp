#include "file/remote/flip.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/byte_order.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/item.h"

namespace kestrune {
namespace {

constexpr int dynamic_type = 30;
constexpr int btree_type = 25;

// The layout that `magic` selects for the conversion: the revision alone decides, not whether
// this engine could open such a file.
HeaderLayout flip_layout(std::uint32_t magic) {
  const std::uint32_t revision = magic & 0xFFFF;
  if (revision >= 268 && (magic & 0x200) != 0) return HeaderLayout::wide64;
  return revision < 268 ? HeaderLayout::short32 : HeaderLayout::long32;
}

// One conversion: the block, the two orders, and a bound check on every value touched.
class Flipper {
 public:
  Flipper(std::span<std::byte> block, int from, int to) : block_(block), from_(from), to_(to) {}

  bool fits(std::size_t at, std::size_t size) const {
    return at <= block_.size() && size <= block_.size() - at;
  }

  void short_at(std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, block_.data() + at, 2);
    Convshrt(v, from_, to_);
    std::memcpy(block_.data() + at, &v, 2);
  }
  void word_at(std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, block_.data() + at, 4);
    Convert(v, from_, to_);
    std::memcpy(block_.data() + at, &v, 4);
  }
  void long_at(std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, block_.data() + at, 8);
    Convert64(v, from_, to_);
    std::memcpy(block_.data() + at, &v, 8);
  }
  void flags_at(std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, block_.data() + at, 4);
    Convert(v, from_, to_);
    Bitflip(v, from_, to_);
    std::memcpy(block_.data() + at, &v, 4);
  }
  void shorts(std::size_t at, int count) {
    for (int i = 0; i < count; ++i) short_at(at + 2 * static_cast<std::size_t>(i));
  }
  void words(std::size_t at, int count) {
    for (int i = 0; i < count; ++i) word_at(at + 4 * static_cast<std::size_t>(i));
  }
  void longs(std::size_t at, int count) {
    for (int i = 0; i < count; ++i) long_at(at + 8 * static_cast<std::size_t>(i));
  }

  // Values as they read in the source order.
  std::uint16_t read_short(std::size_t at) const { return Getshort(block_.data() + at, from_); }
  std::uint32_t read_word(std::size_t at) const { return Getword(block_.data() + at, from_); }
  std::uint64_t read_long(std::size_t at) const { return Getlong(block_.data() + at, from_); }

  std::size_t size() const { return block_.size(); }
  int from() const { return from_; }
  std::byte at(std::size_t i) const { return block_[i]; }

 private:
  std::span<std::byte> block_;
  int from_;
  int to_;
};

std::size_t field_offset(HeaderLayout layout, int field) {
  const std::optional<FieldPosition> at = field_position(layout, field);
  if (!at) fatal(msg::header_field_missing, field);
  return static_cast<std::size_t>(at->offset);
}

int flip_header(Flipper& f, HeaderLayout layout, int type) {
  const std::size_t control = field_offset(layout, header_field::control_block);
  const std::size_t statistics = field_offset(layout, header_field::statistics);
  if (!f.fits(0, 32) || !f.fits(statistics, 18 * 4) || !f.fits(control, 56)) return -1;
  switch (layout) {
    case HeaderLayout::short32: f.words(0, 6); break;
    case HeaderLayout::long32:
      for (const std::size_t at : {0, 4, 12, 16, 20, 28}) f.word_at(at);
      break;
    case HeaderLayout::wide64:
      for (const std::size_t at : {0, 4, 16, 20}) f.word_at(at);
      f.long_at(8);
      f.long_at(24);
      break;
  }
  if (type == dynamic_type) {
    switch (layout) {
      case HeaderLayout::short32: f.words(control, 9); break;
      case HeaderLayout::long32:
        for (const int word : {1, 3, 5, 7}) f.word_at(control + 4 * static_cast<std::size_t>(word));
        f.words(control + 36, 5);
        break;
      case HeaderLayout::wide64:
        f.words(control + 40, 4);
        f.longs(control, 5);
        break;
    }
  }
  f.words(statistics, 18);
  return 0;
}

// The places of one B-tree node kind: where its entry count and tables lie.
struct NodeEntries {
  std::size_t count_at;
  std::size_t offsets_at;
  std::size_t entries_at;
  int table;  // entries the tables hold
};

// Reads the entry positions of a node, checked against its tables and the block.
bool node_entry_positions(const Flipper& f, const NodeEntries& node, std::vector<std::size_t>& positions) {
  const int count = f.read_short(node.count_at);
  if (count > node.table) return false;
  positions.clear();
  for (int i = 0; i < count; ++i) {
    const std::size_t at = node.entries_at + f.read_short(node.offsets_at + 2 * static_cast<std::size_t>(i));
    if (!f.fits(at, 2)) return false;
    positions.push_back(at);
  }
  return true;
}

int flip_node(Flipper& f, HeaderLayout layout) {
  const bool wide = layout == HeaderLayout::wide64;
  if (!f.fits(0, 16)) return -1;
  const std::uint16_t kind = f.read_short(0);
  std::vector<std::size_t> entries;
  if (kind & 1) {
    const NodeEntries node = wide ? NodeEntries{3080, 3082, 4618, 384} : NodeEntries{1540, 1542, 3078, 384};
    if (!f.fits(0, node.entries_at) || !node_entry_positions(f, node, entries)) return -1;
    f.shorts(0, 2);
    f.short_at(node.count_at);
    if (wide)
      f.longs(8, 384);
    else
      f.words(4, 384);
    f.shorts(node.offsets_at, 2 * 384);
    for (const std::size_t at : entries) f.short_at(at);
    return 0;
  }
  if (kind & 2) {
    const NodeEntries node = wide ? NodeEntries{24, 26, 538, 128} : NodeEntries{12, 14, 526, 128};
    if (!f.fits(0, node.entries_at) || !node_entry_positions(f, node, entries)) return -1;
    const std::size_t link_size = wide ? 8 : 4;
    std::vector<bool> linked(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      linked[i] = (f.read_short(entries[i]) & 0x4000) != 0;
      if (linked[i] && !f.fits(entries[i] + 2, link_size)) return -1;
    }
    f.shorts(0, 2);
    if (wide)
      f.longs(8, 2);
    else
      f.words(4, 2);
    f.short_at(node.count_at);
    f.shorts(node.offsets_at, 2 * 128);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      f.short_at(entries[i]);
      if (!linked[i]) continue;
      if (wide)
        f.long_at(entries[i] + 2);
      else
        f.word_at(entries[i] + 2);
    }
    return 0;
  }
  if (kind & 8) {
    f.shorts(0, 2);
    f.word_at(4);
    if (wide)
      f.long_at(8);
    else
      f.word_at(8);
    return 0;
  }
  if (kind & 4) {
    f.shorts(0, 2);
    if (wide)
      f.long_at(8);
    else
      f.word_at(4);
    return 0;
  }
  return -1;
}

int flip_group(Flipper& f, HeaderLayout layout, std::int64_t offset) {
  const bool wide = layout == HeaderLayout::wide64;
  const std::size_t header = wide ? 24 : 12;
  const std::size_t flags_at = wide ? 16 : 8;
  const auto size = static_cast<std::int64_t>(f.size());
  std::size_t item = 0;
  for (;;) {
    if (!f.fits(item, header)) return -1;
    const std::int64_t link =
        wide ? static_cast<std::int64_t>(f.read_long(item)) : static_cast<std::int32_t>(f.read_word(item));
    std::uint32_t flags = f.read_word(item + flags_at);
    Bitflip(flags, f.from(), byte_order::engine);
    if (wide) {
      f.longs(item, 2);
    } else {
      f.words(item, 2);
    }
    f.flags_at(item + flags_at);
    const bool inside = link > offset && link < offset + size;
    const bool last_in_block = get_flag(flags, item_flag::forward_to_over).value_or(0) != 0;
    const bool buffer = get_flag(flags, item_flag::overflow_buffer).value_or(0) != 0;
    std::size_t end = f.size();
    if (buffer) {
      end = std::min(f.size(), item + f.size());
    } else if (inside && !last_in_block) {
      end = static_cast<std::size_t>(link - offset);
      // A link must move forward past this item's header, or the walk would never end.
      if (end < item + header) return -1;
    }
    if (!get_flag(flags, item_flag::free).value_or(0)) {
      if (get_flag(flags, item_flag::overflow).value_or(0)) {
        const std::size_t at = item + (wide ? 24 : 12);
        if (!f.fits(at, wide ? 16 : 8) || at + (wide ? 16 : 8) > end) return -1;
        if (wide)
          f.longs(at, 2);
        else
          f.words(at, 2);
      } else if (get_flag(flags, item_flag::pad_trailer).value_or(0) &&
                 get_flag(flags, item_flag::padded).value_or(0) && end > item &&
                 f.at(end - 1) == std::byte{0}) {
        if (end < item + header + 8) return -1;
        f.word_at(end - 8);
      }
    }
    if (buffer || last_in_block || !inside) return 0;
    item = end;
  }
}

}  // namespace

int NETflipbuf(std::span<std::byte> block, std::int64_t offset, int from, int to,
               const NetBlockShape& shape) {
  if (shape.group_size <= 0 || block.size() != static_cast<std::size_t>(shape.group_size)) return -1;
  if (from == to) return 0;
  const HeaderLayout layout = flip_layout(shape.magic);
  // Converted in a copy, so that a block that cannot be walked is left as it came.
  std::vector<std::byte> original(block.begin(), block.end());
  Flipper f(block, from, to);
  int result;
  if (offset == 0)
    result = flip_header(f, layout, shape.type);
  else if (shape.type == btree_type)
    result = flip_node(f, layout);
  else
    result = flip_group(f, layout, offset);
  if (result != 0) std::memcpy(block.data(), original.data(), original.size());
  return result;
}

NetBlockShape net_block_shape(const FDESC& file) {
  NetBlockShape shape;
  shape.modulus = file.modulus;
  shape.separation = file.separation;
  shape.type = file.type;
  shape.group_size = file.group_size;
  shape.first_group = file.first_group;
  shape.magic = file.magic;
  return shape;
}

}  // namespace kestrune
