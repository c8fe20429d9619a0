#pragma once
// What the split and the merge share: the control values they read and change, their latches,
// the routes of record locks, and the warm-start record's common part.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file/descriptor.h"
#include "file/hash.h"
#include "file/header.h"
#include "fileorg/block_writes.h"
#include "fileorg/dynamic/chain.h"
#include "fileorg/dynamic/resize_blocks.h"
#include "lock/records/move.h"

namespace kestrune {

/// The control values of a dynamic file that decide where its records lie.
struct Shape {
  std::int64_t modulus = 0;       // M
  std::int64_t base_modulus = 0;  // B
  std::int64_t next_split = 0;    // S, 1-based; M = B + S - 1
  int hash_type = 0;

  LinearHash where() const { return {base_modulus, next_split, hash_type}; }
};

std::span<std::byte> control_of(FDESC& file);
std::int64_t control_value(FDESC& file, ControlValue which);
void set_control(FDESC& file, ControlValue which, std::int64_t value);

/// The shape in the control block, with a split pointer that contradicts M and B corrected
/// there first (`what` names the operation in the error log). Nothing when the control block
/// cannot describe a file.
std::optional<Shape> current_shape(FDESC& file, const char* what);
/// Stores items 9, 4 and 5 of `shape`.
void store_shape(FDESC& file, const Shape& shape);

/// The address of group `g` (0-based), and of the group a key's hash falls in under `shape`.
std::int64_t group_address(const FDESC& file, std::int64_t g);
std::int64_t group_of_hash(const FDESC& file, const Shape& shape, std::uint64_t hash);
std::int64_t group_of_key(const FDESC& file, const Shape& shape, STR key);

/// Record locks go where `shape` puts their records.
RecordRoute route_by(const FDESC& file, const Shape& shape);

/// The WRITE latches of a split or merge, released newest first when the operation ends.
class ResizeLatches {
 public:
  explicit ResizeLatches(FDESC& file) : file_(file) {}
  ~ResizeLatches();
  ResizeLatches(const ResizeLatches&) = delete;
  ResizeLatches& operator=(const ResizeLatches&) = delete;
  /// Latches `group`, giving up at once (false) when another process holds it, a file lock
  /// keeps it from being changed, or the lock tables are full.
  [[nodiscard]] bool take(std::int64_t group);

 private:
  FDESC& file_;
  std::vector<std::int64_t> held_;
};

/// Originals of the blocks a change may hand out: the chain's, else the free chain's.
ResizeBlocks::Originals originals_of(const ReadChain& chain, const ResizeBlocks& pool);

/// Adds the blocks of `chains` to `writes`, each chain in order from its primary block.
void plan_writes(BlockWrites& writes, std::span<OutputChain* const> chains);

/// The common part of a warm-start record (bytes 0 to 103 of a split's, 0 to 111 of a merge's):
/// `code`, the free-chain head after the takes, the taken blocks, the first released block, the
/// control block as found (`found`) and the group size.
std::vector<std::byte> warm_start_head(const FDESC& file, int code, const ResizeBlocks& pool,
                                       std::span<const std::byte> found, std::size_t fixed);
void put32(std::vector<std::byte>& record, std::size_t at, std::uint32_t value);
void put64(std::vector<std::byte>& record, std::size_t at, std::uint64_t value);

/// Both OS files of the dynamic file are open: else false after warning 10028.
[[nodiscard]] bool both_open(FDESC& file);

/// Puts a line into the trace ring while the lock trace level is above 1 (printf style).
void resize_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Counts a completed split or merge.
void count_resize(bool split);

}  // namespace kestrune
