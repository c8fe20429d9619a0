#pragma once
// The chains of a dynamic file's groups as a split or merge sees them: read whole, item by item,
// and built anew in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file/descriptor.h"
#include "file/item.h"
#include "fileorg/dynamic/resize_blocks.h"

namespace kestrune {

/// A block of a chain with its bytes.
struct ChainBlock {
  std::int64_t address = 0;
  bool in_over = false;
  std::vector<std::byte> bytes;
  std::optional<std::vector<std::byte>> original;  // as it was on disk; none for a new block
};

/// A live item of a chain as read.
struct LiveItem {
  std::size_t block = 0;  // in the chain's blocks
  std::size_t offset = 0;
  std::int64_t size = 0;
  ItemHeader header;
  std::string key;
};

/// A group's chain as read: its blocks, its live items in link order, and whether any item
/// carried the delete mark (flag 9).
struct ReadChain {
  std::vector<ChainBlock> blocks;
  std::vector<LiveItem> items;
  bool delete_mark = false;
};

/// Reads the chain of the group whose primary block is at `group`. Nothing after a warning: a
/// block could not be read, or a link or back link is damaged.
std::optional<ReadChain> read_chain(FDESC& file, std::int64_t group);

/// An item as it is to be placed: its bytes (header included, the header rewritten on placing)
/// and the flags it takes along.
struct ItemCopy {
  std::vector<std::byte> bytes;
  std::uint32_t flags = 0;
  bool overflow = false;  // flag 7: never padded
};

/// The copy of a live item that moves: an item whose padding has grown past 3 bytes keeps only
/// the remainder. `keep_delete_mark`: the copy takes flag 9 too.
ItemCopy moving_copy(const FDESC& file, const ReadChain& chain, const LiveItem& item, bool keep_delete_mark);

/// A chain being built: items are appended to its last block's free tail; a chain made from an
/// existing group goes on into the group's next blocks (compacted) before taking new ones.
class OutputChain {
 public:
  /// `original_of` gives the bytes on disk of a block the pool hands out.
  OutputChain(FDESC& file, ResizeBlocks& blocks, ResizeBlocks::Originals original_of)
      : file_(file), items_(file.layout), pool_(blocks), original_of_(std::move(original_of)) {}

  /// Starts as one free item spanning the primary block at `address`.
  void start_empty(std::int64_t address, std::optional<std::vector<std::byte>> original);
  /// Starts from the existing group at `address`: its primary block is read and compacted.
  [[nodiscard]] bool start_existing(std::int64_t address);
  /// Appends an item; false when no block could be had or read (after its report).
  [[nodiscard]] bool append(const ItemCopy& copy);

  std::vector<ChainBlock>& blocks() { return blocks_; }
  /// Blocks of the existing group that the chain went into: its primary block first.
  int existing_blocks() const { return existing_; }
  /// The rest of an existing group's chain, not needed: the next block's address, 0 for none.
  std::int64_t rest_of_existing() const;
  /// The item bytes appended to the chain.
  std::int64_t live_bytes() const { return live_bytes_; }

 private:
  bool next_block();
  [[nodiscard]] bool compact_current();
  ItemHeader current() const { return items_.read(blocks_.back().bytes, at_); }
  std::int64_t block_address() const { return blocks_.back().address; }

  FDESC& file_;
  ItemLayout items_;
  ResizeBlocks& pool_;
  ResizeBlocks::Originals original_of_;
  std::vector<ChainBlock> blocks_;
  std::size_t at_ = 0;          // the current item: the free tail, or the last item when full
  std::int64_t free_ = 0;       // the free tail's size, 0 when the block is full
  std::int64_t back_ = 0;       // the current item's back link
  bool existing_tail_ = false;  // the current item's forward link goes on into the existing chain
  int existing_ = 0;
  std::int64_t live_bytes_ = 0;
};

}  // namespace kestrune
