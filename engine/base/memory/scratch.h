#pragma once
// The scratch cache: buffers that stay valid for a number of later scratch requests and are then
// reused or freed by the cache itself, so that conversions can return text their callers need
// not free. For hosts and user libraries; engine code returns values.

#include <cstddef>

namespace kestrune {

/// A buffer of at least `size` bytes, owned by the cache. It is not handed out again before
/// `Settings::scratch_lifetime` further requests. Null when the allocator fails.
char* scratch(std::size_t size);

/// Gives the cache a buffer from `ZEmalloc` of `size` bytes; the cache frees it when its entry
/// is next replaced.
void cache_put_lru(void* buffer, std::size_t size);

/// Frees every buffer and sizes the cache afresh from the settings. The first request does it
/// when nothing has, so a process that has read its configuration gets the configured cache.
void scratch_init();

}  // namespace kestrune
