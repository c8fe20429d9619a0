#pragma once

// The warm-start records of the B-tree's structural changes. Each record is its code, then its
// fields in eight bytes each (a 32-bit field in the low half, the rest zero), then the page
// images it keeps, in this machine's byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>

#include "file/groups/structural_change.h"

namespace kestrune {

namespace warm_layout {

inline constexpr std::size_t field_size = 8;

inline constexpr std::size_t size_of(std::int64_t) { return field_size; }
inline constexpr std::size_t size_of(std::int32_t) { return field_size; }
inline constexpr std::size_t size_of(std::span<const std::byte> image) { return image.size(); }

/// Writes the fields of a record one after another, after its code.
class Writer {
 public:
  explicit Writer(WarmRecord& record) : record_(record) {}
  void put(std::int64_t value) { record_.set64(at_, value); }
  void put(std::int32_t value) { record_.set32(at_, value); }
  void put(std::span<const std::byte> image) { record_.put(at_, image); }
  template <typename Field>
  void operator()(const Field& field) {
    put(field);
    at_ += size_of(field);
  }

 private:
  WarmRecord& record_;
  std::size_t at_ = field_size;
};

/// Reads the fields back in the same order, each page image `page_size` bytes; `sound()` is
/// false once a read ran past the end.
class Reader {
 public:
  Reader(std::span<const std::byte> bytes, std::size_t page_size) : bytes_(bytes), page_size_(page_size) {}
  void operator()(std::int64_t& value) { value = take<std::int64_t>(); }
  void operator()(std::int32_t& value) { value = take<std::int32_t>(); }
  void operator()(std::span<const std::byte>& image) {
    if (!fits(page_size_)) return;
    image = bytes_.subspan(at_, page_size_);
    at_ += page_size_;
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
  std::size_t page_size_;
  std::size_t at_ = field_size;
  bool sound_ = true;
};

/// A record's bytes, from the fields its `fields` names in their order.
template <typename Record>
WarmRecord encode(const Record& record) {
  return std::apply(
      [](const auto&... field) {
        WarmRecord bytes((field_size + ... + size_of(field)), Record::code);
        Writer writer(bytes);
        (writer(field), ...);
        return bytes;
      },
      Record::fields(record));
}

/// The record its bytes hold; nothing when they are too short for its fields.
template <typename Record>
std::optional<Record> decode(std::span<const std::byte> bytes, std::size_t page_size) {
  Reader reader(bytes, page_size);
  Record record;
  std::apply([&reader](auto&... field) { (reader(field), ...); }, Record::fields(record));
  return reader.sound() ? std::optional(record) : std::nullopt;
}

}  // namespace warm_layout

/// A root split: the free-list head after the two new pages, the two pages the halves take, and
/// the root as the file held it.
struct RootSplitRecord {
  static constexpr int code = 18;
  std::int64_t freelist_head = 0;
  std::int64_t left_page = 0;
  std::int64_t right_page = 0;
  std::span<const std::byte> root;

  template <typename Self>
  static auto fields(Self& r) {
    return std::tie(r.freelist_head, r.left_page, r.right_page, r.root);
  }
  WarmRecord encode() const { return warm_layout::encode(*this); }
  static std::optional<RootSplitRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    return warm_layout::decode<RootSplitRecord>(bytes, page_size);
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

  template <typename Self>
  static auto fields(Self& r) {
    return std::tie(r.freelist_head, r.parent, r.slot, r.new_page, r.page_at, r.page);
  }
  WarmRecord encode() const { return warm_layout::encode(*this); }
  static std::optional<SplitRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    return warm_layout::decode<SplitRecord>(bytes, page_size);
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

  template <typename Self>
  static auto fields(Self& r) {
    return std::tie(r.freelist_head, r.parent, r.slot, r.leaf, r.left, r.right);
  }
  WarmRecord encode() const { return warm_layout::encode(*this); }
  static std::optional<LeafFreeRecord> decode(std::span<const std::byte> bytes) {
    return warm_layout::decode<LeafFreeRecord>(bytes, 0);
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

  template <typename Self>
  static auto fields(Self& r) {
    return std::tie(r.freelist_head, r.node, r.slot, r.child, r.child_page);
  }
  WarmRecord encode() const { return warm_layout::encode(*this); }
  static std::optional<CollapseRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    return warm_layout::decode<CollapseRecord>(bytes, page_size);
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

  template <typename Self>
  static auto fields(Self& r) {
    return std::tie(r.parent, r.left_slot, r.left, r.right, r.left_page, r.right_page);
  }
  WarmRecord encode() const { return warm_layout::encode(*this); }
  static std::optional<MergeRecord> decode(std::span<const std::byte> bytes, std::size_t page_size) {
    return warm_layout::decode<MergeRecord>(bytes, page_size);
  }
};

}  // namespace kestrune
