#include "sort/item_arena.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::size_t first_block = 4096;
constexpr std::size_t largest_block = 1 << 20;

}  // namespace

STR ItemArena::add(STR bytes) {
  if (bytes.empty()) return {};
  if (blocks_.empty() || blocks_.back().size - used_ < bytes.size()) {
    // Each block doubles the last, up to the largest; an item larger than that has its own.
    const std::size_t next = blocks_.empty() ? first_block : std::min(blocks_.back().size * 2, largest_block);
    const std::size_t size = std::max(next, bytes.size());
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    allocated_ += size;
    used_ = 0;
  }
  char* at = blocks_.back().data.get() + used_;
  std::memcpy(at, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {at, bytes.size()};
}

void ItemArena::clear() {
  std::vector<Block>().swap(blocks_);
  used_ = 0;
  allocated_ = 0;
}

}  // namespace kestrune
