#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "file/item.h"

namespace kestrune {
namespace {

TEST(ItemFlags, EachCodeIsItsOwnBit) {
  EXPECT_EQ(get_flag(0x20000, item_flag::free), 1);
  EXPECT_EQ(get_flag(0x20000000, 13), 1);
  EXPECT_EQ(get_flag(1u << 18, 2), 1);
  EXPECT_EQ(get_flag(0xFFFFu, 1), 0);  // bits 0 to 16 are not flags
  EXPECT_EQ(get_flag(0xC0000000u, item_flag::two_bit_code), 3);
  EXPECT_EQ(get_flag(0, 0), std::nullopt);
  EXPECT_EQ(get_flag(0, 15), std::nullopt);
  EXPECT_EQ(with_flag(0x1234, item_flag::two_bit_code, 3), 0xC0001234u);
  EXPECT_EQ(with_flag(0xFFFFFFFFu, item_flag::overflow, 0), 0xFFFFFFFFu & ~(1u << 23));
  EXPECT_EQ(with_flag(0, 16, 1), std::nullopt);
}

TEST(ItemLayout, HeadersRoundTripAndNarrowLinksSignExtend) {
  std::array<std::byte, 64> block{};
  const ItemLayout wide(HeaderLayout::wide64);
  wide.write(block, 8, {.forward = 1LL << 40, .size_xor_back = 512 ^ 8, .flags = 1u << 18});
  const ItemHeader got = wide.read(block, 8);
  EXPECT_EQ(got.forward, 1LL << 40);
  EXPECT_EQ(got.size_xor_back, 512 ^ 8);
  EXPECT_TRUE(got.flag(2));
  std::uint32_t flag_word;
  std::memcpy(&flag_word, block.data() + 8 + 16, 4);  // the wide layout keeps the flags at 16
  EXPECT_EQ(flag_word, 1u << 18);

  const ItemLayout narrow(HeaderLayout::short32);
  const std::uint32_t all_ones = 0xFFFFFFFFu;
  std::memcpy(block.data(), &all_ones, 4);
  EXPECT_EQ(narrow.read(block, 0).forward, -1);

  narrow.set_overflow(block, 0, 4096, 3);
  EXPECT_EQ(narrow.overflow_address(block, 0), 4096);
  EXPECT_EQ(narrow.overflow_count(block, 0), 3);
  EXPECT_EQ(narrow.extension_offset(), 20u);
  EXPECT_EQ(wide.extension_offset(), 36u);
}

TEST(ItemLayout, FileSpaceDeltaCarriesInTheWideLayout) {
  std::array<std::byte, 56> block{};
  set_control_value(block, HeaderLayout::wide64, ControlValue::file_space, 1LL << 32);
  add_file_space(block, HeaderLayout::wide64, -512);
  EXPECT_EQ(get_control_value(block, HeaderLayout::wide64, ControlValue::file_space), (1LL << 32) - 512);
  set_control_value(block, HeaderLayout::long32, ControlValue::file_space, 4096);
  add_file_space(block, HeaderLayout::long32, -512);
  EXPECT_EQ(get_control_value(block, HeaderLayout::long32, ControlValue::file_space), 3584);
}

}  // namespace
}  // namespace kestrune
