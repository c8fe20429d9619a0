#include "base/numbers/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kestrune {
namespace {

using Bytes4 = std::array<unsigned char, 4>;

Bytes4 bytes_of(std::uint32_t v) {
  Bytes4 b;
  std::memcpy(b.data(), &v, 4);
  return b;
}

TEST(ByteOrder, ConvertsThirtyTwoBitValuesBetweenEveryPair) {
  // The value 0x01020304 as each order lays it out in memory.
  const Bytes4 layout[] = {{}, {1, 2, 3, 4}, {4, 3, 2, 1}, {2, 1, 4, 3}};
  for (int from = 1; from <= 3; ++from) {
    for (int to = 1; to <= 3; ++to) {
      std::uint32_t v;
      std::memcpy(&v, layout[from].data(), 4);
      Convert(v, from, to);
      EXPECT_EQ(bytes_of(v), layout[to]) << from << " to " << to;
    }
  }
  std::uint32_t v = 0x01020304;
  Convert(v, 2, 4);
  Convert(v, 0, 1);
  EXPECT_EQ(v, 0x01020304u);
}

TEST(ByteOrder, SwapsShortsOnlyAgainstOrderOne) {
  const struct {
    int from, to;
    std::uint16_t result;
  } cases[] = {{2, 3, 0x0102}, {3, 2, 0x0102}, {3, 1, 0x0201},
               {1, 2, 0x0201}, {1, 1, 0x0102}, {1, 4, 0x0102}};
  for (const auto& c : cases) {
    std::uint16_t v = 0x0102;
    Convshrt(v, c.from, c.to);
    EXPECT_EQ(v, c.result) << c.from << " to " << c.to;
  }
}

TEST(ByteOrder, ConvertsSixtyFourBitValuesByTheTable) {
  const std::array<unsigned char, 8> start = {0, 1, 2, 3, 4, 5, 6, 7};
  const struct {
    int from, to;
    std::array<unsigned char, 8> result;
  } cases[] = {{1, 2, {7, 6, 5, 4, 3, 2, 1, 0}},
               {3, 1, {1, 0, 3, 2, 5, 4, 7, 6}},
               {2, 3, {2, 3, 0, 1, 6, 7, 4, 5}},
               {2, 2, {0, 1, 2, 3, 4, 5, 6, 7}}};
  for (const auto& c : cases) {
    std::uint64_t v;
    std::memcpy(&v, start.data(), 8);
    Convert64(v, c.from, c.to);
    std::array<unsigned char, 8> got;
    std::memcpy(got.data(), &v, 8);
    EXPECT_EQ(got, c.result) << c.from << " to " << c.to;
  }
}

TEST(ByteOrder, ReadersGiveTheEngineOrderAtAnyAlignment) {
  const unsigned char buffer[] = {0xEE, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Getword(buffer + 1, 1), 256u);
  EXPECT_EQ(Getword(buffer + 1, 2), 0x00010000u);
  EXPECT_EQ(Getword(buffer + 1, 3), 1u);
  EXPECT_EQ(Getshort(buffer + 2, 1), 1);
  EXPECT_EQ(Getshort(buffer + 2, 3), 0x0100);
  EXPECT_EQ(Getlong(buffer + 1, 1), 0x0000010000000000u);
}

TEST(ByteOrder, FlipsBitsOfFlagWords) {
  std::uint32_t w = 1;
  Bitflip(w, 1, 2);
  EXPECT_EQ(w, 0x80000000u);
  w = 1;
  Bitflip(w, 2, 2);
  EXPECT_EQ(w, 1u);
  w = 0x12345678;
  Bitflip(w, 1, 2);
  Bitflip(w, 2, 1);
  EXPECT_EQ(w, 0x12345678u);
  w = 0x00000001;
  Bitmaskflip(w, 1, 2);
  EXPECT_EQ(w, 0x00000080u);
  w = 0x00000100;
  Bitmaskflip(w, 1, 2);
  EXPECT_EQ(w, 0x00008000u);
}

}  // namespace
}  // namespace kestrune
