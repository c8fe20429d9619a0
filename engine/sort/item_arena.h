#pragma once
// The items a sort holds in memory, kept in an arena in the order they are added: one
// allocation for many items rather than one for each, so that what the sort holds is what its
// items take, and adding an item in the steady state allocates nothing.

#include <cstddef>
#include <memory>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// Bytes copied into blocks that never move: a view of what `add` returned stays valid until
/// the arena is cleared or goes. Blocks grow from 4 KB to 1 MB; a larger item has one of its
/// own.
class ItemArena {
 public:
  ItemArena() = default;
  ItemArena(ItemArena&&) noexcept = default;
  ItemArena& operator=(ItemArena&&) noexcept = default;

  /// The arena's copy of `bytes`.
  STR add(STR bytes);
  /// The bytes of the blocks allocated.
  std::size_t bytes() const { return allocated_; }
  /// Gives every block back.
  void clear();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::size_t allocated_ = 0;
};

/// Items in the order of a list of views into their arena.
struct HeldItems {
  ItemArena arena;
  std::vector<STR> items;

  void add(STR item) { items.push_back(arena.add(item)); }
  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
  /// What the items take: their arena and their views.
  std::size_t bytes() const { return arena.bytes() + items.capacity() * sizeof(STR); }
  void clear() {
    items = {};
    arena.clear();
  }
};

}  // namespace kestrune
