#include "base/memory/expression_arena.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/memory/heap.h"
#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {
namespace {

constexpr std::size_t block_size = 512 * 1024;

struct FreeWithEngineHeap {
  void operator()(char* block) const { expbuf_free(block); }
};

struct Block {
  std::unique_ptr<char, FreeWithEngineHeap> data;
  std::size_t size = 0;
  std::size_t saved = 0;  // the position the latest mark in this block recorded
};

struct Mark {
  std::size_t block;
  std::size_t position;
};

// Blocks in chain order; the first lives as long as the process. Mark 0 is the empty arena.
struct Arena {
  std::vector<Block> blocks;
  std::size_t current = 0;
  std::size_t position = 0;
  std::size_t mark_block = 0;
  std::vector<Mark> marks;
  long last_size = 0;
};

Arena arena;

bool ready() {
  if (arena.blocks.empty()) Z_init_expbuf();
  return !arena.blocks.empty();
}

std::unique_ptr<char, FreeWithEngineHeap> new_data(std::size_t size) {
  return std::unique_ptr<char, FreeWithEngineHeap>(static_cast<char*>(expbuf_malloc(size)));
}

std::size_t rounded(long n) { return (static_cast<std::size_t>(n) & ~std::size_t{7}) + 8; }

bool fits(const Block& b, std::size_t from, std::size_t size) { return from + size <= b.size; }

}  // namespace

void* expbuf_malloc(std::size_t size) {
  void* block = ZEmalloc(size);
  if (block == nullptr) warning(msg::arena_no_memory, size);
  return block;
}

void expbuf_free(void* block) { ZEfree(block); }

void Z_init_expbuf() {
  std::unique_ptr<char, FreeWithEngineHeap> data = new_data(block_size);
  if (data == nullptr) return;
  arena = Arena{};
  arena.blocks.push_back(Block{std::move(data), block_size, 0});
  arena.marks.push_back(Mark{0, 0});
}

int Z_mark_expbuf() {
  if (!ready()) return 0;
  arena.marks.push_back(Mark{arena.current, arena.position});
  arena.blocks[arena.current].saved = arena.position;
  arena.mark_block = arena.current;
  return static_cast<int>(arena.marks.size()) - 1;
}

int Z_release_expbuf(int m) {
  const int count = expbuf_mark_count();
  if (m <= 0 || m > count) {
    warning(msg::arena_bad_mark, m, count);
    return 0;
  }
  const Mark mark = arena.marks[static_cast<std::size_t>(m)];
  arena.marks.resize(static_cast<std::size_t>(m));
  arena.current = mark.block;
  arena.position = mark.position;
  // Keep one spare block when this one is more than half used: the next burst will want it.
  const std::size_t keep = arena.current + 1 + (arena.position > block_size / 2 ? 1 : 0);
  if (arena.blocks.size() > keep) arena.blocks.resize(keep);
  const Mark& previous = arena.marks.back();
  arena.mark_block = previous.block;
  arena.blocks[previous.block].saved = previous.position;
  return 1;
}

void Z_reset_expbuf() {
  if (arena.blocks.empty()) return;
  arena.blocks.resize(1);
  arena.marks.resize(1);
  arena.current = arena.mark_block = 0;
  arena.position = 0;
}

bool expbuf_new_block(std::size_t size) {
  if (!ready()) return false;
  const std::size_t bytes = size > block_size ? size : block_size;
  std::unique_ptr<char, FreeWithEngineHeap> data = new_data(bytes);
  if (data == nullptr) return false;
  const auto at = arena.blocks.begin() + static_cast<long>(arena.current) + 1;
  arena.blocks.insert(at, Block{std::move(data), bytes, 0});
  ++arena.current;
  arena.position = 0;
  return true;
}

char* expbuf_alloc(long n) {
  if (n < 0) {
    arena.last_size = -1;
    return nullptr;
  }
  if (!ready()) return nullptr;
  const std::size_t size = rounded(n);
  arena.last_size = static_cast<long>(size);
  if (!fits(arena.blocks[arena.current], arena.position, size)) {
    if (arena.current + 1 < arena.blocks.size()) {
      ++arena.current;
      arena.position = 0;
    }
    if (!fits(arena.blocks[arena.current], arena.position, size) && !expbuf_new_block(size)) return nullptr;
  }
  char* area = arena.blocks[arena.current].data.get() + arena.position;
  arena.position += size;
  return area;
}

char* expbuf_grow(char* area, long old_length, long new_length) {
  const std::size_t old_size = rounded(old_length);
  if (new_length <= old_length || static_cast<std::size_t>(new_length) < old_size) return area;
  const std::size_t new_size = rounded(new_length);
  Block& block = arena.blocks[arena.current];
  const char* end = block.data.get() + arena.position;
  if (area + old_size == end) {
    const std::size_t start = static_cast<std::size_t>(area - block.data.get());
    if (fits(block, start, new_size)) {
      arena.position = start + new_size;
      return area;
    }
  }
  char* copy = expbuf_alloc(new_length);
  if (copy != nullptr) std::memcpy(copy, area, old_size);
  return copy;
}

long expbuf_last_size() { return arena.last_size; }

int expbuf_mark_count() { return arena.marks.empty() ? 0 : static_cast<int>(arena.marks.size()) - 1; }

}  // namespace kestrune
