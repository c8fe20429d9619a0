#include "base/memory/heap.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {
namespace {

// What every zero-byte request gives. Its address is all that matters.
alignas(16) const unsigned char zero_size_object[16] = {};

void* zero_size() { return const_cast<unsigned char*>(zero_size_object); }

}  // namespace

bool is_zero_size_object(const void* block) { return block == zero_size_object; }

void* ZEmalloc(std::size_t size) { return size == 0 ? zero_size() : std::malloc(size); }

void* ZEcalloc(std::size_t count, std::size_t size) {
  return count == 0 || size == 0 ? zero_size() : std::calloc(count, size);
}

void* ZErealloc(void* block, std::size_t size) {
  if (size == 0) {
    ZEfree(block);
    return zero_size();
  }
  return std::realloc(is_zero_size_object(block) ? nullptr : block, size);
}

void* ZEfree(void* block) {
  if (block != nullptr && !is_zero_size_object(block)) std::free(block);
  return block;
}

// The segment heap. A block begins with a 16-byte header that keeps the caller's data aligned:
// a free block holds the offset of the next free block and its own size; an allocated one holds
// its true size, so that freeing returns every byte it took.
namespace {

constexpr std::uint64_t no_block = ~std::uint64_t{0};
constexpr std::size_t header = 16;
constexpr std::size_t smallest_block = 2 * header;

struct FreeBlock {
  std::uint64_t next;
  std::uint64_t size;
};

const SegmentHeapArea* installed = nullptr;

FreeBlock& block_at(const SegmentHeapArea& area, std::uint64_t offset) {
  return *reinterpret_cast<FreeBlock*>(area.bytes.data() + offset);
}

}  // namespace

void segment_heap_format(const SegmentHeapArea& area) {
  const std::size_t usable = area.bytes.size() & ~(header - 1);
  if (usable < smallest_block) {
    *area.free_head = no_block;
    return;
  }
  *area.free_head = 0;
  block_at(area, 0) = FreeBlock{no_block, usable};
}

void set_process_heap(const SegmentHeapArea* area) { installed = area; }

const SegmentHeapArea* process_heap() { return installed; }

void* Pmalloc(std::size_t size) {
  if (installed == nullptr) return nullptr;
  const SegmentHeapArea& area = *installed;
  const std::size_t need = ((size + header - 1) & ~(header - 1)) + header;
  std::uint64_t* link = area.free_head;
  while (*link != no_block && block_at(area, *link).size < need) link = &block_at(area, *link).next;
  if (*link == no_block) {
    if (area.full_is_quiet == nullptr || !area.full_is_quiet()) fatal(msg::segment_heap_full, size);
    return nullptr;
  }
  const std::uint64_t taken = *link;
  FreeBlock& block = block_at(area, taken);
  if (block.size - need >= smallest_block) {
    const std::uint64_t rest = taken + need;
    block_at(area, rest) = FreeBlock{block.next, block.size - need};
    *link = rest;
    block.size = need;
  } else {
    *link = block.next;  // the whole block goes, and its size says so
  }
  std::byte* data = area.bytes.data() + taken + header;
  std::memset(data, 0, sizeof(std::uint64_t));
  return data;
}

void Pfree(void* pointer) {
  if (installed == nullptr || pointer == nullptr) return;
  const SegmentHeapArea& area = *installed;
  const std::uint64_t b = segment_heap_offset(pointer) - header;
  const std::uint64_t size = block_at(area, b).size;
  if (*area.free_head == no_block || b < *area.free_head) {
    block_at(area, b) = FreeBlock{*area.free_head, size};
    *area.free_head = b;
  } else {
    std::uint64_t c = *area.free_head;
    while (block_at(area, c).next != no_block && block_at(area, c).next < b) c = block_at(area, c).next;
    FreeBlock& before = block_at(area, c);
    if (c + before.size == b) {
      before.size += size;
      pointer = area.bytes.data() + c + header;
    } else {
      block_at(area, b) = FreeBlock{before.next, size};
      before.next = b;
    }
  }
  // Merge with the block that follows, when they touch.
  const std::uint64_t merged = segment_heap_offset(pointer) - header;
  FreeBlock& m = block_at(area, merged);
  if (m.next != no_block && merged + m.size == m.next) {
    const FreeBlock& next = block_at(area, m.next);
    m.size += next.size;
    m.next = next.next;
  }
}

std::uint64_t segment_heap_offset(const void* block) {
  assert(installed != nullptr);
  return static_cast<std::uint64_t>(static_cast<const std::byte*>(block) - installed->bytes.data());
}

void* segment_heap_block(std::uint64_t offset) {
  assert(installed != nullptr);
  return installed->bytes.data() + offset;
}

}  // namespace kestrune
