#include <gtest/gtest.h>

#include <string>

#include "file/hash.h"

namespace kestrune {
namespace {

TEST(Hash, SlotsPlaceKeysAsTheFileFormatFixes) {
  const struct {
    int slot;
    std::string key;
    std::uint64_t expected;
  } cases[] = {
      {2, "12345678901", 45678901},
      {6, "12345678901", 12345678},
      {3, "AB12CD34", 12123434},      // A..I have nibbles 1..9 and count as digit-like
      {7, "X1Y2Z3", 81923},           // X and Y (nibbles 8, 9) count as digits, Z (10) does not
      {10, "1234567890", 123456789},  // the last byte of a 10-byte window is not used
      {11, "1234567890", 1234567890},
      {14, "12345678901", 1 ^ 1234567890},
      {15, "12345678901", 1 ^ 1234567890},
      {20, "abc", 303536287},
      {21, "123", 88},
      {20, "0", 1128620651},
      {20, "9999", 1128981712},
      {20, "\xFF\x80z", 303542984},
      {20, "a much longer record id of forty bytes..", 1845702993},
      {20, "4294967296123", 2018647823},
      {21, "9999", 13731},
      {21, "12345", 9390},
      {21, "00000001", 1},
      {21, "4294967296123", 64045236},  // more than eight digits: two groups summed
      {21, "A-B", 1638058665},
      {5, "ABCDE", 0x42434445},
      {9, "ABCDE", 0x41424344},
      {18, "AB", 65 * 10 + 66},
      {1, "1234567890123456", 90123456},  // bytes 8 to 14, then the tail XOR's nibble
  };
  for (const auto& c : cases)
    EXPECT_EQ(phash(c.slot)(c.key), c.expected) << "slot " << c.slot << " " << c.key;
}

TEST(Hash, EmptyKeyGivesZeroInEverySlot) {
  for (int slot = 1; slot < hash_slot_count; ++slot) EXPECT_EQ(phash(slot)(""), 0u) << slot;
  EXPECT_EQ(phash(0), nullptr);
  EXPECT_EQ(phash(hash_slot_count), nullptr);
}

TEST(Hash, OsHashesStayBelowTheTopBit) {
  EXPECT_EQ(phash(21)("00000001"), phash(21)("1"));
  for (const char* key : {"abc", "xyz", "A-B"}) EXPECT_EQ(phash(21)(key), phash(20)(key)) << key;
  std::string key;
  for (int i = 0; i < 200; ++i) {
    key += static_cast<char>(i * 37);
    EXPECT_LE(phash(20)(key), 0x7FFFFFFFu);
    EXPECT_LE(phash(21)(key), 0x7FFFFFFFu);
  }
}

TEST(Hash, ByteHashAndSlots) {
  EXPECT_EQ(hash_bytes("abc"), 1541962u);
  const SlotNumber n = DBmv_hash("abc", 7);
  EXPECT_EQ(n.one_based, n.zero_based + 1);
  EXPECT_EQ(n.zero_based, static_cast<std::int32_t>((1541962 % 100000007) % 7));
}

TEST(Hash, GroupAddressing) {
  EXPECT_EQ(static_group_address(10, 7, 1024, 1024), 4096);
  const LinearHash dynamic{.base_modulus = 4, .next_split = 2, .hash_type = 0};
  EXPECT_EQ(dynamic_group_number(4, dynamic), 4);  // group 0 is split: placed by 2B
  EXPECT_EQ(dynamic_group_number(5, dynamic), 1);
  EXPECT_EQ(dynamic_group_number(0x80000005u, dynamic), 1);  // bit 31 is not part of the hash
  EXPECT_EQ(dynamic_group_number(9, {.base_modulus = 0, .next_split = 1, .hash_type = 0}), 0);
  const LinearHash masked{.base_modulus = 4, .next_split = 2, .hash_type = 2, .resizing = true};
  EXPECT_EQ(dynamic_group_number(4, masked), 4);
  EXPECT_EQ(dynamic_group_number(7, masked), 3);
}

}  // namespace
}  // namespace kestrune
