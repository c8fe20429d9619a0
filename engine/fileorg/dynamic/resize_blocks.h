#pragma once
// The overflow blocks of one split or merge of a dynamic file: blocks its walk no longer needs
// (reused first, last released first), blocks taken from the free chain of OVER.30, and blocks
// beyond its end. Nothing reaches the file until the change writes: the free chain's new state
// becomes writes of the change, and the blocks beyond the end are made zero first.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "file/descriptor.h"
#include "fileorg/block_writes.h"

namespace kestrune {

class ResizeBlocks {
 public:
  explicit ResizeBlocks(FDESC& file) : file_(file) {}

  /// `t30_blocks_reset`: forgets everything taken and released.
  void t30_blocks_reset();
  /// `t30_block_get`: a block for an output chain, or 0 when none can be had (after an error log
  /// entry).
  std::int64_t t30_block_get();
  /// `t30_block_release`: a block the change no longer needs.
  void t30_block_release(std::int64_t address) {
    if (first_released_ == 0) first_released_ = address;
    released_.push_back(address);
  }
  /// `t30_extend`: makes OVER.30 long enough for every block taken beyond its end, with zero
  /// blocks. False after an error log entry.
  [[nodiscard]] bool t30_extend();
  /// `t30_free_chain_write`: the released blocks go onto the free chain, as writes of `writes`;
  /// the head moves past the blocks taken from it.
  /// `original_of` gives a released block's bytes as the change read them.
  using Originals = std::function<std::optional<std::vector<std::byte>>(std::int64_t address)>;
  void t30_free_chain_write(BlockWrites& writes, const Originals& original_of);

  /// The free-chain head as the change found it, and as the takes have left it.
  std::int64_t head_found() const { return head_found_; }
  std::int64_t head() const { return head_; }
  bool head_read() const { return head_read_; }
  const std::vector<std::int64_t>& taken() const { return taken_; }
  const std::vector<std::int64_t>& released() const { return released_; }
  /// The bytes of a block taken from the free chain, as read: a failed change puts them back.
  std::optional<std::vector<std::byte>> free_block_original(std::int64_t address) const;
  /// The first block ever released in this change, 0 for none.
  std::int64_t first_released() const { return first_released_; }
  bool changed() const { return !taken_.empty() || !released_.empty(); }
  /// Reads the head now, when it has not been read; false when it cannot be.
  [[nodiscard]] bool read_head();

 private:
  FDESC& file_;
  std::vector<std::int64_t> taken_;
  std::vector<std::int64_t> released_;
  std::map<std::int64_t, std::vector<std::byte>> free_originals_;
  std::int64_t head_found_ = 0;
  std::int64_t head_ = 0;
  bool head_read_ = false;
  std::int64_t first_released_ = 0;
  std::int64_t start_end_ = 0;      // OVER.30's end when the first block beyond it was taken
  std::int64_t tentative_end_ = 0;  // the last block taken beyond the end, 0 for none
};

}  // namespace kestrune
