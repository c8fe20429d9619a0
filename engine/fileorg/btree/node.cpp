#include "fileorg/btree/node.h"

#include <cstring>

#include "file/descriptor.h"
#include "fileorg/btree/trace.h"

namespace kestrune {

int ak_trace_select = 0;

namespace {

constexpr NodeLayout narrow{false, 4, 1540, 1542, 2310, 3078, 4, 8, 12, 14, 270, 526, 8, 12};
constexpr NodeLayout wide_layout{true, 8, 3080, 3082, 3850, 4618, 8, 16, 24, 26, 282, 538, 4, 16};

std::uint16_t load16(std::span<const std::byte> bytes, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

void store16(std::span<std::byte> bytes, std::size_t at, std::uint16_t v) {
  std::memcpy(bytes.data() + at, &v, 2);
}

}  // namespace

const NodeLayout& NodeLayout::of(bool wide) { return wide ? wide_layout : narrow; }

std::int32_t Node::data_used() const {
  std::int32_t v;
  std::memcpy(&v, page_.data() + layout_->overflow_used, 4);
  return v;
}

void Node::set_data_used(std::int32_t n) { std::memcpy(page_.data() + layout_->overflow_used, &n, 4); }

STR Node::key(int slot) const {
  const std::span<const std::byte> e = entry(slot);
  if (is_leaf()) return leaf_entry_key(e, layout_->wide);
  if (e.size() < 2) return {};
  std::size_t n = e.size() - 2;
  if (n > 0 && e.back() == std::byte{0xFF}) --n;
  return {reinterpret_cast<const char*>(e.data() + 2), n};
}

bool Node::sound() const {
  const int n = count();
  const int most = is_interior() ? interior_keys : is_leaf() ? leaf_slots : -1;
  if (n < 0 || n > most || free_head() < 0 || free_head() > area_size()) return false;
  for (int i = 0; i < n; ++i)
    if (offset(i) < 0 || length(i) < 0 || offset(i) + length(i) > free_head()) return false;
  return true;
}

void Node::clear_as(int tag) {
  std::fill(page_.begin(), page_.end(), std::byte{0});
  set_tag(tag);
}

int Node::append(std::span<const std::byte> bytes) {
  const int at = free_head();
  std::memcpy(area().data() + at, bytes.data(), bytes.size());
  set_free_head(at + static_cast<int>(bytes.size()));
  return at;
}

int Node::add_entry(std::span<const std::byte> bytes) {
  const int slot = count();
  set_count(slot + 1);
  set_offset(slot, append(bytes));
  set_length(slot, static_cast<int>(bytes.size()));
  renumber(slot);
  return slot;
}

int Node::reserve_entry() {
  const int slot = count();
  set_count(slot + 1);
  set_offset(slot, 0);
  set_length(slot, 0);
  return slot;
}

void Node::cut_bytes(int slot) {
  const int at = offset(slot), n = length(slot);
  if (n <= 0) return;
  const std::span<std::byte> a = area();
  std::memmove(a.data() + at, a.data() + at + n, static_cast<std::size_t>(free_head() - at - n));
  set_free_head(free_head() - n);
  set_length(slot, 0);
  shift_offsets(at, -n);
  set_offset(slot, 0);
}

void Node::shift_offsets(int from, int delta) {
  for (int i = 0; i < count(); ++i)
    if (offset(i) > from) set_offset(i, offset(i) + delta);
}

void Node::renumber(int slot) {
  if (length(slot) < 2) return;
  const auto at = static_cast<std::size_t>(area_at() + offset(slot));
  const std::uint16_t word = load16(page_, at);
  store16(page_, at, static_cast<std::uint16_t>((word & entry_flag::flags) | (slot & entry_flag::slot_mask)));
}

void Node::open_slot(int slot) {
  const int n = count();
  const bool interior = is_interior();
  for (int i = n; i > slot; --i) {
    set_offset(i, offset(i - 1));
    set_length(i, length(i - 1));
    if (interior) set_child(i + 1, child(i));
  }
  set_offset(slot, 0);
  set_length(slot, 0);
  set_count(n + 1);
  for (int i = slot + 1; i <= n; ++i) renumber(i);
}

void Node::close_slot(int slot) {
  const int n = count();
  for (int i = slot; i + 1 < n; ++i) {
    set_offset(i, offset(i + 1));
    set_length(i, length(i + 1));
  }
  set_offset(n - 1, 0);
  set_length(n - 1, 0);
  set_count(n - 1);
  for (int i = slot; i < n - 1; ++i) renumber(i);
}

std::string interior_entry(int slot, STR key) {
  std::string e(static_cast<std::size_t>(interior_entry_length(key.size())), '\xFF');
  const auto word = static_cast<std::uint16_t>(slot & entry_flag::slot_mask);
  std::memcpy(e.data(), &word, 2);
  std::memcpy(e.data() + 2, key.data(), key.size());
  return e;
}

STR leaf_entry_key(std::span<const std::byte> e, bool wide) {
  if (e.size() < 2) return {};
  std::size_t at = 2;
  if (load16(e, 0) & entry_flag::overflow) at += wide ? 8 : 4;
  std::size_t end = at;
  while (end < e.size() && e[end] != std::byte{0xFF}) ++end;
  if (at > e.size()) return {};
  return {reinterpret_cast<const char*>(e.data() + at), end - at};
}

namespace {

struct FieldPlace {
  int offset = -1;
  int size = 0;  // 2, 4 or 8
};

FieldPlace place_of(const NodeLayout& l, int tag, int selector, int index) {
  const int link = l.link_size;
  switch (tag) {
    case t25_tag::interior:
      switch (selector) {
        case page_field::free_head: return {2, 2};
        case page_field::child: return {link + index * link, link};
        case page_field::count: return {l.interior_count, 2};
        case page_field::offset: return {l.interior_offsets + 2 * index, 2};
        case page_field::length: return {l.interior_lengths + 2 * index, 2};
      }
      break;
    case t25_tag::leaf:
      switch (selector) {
        case page_field::free_head: return {2, 2};
        case page_field::left: return {l.leaf_left, link};
        case page_field::right: return {l.leaf_right, link};
        case page_field::count: return {l.leaf_count, 2};
        case page_field::offset: return {l.leaf_offsets + 2 * index, 2};
        case page_field::length: return {l.leaf_lengths + 2 * index, 2};
      }
      break;
    case t25_tag::free:
      if (selector == page_field::next) return {link, link};
      break;
    case t25_tag::overflow:
      if (selector == page_field::next) return {link, link};
      if (selector == page_field::data_used) return {l.overflow_used, 4};
      break;
  }
  return {};
}

int page_tag(std::span<const std::byte> page) { return static_cast<std::int16_t>(load16(page, 0)); }

}  // namespace

std::int64_t get_t25info(const FDESC& file, std::span<const std::byte> page, int selector, int index,
                         std::uint32_t* out) {
  const FieldPlace at = place_of(NodeLayout::of(file.wide()), page_tag(page), selector, index);
  if (at.offset < 0 || at.offset + at.size > t25_page_size || index < 0) return -selector;
  std::int64_t value = 0;
  if (at.size == 2) {
    value = static_cast<std::int16_t>(load16(page, static_cast<std::size_t>(at.offset)));
  } else if (at.size == 4) {
    std::int32_t v;
    std::memcpy(&v, page.data() + at.offset, 4);
    value = v;
  } else {
    std::memcpy(&value, page.data() + at.offset, 8);
  }
  if (out) {
    out[0] = static_cast<std::uint32_t>(value);
    out[1] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
  }
  return value;
}

int set_t25info(const FDESC& file, std::span<std::byte> page, int selector, int index, std::uint32_t low,
                std::uint32_t high) {
  const int tag = page_tag(page);
  if (tag != t25_tag::interior && tag != t25_tag::leaf && tag != t25_tag::free && tag != t25_tag::overflow)
    return 0;
  const FieldPlace at = place_of(NodeLayout::of(file.wide()), tag, selector, index);
  if (at.offset < 0 || at.offset + at.size > t25_page_size || index < 0) return -selector;
  if (at.size == 2) {
    store16(page, static_cast<std::size_t>(at.offset), static_cast<std::uint16_t>(low));
  } else if (at.size == 4) {
    std::memcpy(page.data() + at.offset, &low, 4);
  } else {
    const std::uint64_t v = (std::uint64_t{high} << 32) | low;
    std::memcpy(page.data() + at.offset, &v, 8);
  }
  return 0;
}

std::int64_t get_t25bdata(const FDESC& file, std::span<const std::byte> page) {
  const NodeLayout& l = NodeLayout::of(file.wide());
  switch (page_tag(page)) {
    case t25_tag::interior: return l.interior_area;
    case t25_tag::leaf: return l.leaf_area;
    case t25_tag::overflow: return l.overflow_data;
  }
  return -1;
}

void dump_interior(std::int64_t address, const Node& node) {
  trace_print("\nInternal node 0x%(R%8)b:\n", hex(address));
  trace_print("\tTag       = %x\n", node.tag());
  trace_print("\tFreehead  = %a\n", node.free_head());
  trace_print("\tKey count = %a\n", node.count());
  for (int i = 0; i < node.count(); ++i) {
    trace_print("\tLeaf %(R%3)i = 0x%(R%8)b", i, hex(node.child(i)));
    trace_print(" ptr = 0x%b", hex(node.offset(i)));
    trace_print(" len = %a", node.length(i));
    trace_print(" txt = %s\n", std::string(node.key(i)));
  }
  trace_flush();
}

void dump_leaf(std::int64_t address, const Node& node) {
  trace_print("\nLeaf node 0x%(R%8)b:\n", hex(address));
  trace_print("\tTag       = %x\n", node.tag());
  trace_print("\tFreehead  = %a\n", node.free_head());
  trace_print("\tKey count = %a\n", node.count());
  trace_print("\tLeft sibling  0x%(R%8)b\n", hex(node.left()));
  trace_print("\tRight sibling 0x%(R%8)b\n", hex(node.right()));
  for (int i = 0; i < node.count(); ++i) {
    trace_print("\t\tKey %(R%3)i ptr = 0x%b", i, hex(node.offset(i)));
    trace_print(" len = %a", node.length(i));
    trace_print(" txt = %s\n", std::string(node.length(i) < 2 ? STR{} : node.key(i)));
  }
  trace_flush();
}

void dump_node(std::int64_t address, const Node& node) {
  if (node.is_interior())
    dump_interior(address, node);
  else
    dump_leaf(address, node);
}

std::uint16_t leaf_entry_word(std::span<const std::byte> entry) {
  return entry.size() >= 2 ? load16(entry, 0) : 0;
}

std::int64_t leaf_overflow_link(std::span<const std::byte> entry, bool wide) {
  if (!(leaf_entry_word(entry) & entry_flag::overflow) || entry.size() < (wide ? 10u : 6u)) return 0;
  if (wide) {
    std::int64_t v;
    std::memcpy(&v, entry.data() + 2, 8);
    return v;
  }
  std::int32_t v;
  std::memcpy(&v, entry.data() + 2, 4);
  return v;
}

}  // namespace kestrune
