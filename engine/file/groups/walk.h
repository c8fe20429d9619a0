#pragma once
// The group walk: the state of one keyed operation on a group of a hashed or dynamic file. It
// follows the group's chain of blocks, checks every back link, finds the record and notes the
// best free space on the way. Blocks are held in the walk, changed in memory, and written
// together by `commit`, so that a failed write can put back what was already written and an
// operation never leaves half its changes behind. Walks are objects, so operations nest.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/item.h"

namespace kestrune {

/// `moved`: the group's first item says a resize moved the group to another file.
enum class WalkResult { found, absent, failed, moved };

/// A free item: its address, size, back link and file (OVER.30 or not).
struct FreeSpot {
  std::int64_t address = 0;
  std::int64_t size = 0;
  std::int64_t back = 0;
  bool in_over = false;
};

/// A block whose free items together give the best fit.
struct BestBlock {
  std::int64_t address = 0;
  std::int64_t free = 0;
  std::int64_t before = 0;  // the block before it in the chain (its first item's back link)
  bool in_over = false;
};

class GroupWalk {
 public:
  /// `latched`: the caller holds the latch of every block the walk reads, so that the walk may
  /// look at blocks in place in the file's mapping rather than copy them.
  explicit GroupWalk(FDESC& file, bool latched = false);
  ~GroupWalk();
  GroupWalk(const GroupWalk&) = delete;
  GroupWalk& operator=(const GroupWalk&) = delete;

  FDESC& file() { return file_; }
  const ItemLayout& items() const { return items_; }

  /// Reads the primary block of the group at `group` and walks its chain for `key`, noting free
  /// items that hold `need` data bytes (0: none wanted). On `found` the current item is the
  /// record's; on `absent` it is the chain's last item. `failed` follows a warning.
  /// With `mapping`, the chain is mapped on the way for the `find_again`s that follow.
  [[nodiscard]] WalkResult find(std::int64_t group, STR key, std::int64_t need, bool mapping = false);

  /// Goes on from the current item to the end of the chain, as the allocation search does:
  /// stops at the first free item that fits `need` (the candidate), or compacts and takes a
  /// block left behind whose free items together fit. Returns false after a failed read.
  [[nodiscard]] bool search_on(std::int64_t need, std::optional<FreeSpot>& candidate);

  /// Compacts the best block found so far into its used items followed by one free item, which
  /// becomes the best free item.
  [[nodiscard]] bool DBcompact();

  /// Makes the block at `address` current, reading it unless the walk holds it already.
  [[nodiscard]] bool load_block(std::int64_t address, bool in_over);
  /// Adds a block that is new to the file: its bytes are not read, and it is written first.
  std::span<std::byte> add_fresh_block(std::int64_t address, bool in_over);
  /// Marks the current block changed.
  void touch() { blocks_[current_].dirty = true; }

  /// Writes every changed block, fresh blocks first, then the block of `first_address` when
  /// given, then the rest. When a write fails, the blocks already written are put back as they
  /// were (as far as writes still succeed) and the result is the failed write's (non-zero).
  [[nodiscard]] int commit(std::optional<std::int64_t> first_address = std::nullopt,
                           bool first_in_over = false);
  /// A block of the walk by its address and file (OVER.30 or not).
  struct BlockAt {
    std::int64_t address = 0;
    bool in_over = false;
  };
  /// The same for the records of several items: the blocks holding their new items go after the
  /// fresh blocks, in the order given, then the rest.
  [[nodiscard]] int commit(std::span<const BlockAt> first);

  /// Whether the walk holds a block new to the file (an overflow block taken for the group) that
  /// no commit has written yet.
  bool holds_fresh_block() const {
    return std::any_of(blocks_.begin(), blocks_.end(), [](const Block& block) { return block.fresh; });
  }

  /// `find` again in the same group, keeping the blocks the walk holds, changed or not: for the
  /// next record of a group whose earlier records were put in memory and are not yet written.
  /// The first call walks the chain and maps it: its blocks, its free items, the ids of its
  /// records and its last item. While the map holds, a key that no id of the group has is
  /// answered from it, with the state the walk would leave, without walking the items again.
  [[nodiscard]] WalkResult find_again(STR key, std::int64_t need);

  /// The allocation has taken the best free item (`best_item`) for an item of `wanted` bytes:
  /// `split`, the rest of it stays free after the new item. The map follows the change.
  void took_best_item(std::int64_t wanted, bool split);
  /// The group's items changed otherwise than by `took_best_item` (a compaction, a freed item, a
  /// block added): the next `find_again` walks the chain again.
  void forget_map() { map_.valid = false; }

  // The current block and item. `block` is for changing the block: it keeps the bytes as read,
  // so that a failed commit can put them back; `bytes` only looks.
  std::span<std::byte> block() { return changeable(blocks_[current_]); }
  std::span<const std::byte> bytes() const { return seen(blocks_[current_]); }
  std::int64_t block_address() const { return blocks_[current_].address; }
  bool in_over() const { return blocks_[current_].in_over; }
  bool block_is_primary() const { return block_address() == primary_; }
  std::size_t item_offset() const { return item_; }
  std::int64_t item_address() const { return block_address() + static_cast<std::int64_t>(item_); }
  ItemHeader item() const { return items_.read(bytes(), item_); }
  /// The current item's size, from its header and the expected back link.
  std::int64_t item_size() const { return item().size_xor_back ^ blink; }
  /// Makes the item at `address` in the current block current, with back link `back`.
  void set_item(std::int64_t address, std::int64_t back);

  std::int64_t group() const { return primary_; }

  // What the walk noted, for the allocation that follows it.
  std::int64_t blink = 0;       // the address of the item before the current one
  std::int64_t block_free = 0;  // free bytes seen in the current block
  std::int64_t sbbbk = 0;       // the block before the current block
  FreeSpot best_item;           // the best free item (address 0: none)
  BestBlock best_block;         // the best block (address 0: none)
  std::int64_t cisiz = 0;       // the size of the last free item seen
  std::int64_t need_size = 0;   // the item size wanted: need + item header

 private:
  // A block is seen in place in the mapping until it is to change; then it gets bytes of its own.
  // Buffers are not zeroed: a block read is read whole, and a fresh one is cleared.
  struct Block {
    std::int64_t address = 0;
    bool in_over = false;
    const std::byte* in_place = nullptr;
    std::unique_ptr<std::byte[]> bytes;
    std::unique_ptr<std::byte[]> original;  // as read, once the block is to change; none for a fresh block
    bool dirty = false;
    bool fresh = false;
  };

  std::span<const std::byte> seen(const Block& block) const {
    return {block.in_place ? block.in_place : block.bytes.get(), static_cast<std::size_t>(file_.group_size)};
  }
  std::span<std::byte> changeable(Block& block);
  bool load_in_place(Block& block);

  std::optional<std::size_t> find_block(std::int64_t address, bool in_over) const;
  bool next_in_block(const ItemHeader& header, std::int64_t a) const;
  std::int64_t size_of(const ItemHeader& header, std::int64_t a) const;
  bool check_back_link(const ItemHeader& header, std::int64_t size);
  void note_free(std::int64_t a, std::int64_t size, std::int64_t need);
  void weigh_block();
  /// Moves to the block that `forward` names; false when it cannot be read.
  bool step_to_block(std::int64_t forward);
  /// Walks the chain from the primary block for `key`, the walk's state reset but its blocks kept;
  /// with `mapping`, the chain's map is made on the way.
  WalkResult walk_from_primary(STR key, std::int64_t need, bool mapping = false);
  /// The walk of the chain from the current item, with the item layout and the mapping known
  /// where it is compiled, so that the loop over a block's items tests neither.
  template <bool Wide, bool Mapping>
  WalkResult walk_chain(STR key);
  /// `find_again` of a key that the map shows absent: the walk's state as the walk leaves it,
  /// from the map. Nothing when the blocks no longer agree with the map.
  std::optional<WalkResult> absent_from_map(std::int64_t need);
  /// Walks the chain for `key` and maps it, unless the key holds 0xFF; the id of a key found
  /// absent is added to the map at the next `find_again`, its record placed by then.
  WalkResult walk_and_map(STR key, std::int64_t need);
  bool too_many_blocks();

  // The map of the chain that `find_again` keeps between the records of a run.
  struct ChainMap {
    struct MappedFree {
      std::int64_t address = 0;
      std::int64_t size = 0;
      std::int64_t back = 0;
      std::size_t block = 0;  // its index in `chain`
    };
    std::vector<std::size_t> chain;  // the chain's blocks by their index in `blocks_`
    std::vector<MappedFree> free;    // in chain order
    std::vector<std::size_t> ids;    // the hashes of the records' ids, sorted
    std::int64_t last = 0;           // the chain's last item and its back link
    std::int64_t last_back = 0;
    std::optional<std::size_t> pending_id;  // the id last found absent, to be added once placed
    bool unmappable = false;                // an item whose id has no end within it was met
    bool valid = false;
  };
  void map_id(std::span<const std::byte> block, const ItemHeader& header, std::int64_t size);
  bool map_holds(std::size_t id) const { return std::binary_search(map_.ids.begin(), map_.ids.end(), id); }

  FDESC& file_;
  bool latched_;
  ChainMap map_;
  std::array<FileHandle*, 2> pinned_{};  // the file's handle and its OVER.30's, as pinned
  ItemLayout items_;
  std::vector<Block> blocks_;
  std::size_t current_ = 0;
  std::size_t item_ = 0;
  std::int64_t primary_ = 0;
  std::int64_t blocks_walked_ = 0;
};

/// The block that holds `address`, in a file whose blocks start at the first group.
inline std::int64_t block_of(const FDESC& file, std::int64_t address) {
  return file.first_group + (address - file.first_group) / file.group_size * file.group_size;
}

}  // namespace kestrune
