// The byte order of raw blocks: every kind of block goes to order 1 and back unchanged, the
// values that steer the walk are read in the source order, and a block that cannot be walked
// safely is refused and left as it came.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/numbers/byte_order.h"
#include "file/header.h"
#include "file/item.h"
#include "file/remote/flip.h"

namespace kestrune {
namespace {

constexpr int group_size = 2048;
constexpr int node_size = 8192;

struct Block {
  std::vector<std::byte> bytes;
  explicit Block(std::size_t size) : bytes(size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + 3) & 0xFF);
  }
  template <typename T>
  void put(std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  template <typename T>
  T get(std::size_t at) const {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
  }
  std::span<std::byte> span() { return bytes; }
};

NetBlockShape shape_of(std::uint32_t magic, int type, int size) {
  NetBlockShape shape;
  shape.magic = magic;
  shape.type = type;
  shape.group_size = size;
  shape.modulus = 7;
  shape.first_group = 4096;
  return shape;
}

std::uint32_t flags_with(std::initializer_list<int> codes) {
  std::uint32_t flags = 0;
  for (const int code : codes) flags = *with_flag(flags, code, 1);
  return flags;
}

// Writes an item header in the engine's order.
void put_item(Block& b, bool wide, std::size_t at, std::int64_t forward, std::uint32_t flags) {
  if (wide) {
    b.put<std::int64_t>(at, forward);
    b.put<std::int64_t>(at + 8, 0x1122334455667788LL);
    b.put<std::uint32_t>(at + 16, flags);
  } else {
    b.put<std::int32_t>(at, static_cast<std::int32_t>(forward));
    b.put<std::int32_t>(at + 4, 0x11223344);
    b.put<std::uint32_t>(at + 8, flags);
  }
}

void expect_round_trip(Block& b, std::int64_t offset, const NetBlockShape& shape) {
  const std::vector<std::byte> before = b.bytes;
  ASSERT_EQ(NETflipbuf(b.span(), offset, byte_order::engine, byte_order::big, shape), 0);
  EXPECT_NE(b.bytes, before);
  ASSERT_EQ(NETflipbuf(b.span(), offset, byte_order::big, byte_order::engine, shape), 0);
  EXPECT_EQ(b.bytes, before);
}

TEST(NetFlip, HeaderBlocksOfEveryLayoutGoAndComeBack) {
  for (const std::uint32_t magic : {word0_short32, word0_long32, word0_wide64}) {
    for (const int type : {30, 18, 25}) {
      SCOPED_TRACE(::testing::Message() << std::hex << magic << std::dec << " type " << type);
      Block b(group_size);
      b.put<std::uint32_t>(0, magic);
      ASSERT_NO_FATAL_FAILURE(expect_round_trip(b, 0, shape_of(magic, type, group_size)));
    }
  }
}

TEST(NetFlip, HeaderOfAFileThatIsNotDynamicLeavesItsControlBlock) {
  const HeaderLayout layout = HeaderLayout::long32;
  const std::size_t control =
      static_cast<std::size_t>(field_position(layout, header_field::control_block)->offset);
  const std::size_t counters =
      static_cast<std::size_t>(field_position(layout, header_field::statistics)->offset);
  Block b(group_size);
  b.put<std::uint32_t>(0, word0_long32);
  b.put<std::uint32_t>(control + 4, 0x01020304);
  b.put<std::uint32_t>(counters, 0x0A0B0C0D);
  ASSERT_EQ(NETflipbuf(b.span(), 0, 2, 1, shape_of(word0_long32, 18, group_size)), 0);
  EXPECT_EQ(b.get<std::uint32_t>(control + 4), 0x01020304u);
  EXPECT_EQ(b.get<std::uint32_t>(counters), 0x0D0C0B0Au);
  EXPECT_EQ(Getword(b.bytes.data(), 1), word0_long32);

  Block d(group_size);
  d.put<std::uint32_t>(control + 4, 0x01020304);
  ASSERT_EQ(NETflipbuf(d.span(), 0, 2, 1, shape_of(word0_long32, 30, group_size)), 0);
  EXPECT_EQ(d.get<std::uint32_t>(control + 4), 0x04030201u);
}

// A node of each kind with two entries; kind 2's second entry carries a link.
Block make_node(int kind, bool wide) {
  Block b(node_size);
  b.put<std::uint16_t>(0, static_cast<std::uint16_t>(kind));
  if (kind == 1) {
    const std::size_t count_at = wide ? 3080 : 1540, offsets_at = wide ? 3082 : 1542;
    b.put<std::uint16_t>(count_at, 2);
    b.put<std::uint16_t>(offsets_at, 0);
    b.put<std::uint16_t>(offsets_at + 2, 40);
  } else if (kind == 2) {
    const std::size_t count_at = wide ? 24 : 12, offsets_at = wide ? 26 : 14, entries = wide ? 538 : 526;
    b.put<std::uint16_t>(count_at, 2);
    b.put<std::uint16_t>(offsets_at, 0);
    b.put<std::uint16_t>(offsets_at + 2, 20);
    b.put<std::uint16_t>(entries, 0x0010);
    b.put<std::uint16_t>(entries + 20, 0x4010);
  }
  return b;
}

TEST(NetFlip, EveryNodeKindGoesAndComesBack) {
  for (const bool wide : {false, true}) {
    for (const int kind : {1, 2, 4, 8}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << (wide ? " wide" : ""));
      Block b = make_node(kind, wide);
      ASSERT_NO_FATAL_FAILURE(
          expect_round_trip(b, 8192, shape_of(wide ? word0_wide64 : word0_long32, 25, node_size)));
    }
  }
  // The kind word converts with the node: read in the source order either way.
  Block b = make_node(2, false);
  ASSERT_EQ(NETflipbuf(b.span(), 8192, 2, 1, shape_of(word0_long32, 25, node_size)), 0);
  EXPECT_EQ(Getshort(b.bytes.data(), 1), 2);
  EXPECT_EQ(Getshort(b.bytes.data() + 526 + 20, 1), 0x4010);
}

TEST(NetFlip, NodesThatCannotBeWalkedAreRefusedUnchanged) {
  struct Case {
    const char* what;
    int kind;
    std::size_t at;
    std::uint16_t value;
  };
  const Case cases[] = {
      {"no kind bit", 0x10, 0, 0x10},
      {"count beyond the table", 1, 1540, 385},
      {"count beyond the table of kind 2", 2, 12, 129},
      {"entry offset past the block", 1, 1544, 0xFFF0},
      {"linked entry at the block's end", 2, 16, static_cast<std::uint16_t>(node_size - 526 - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b = make_node(c.kind, false);
    b.put<std::uint16_t>(c.at, c.value);
    if (c.kind == 2 && c.at == 16) b.put<std::uint16_t>(node_size - 2, 0x4000);
    const std::vector<std::byte> before = b.bytes;
    EXPECT_EQ(NETflipbuf(b.span(), 8192, 2, 1, shape_of(word0_long32, 25, node_size)), -1);
    EXPECT_EQ(b.bytes, before);
  }
}

// A group at file address 4096: a plain item, a free one, an overflow item, a padded item with
// its trailer, and a last item whose link leaves the block.
Block make_group(bool wide, std::int64_t offset) {
  Block b(group_size);
  put_item(b, wide, 0, offset + 100, flags_with({}));
  put_item(b, wide, 100, offset + 300, flags_with({item_flag::free}));
  put_item(b, wide, 300, offset + 500, flags_with({item_flag::overflow}));
  if (wide) {
    b.put<std::uint64_t>(324, 0x0102030405060708ULL);
    b.put<std::uint64_t>(332, 0x1112131415161718ULL);
  } else {
    b.put<std::uint32_t>(312, 0x01020304);
    b.put<std::uint32_t>(316, 0x11121314);
  }
  put_item(b, wide, 500, offset + 800, flags_with({item_flag::pad_trailer, item_flag::padded}));
  b.put<std::uint32_t>(800 - 8, 0x00000077);
  b.put<std::uint8_t>(799, 0);
  put_item(b, wide, 800, 0, flags_with({}));
  return b;
}

TEST(NetFlip, GroupsWithFreeOverflowAndPlainItemsGoAndComeBack) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "32-bit");
    const NetBlockShape shape = shape_of(wide ? word0_wide64 : word0_long32, 18, group_size);
    Block b = make_group(wide, 4096);
    const std::vector<std::byte> before = b.bytes;
    ASSERT_EQ(NETflipbuf(b.span(), 4096, 2, 1, shape), 0);
    // The overflow item's two links and the pad trailer were converted, the free item's data not.
    if (wide)
      EXPECT_EQ(Getlong(b.bytes.data() + 332, 1), 0x1112131415161718ULL);
    else
      EXPECT_EQ(Getword(b.bytes.data() + 316, 1), 0x11121314u);
    EXPECT_EQ(Getword(b.bytes.data() + 792, 1), 0x77u);
    EXPECT_EQ(
        0, std::memcmp(b.bytes.data() + 100 + (wide ? 24 : 12), before.data() + 100 + (wide ? 24 : 12), 50));
    ASSERT_EQ(NETflipbuf(b.span(), 4096, 1, 2, shape), 0);
    EXPECT_EQ(b.bytes, before);
  }
}

TEST(NetFlip, AnItemLinkingOutsideTheBlockIsTheLast) {
  Block b(group_size);
  put_item(b, false, 0, 999999, flags_with({}));
  put_item(b, false, 100, 4096 + 200, flags_with({}));
  const std::uint32_t second = b.get<std::uint32_t>(100);
  ASSERT_EQ(NETflipbuf(b.span(), 4096, 2, 1, shape_of(word0_long32, 18, group_size)), 0);
  EXPECT_EQ(Getword(b.bytes.data(), 1), 999999u);
  EXPECT_EQ(b.get<std::uint32_t>(100), second);
}

TEST(NetFlip, GroupsThatCannotBeWalkedAreRefusedUnchanged) {
  struct Case {
    const char* what;
    std::size_t at;
    std::int64_t link;
  };
  // Each case changes the link of one item of the standard group.
  const Case cases[] = {
      {"link to its own item", 300, 4096 + 300},
      {"link back", 500, 4096 + 100},
      {"link into its own header", 0, 4096 + 4},
      {"next item's header past the block", 800, 4096 + group_size - 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b = make_group(false, 4096);
    b.put<std::int32_t>(c.at, static_cast<std::int32_t>(c.link));
    const std::vector<std::byte> before = b.bytes;
    EXPECT_EQ(NETflipbuf(b.span(), 4096, 2, 1, shape_of(word0_long32, 18, group_size)), -1);
    EXPECT_EQ(b.bytes, before);
  }
  Block b = make_group(false, 4096);
  EXPECT_EQ(NETflipbuf(std::span<std::byte>(b.bytes).first(1000), 4096, 2, 1,
                       shape_of(word0_long32, 18, group_size)),
            -1);
}

}  // namespace
}  // namespace kestrune
