#pragma once
// The expression arena: large blocks from which the XML, network and query layers take many small
// pieces, releasing them all at once back to a numbered mark. Allocation moves a position; no
// piece is freed on its own.

#include <cstddef>

namespace kestrune {

/// Creates the first block and the empty arena's mark. The first mark does it when needed.
void Z_init_expbuf();
/// Takes a mark at the current position; returns its number (1, 2, ...).
int Z_mark_expbuf();
/// Releases everything allocated since mark `m` and drops marks m and above. Returns 1, or 0
/// with warning 100102 for a mark that does not exist.
int Z_release_expbuf(int m);
/// Back to the empty arena: only the first block remains.
void Z_reset_expbuf();

/// `n` bytes of the arena, 8-aligned, with at least one spare byte after them; null for a
/// negative `n` or when no memory is left.
char* expbuf_alloc(long n);
/// An area of `new_length` bytes holding the first `old_length` bytes of `area`: the same area
/// when it is the latest and the block has room, else a copy.
char* expbuf_grow(char* area, long old_length, long new_length);
/// Chains a block of at least `size` bytes (and at least the block size) after the current one
/// and allocates from it from now on. False, with warning 100104, when no memory is left.
bool expbuf_new_block(std::size_t size);

/// The size that the latest `expbuf_alloc` took: its request rounded, or -1 after a negative one.
long expbuf_last_size();
/// The number of marks taken and not released.
int expbuf_mark_count();

/// An engine-heap block, with warning 100104 when none is left.
void* expbuf_malloc(std::size_t size);
void expbuf_free(void* block);

}  // namespace kestrune
