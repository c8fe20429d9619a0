#pragma once
// The hash functions that place a record in its group. They fix where every record of every
// existing file lies, so each is exact to the bit; the slot numbers are stored in file headers.

#include <cstdint>

#include "base/str.h"

namespace kestrune {

/// A record-id hash: the key's bytes to an unsigned 64-bit value, wrapping.
using HashFunction = std::uint64_t (*)(STR key);

/// The hash of slot `slot` (1 to 21): a static hashed file of type n uses slot n, a dynamic
/// file the slot its control block names. Returns null for a slot outside the table.
HashFunction phash(int slot);

inline constexpr int hash_slot_count = 22;

/// The group of a static hashed file: the byte address of the group that `hash` falls in.
std::int64_t static_group_address(std::uint32_t hash, std::int64_t modulus, std::int64_t first_group,
                                  std::int64_t group_size);

/// Where a dynamic file's record goes by linear hashing: `base_modulus` B and `next_split` S
/// from its control block. Groups below S - 1 have been split since B was last doubled, so their
/// records are placed by 2B. While a resize runs, hash types 2 and 18 use bit masks instead.
struct LinearHash {
  std::int64_t base_modulus;
  std::int64_t next_split;
  int hash_type;
  bool resizing = false;
};
std::int64_t dynamic_group_number(std::uint32_t hash_low, const LinearHash& where);

/// A 31-bit hash of a byte string, for the engine's own tables.
std::uint32_t hash_bytes(STR key);

/// The slot of `key` among `slots`: the 1-based number and the 0-based one.
struct SlotNumber {
  std::int32_t one_based;
  std::int32_t zero_based;
};
SlotNumber DBmv_hash(STR key, std::int32_t slots);

}  // namespace kestrune
