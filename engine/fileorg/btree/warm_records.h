#pragma once

// The warm-start records of the B-tree's structural changes. Each record is its code, then its
// fields in eight bytes each (a 32-bit field in the low half, the rest zero), then the page
// images it keeps, in this machine's byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "file/structural_change.h"

namespace kestrune {

namespace warm_layout {

inline constexpr std::size_t field_size = 8;

/// Writes the fields of a record one after another, after its code.
class Writer {
 public:
  explicit Writer(WarmRecord& record) : record_(record) {}
  Writer& i64(std::int64_t value) {
    record_.set64(at_, value);
    at_ += field_size;
    return *this;
  }
  Writer& i32(std::int32_t value) {
    record_.set32(at_, value);
    at_ += field_size;
    return *this;
  }
  Writer& page(std::span<const std::byte> image) {
    record_.put(at_, image);
    at_ += image.size();
    return *this;
  }

 private:
  WarmRecord& record_;
  std::size_t at_ = field_size;
};

/// Reads the fields back in the same order; `sound()` is false once a read ran past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::int64_t i64() { return take<std::int64_t>(); }
  std::int32_t i32() { return take<std::int32_t>(); }
  std::span<const std::byte> page(std::size_t size) {
    if (!fits(size)) return {};
    const std::span<const std::byte> image = bytes_.subspan(at_, size);
    at_ += size;
    return image;
  }
  bool sound() const { return sound_; }

 private:
  bool fits(std::size_t size) {
    if (at_ + size > bytes_.size()) sound_ = false;
    return sound_;
  }
  template <typename T>
  T take() {
    T value{};
    if (!fits(field_size)) return value;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += field_size;
    return value;
  }

  std::span<const std::byte> bytes_;
  std::size_t at_ = field_size;
  bool sound_ = true;
};

}  // namespace warm_layout

/// A root split: the free-list head after the two new pages, the two pages the halves take, and
/// the root as the file held it.
struct RootSplitRecord {
  static constexpr int code = 18;
  std::int64_t freelist_head = 0;
  std::int64_t left_page = 0;
  std::int64_t right_page = 0;
  std::span<const std::byte> root;

  WarmRecord encode() const {
    WarmRecord record(4 * warm_layout::field_size + root.size(), code);
    warm_layout::Writer(record).i64(freelist_head).i64(left_page).i64(right_page).page(root);
    return record;
  }
  static std::optional<RootSplitRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    warm_layout::Reader r(bytes);
    RootSplitRecord v;
    v.freelist_head = r.i64();
    v.left_page = r.i64();
    v.right_page = r.i64();
    v.root = r.page(page_size);
    return r.sound() ? std::optional(v) : std::nullopt;
  }
};

/// A split below the root: the free-list head after the new page, the split page's parent and
/// its slot there, the new page, and the split page as the file held it.
struct SplitRecord {
  static constexpr int code = 16;
  std::int64_t freelist_head = 0;
  std::int64_t parent = 0;
  std::int32_t slot = 0;
  std::int64_t new_page = 0;
  std::int64_t page_at = 0;
  std::span<const std::byte> page;

  WarmRecord encode() const {
    WarmRecord record(6 * warm_layout::field_size + page.size(), code);
    warm_layout::Writer(record)
        .i64(freelist_head)
        .i64(parent)
        .i32(slot)
        .i64(new_page)
        .i64(page_at)
        .page(page);
    return record;
  }
  static std::optional<SplitRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    warm_layout::Reader r(bytes);
    SplitRecord v;
    v.freelist_head = r.i64();
    v.parent = r.i64();
    v.slot = r.i32();
    v.new_page = r.i64();
    v.page_at = r.i64();
    v.page = r.page(page_size);
    return r.sound() ? std::optional(v) : std::nullopt;
  }
};

/// A leaf freed: the free list's head, the parent's slot naming the leaf, and the leaf with its
/// two links.
struct LeafFreeRecord {
  static constexpr int code = 17;
  std::int64_t freelist_head = 0;
  std::int64_t parent = 0;
  std::int32_t slot = 0;
  std::int64_t leaf = 0;
  std::int64_t left = 0;
  std::int64_t right = 0;

  WarmRecord encode() const {
    WarmRecord record(7 * warm_layout::field_size, code);
    warm_layout::Writer(record).i64(freelist_head).i64(parent).i32(slot).i64(leaf).i64(left).i64(right);
    return record;
  }
  static std::optional<LeafFreeRecord> decode(std::span<const std::byte> bytes) {
    warm_layout::Reader r(bytes);
    LeafFreeRecord v;
    v.freelist_head = r.i64();
    v.parent = r.i64();
    v.slot = r.i32();
    v.leaf = r.i64();
    v.left = r.i64();
    v.right = r.i64();
    return r.sound() ? std::optional(v) : std::nullopt;
  }
};

/// An interior node of one child replaced by that child: the free list's head, the node, the
/// slot, the child, and the child's page.
struct CollapseRecord {
  static constexpr int code = 14;
  std::int64_t freelist_head = 0;
  std::int64_t node = 0;
  std::int32_t slot = 0;
  std::int64_t child = 0;
  std::span<const std::byte> child_page;

  WarmRecord encode() const {
    WarmRecord record(5 * warm_layout::field_size + child_page.size(), code);
    warm_layout::Writer(record).i64(freelist_head).i64(node).i32(slot).i64(child).page(child_page);
    return record;
  }
  static std::optional<CollapseRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    warm_layout::Reader r(bytes);
    CollapseRecord v;
    v.freelist_head = r.i64();
    v.node = r.i64();
    v.slot = r.i32();
    v.child = r.i64();
    v.child_page = r.page(page_size);
    return r.sound() ? std::optional(v) : std::nullopt;
  }
};

/// Entries moved into a sibling leaf: the parent, the left leaf's slot in it, the left and the
/// right leaf, and both pages as the file held them, left first.
struct MergeRecord {
  static constexpr int code = 15;
  std::int64_t parent = 0;
  std::int32_t left_slot = 0;
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::span<const std::byte> left_page;
  std::span<const std::byte> right_page;

  WarmRecord encode() const {
    WarmRecord record(5 * warm_layout::field_size + left_page.size() + right_page.size(), code);
    warm_layout::Writer(record).i64(parent).i32(left_slot).i64(left).i64(right).page(left_page).page(
        right_page);
    return record;
  }
  static std::optional<MergeRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    warm_layout::Reader r(bytes);
    MergeRecord v;
    v.parent = r.i64();
    v.left_slot = r.i32();
    v.left = r.i64();
    v.right = r.i64();
    v.left_page = r.page(page_size);
    v.right_page = r.page(page_size);
    return r.sound() ? std::optional(v) : std::nullopt;
  }
};

}  // namespace kestrune
