#pragma once
// The blocks of one structural change, written in their order. When a write fails, what was
// already written is put back, so that the file is as it was; a crash point stops the writes as
// if the process had died there.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "file/descriptor.h"

namespace kestrune {

/// The blocks one structural change writes, in the order they are to be written.
class BlockWrites {
 public:
  /// Adds the block at `address` with its new bytes, and the bytes it holds now (none for a
  /// block that nothing refers to yet, which a failed change need not put back).
  void add(std::int64_t address, bool in_over, std::vector<std::byte> bytes,
           std::optional<std::vector<std::byte>> original);
  /// Adds a header field to rewrite, with its value now.
  void add_field(bool in_over, int field, std::int64_t value, std::int64_t original);
  bool empty() const { return writes_.empty(); }

  /// How the writes ended.
  enum class End { done, failed, stopped };
  /// Writes everything in order. When a write fails, what was written is put back, as far as
  /// writes still succeed (`failed`). `stop_before(i)` is asked before write i (and with the
  /// count at the end): true stops there, as a crash would, putting nothing back (`stopped`).
  [[nodiscard]] End write(FDESC& file, const std::function<bool(std::size_t next)>& stop_before);
  std::size_t size() const { return writes_.size(); }
  /// After `failed`: the position of the write that failed, and its block's address.
  std::size_t failed_at() const { return failed_at_; }
  std::int64_t address(std::size_t i) const { return writes_[i].address; }

 private:
  struct Write {
    std::int64_t address;
    bool in_over;
    int field;  // 0: a block
    std::vector<std::byte> bytes;
    std::optional<std::vector<std::byte>> original;
    std::int64_t value = 0, original_value = 0;
  };
  bool put(FDESC& file, const Write& w, bool back);
  std::vector<Write> writes_;
  std::size_t failed_at_ = 0;
};

}  // namespace kestrune
