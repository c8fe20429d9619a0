#pragma once
// The heaps offered to hosts and user libraries. Engine code owns memory through values and
// containers; these exist for callers that exchange raw buffers with the engine.
//
// The engine heap wraps the C library's allocator so that a request for zero bytes gives a valid,
// shared object that is never freed, instead of a null pointer.
//
// The segment heap carves small blocks out of an area of the process segment, so that what is
// put there is seen by the child programs of the job. Blocks are found by their offset in the
// area: each process maps the segment where it can.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune {

/// Allocates `size` bytes; the zero-size object for 0, null when the allocator fails.
void* ZEmalloc(std::size_t size);
/// Allocates `count` x `size` zeroed bytes; the zero-size object when either is 0.
void* ZEcalloc(std::size_t count, std::size_t size);
/// Resizes a block. A new size of 0 frees it and gives the zero-size object; the zero-size
/// object itself is resized as if it were null.
void* ZErealloc(void* block, std::size_t size);
/// Frees a block unless it is null or the zero-size object; returns the argument.
void* ZEfree(void* block);
/// True for the object that zero-byte requests give. Nothing may be written to it.
bool is_zero_size_object(const void* block);

/// The segment heap's area: the bytes (aligned to 16) and the word that holds the offset of
/// the lowest free block. The owner of the process segment supplies it.
struct SegmentHeapArea {
  std::span<std::byte> bytes;
  std::uint64_t* free_head = nullptr;
  /// When it returns true, a request that does not fit gives null silently instead of a fatal
  /// error (inside an in-process SQL call, or while the dictionary compiler runs).
  bool (*full_is_quiet)() = nullptr;
};

/// Makes the whole area one free block: done each time the process segment is laid out.
void segment_heap_format(const SegmentHeapArea& area);
/// The heap that `Pmalloc` and `Pfree` use, or null before the process segment is attached.
void set_process_heap(const SegmentHeapArea* area);
const SegmentHeapArea* process_heap();

/// A block of at least `size` bytes from the process's segment heap, its first word set to 0.
/// First fit over the free blocks in address order. When none is large enough: fatal error
/// 20338, or null where the area says so. Null too when no process segment is attached.
void* Pmalloc(std::size_t size);
/// Returns a block from `Pmalloc` to the free list, merging it with free neighbours.
void Pfree(void* block);
/// The offset of a block in the heap area, and back: how another process of the job finds it.
std::uint64_t segment_heap_offset(const void* block);
void* segment_heap_block(std::uint64_t offset);

}  // namespace kestrune
