#pragma once
// The framing of the pipe between the sort engine and the external sort program `tsort`: a
// stream of items, each a 32-bit length in native byte order and that many bytes, cut into
// blocks of exactly 512 bytes. A block starts and ends with its count (the bytes used,
// counting the leading count: 4 to 508); a length word is placed only where it and the
// closing count both fit, while an item's bytes run on from block to block.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

inline constexpr std::size_t sort_pipe_block = 512;
/// The item that ends a batch of fewer items than the batch size: two zero bytes.
inline constexpr std::string_view sort_pipe_end_item{"\0\0", 2};
/// The name item of a batch that the program keeps.
inline constexpr std::string_view sort_pipe_keep = "tsort";

/// Writes items into blocks on a descriptor. Every write is whole; a failed one (the program
/// gone, for instance) makes the writer fail from then on.
class SortPipeWriter {
 public:
  explicit SortPipeWriter(int fd) : fd_(fd) {}
  /// One item. False when a block could not be written.
  [[nodiscard]] bool put(STR bytes);
  [[nodiscard]] bool put_number(std::int64_t value) { return put(std::to_string(value)); }
  /// Sends the block being filled, if it holds anything.
  [[nodiscard]] bool flush();
  int error() const { return error_; }

 private:
  bool send();
  int fd_;
  std::array<char, sort_pipe_block> block_{};
  std::size_t fill_ = 4;
  int error_ = 0;
};

/// Reads the items back.
class SortPipeReader {
 public:
  explicit SortPipeReader(int fd) : fd_(fd) {}
  enum class Status { item, end, damaged };
  /// The next item into `item`; `end` when the input ended between items, `damaged` for a
  /// block whose counts are wrong or an input that ends inside an item or a block.
  Status next(std::string& item);

 private:
  Status take(std::size_t count, std::string& out);
  Status read_block();
  int fd_;
  std::string pending_;
  std::size_t at_ = 0;
};

}  // namespace kestrune
