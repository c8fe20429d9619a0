#include "base/memory/scratch.h"

#include <memory>
#include <vector>

#include "base/memory/heap.h"
#include "base/process/settings.h"

namespace kestrune {
namespace {

struct FreeWithEngineHeap {
  void operator()(void* block) const { ZEfree(block); }
};

struct Entry {
  std::size_t size = 0;
  int age = 0;  // requests left before the buffer may be reused; goes below zero
  std::unique_ptr<char, FreeWithEngineHeap> data;
};

struct ScratchCache {
  std::vector<Entry> entries;
  int lifetime = 0;
  std::size_t minimum = 0;
};

ScratchCache the_cache;

ScratchCache& cache() {
  if (the_cache.entries.empty()) scratch_init();
  return the_cache;
}

// Ages every entry and returns the one that was the oldest before (the first of equals).
Entry& age_all(ScratchCache& c) {
  Entry* victim = &c.entries.front();
  for (Entry& e : c.entries) {
    if (e.age < victim->age) victim = &e;
  }
  for (Entry& e : c.entries) --e.age;
  return *victim;
}

void replace(Entry& victim, char* buffer, std::size_t size, int lifetime) {
  victim.data.reset(buffer);
  victim.size = buffer != nullptr ? size : 0;
  victim.age = lifetime;
}

}  // namespace

void scratch_init() {
  const Settings& s = settings();
  the_cache.entries.clear();
  the_cache.entries.resize(s.scratch_count > 0 ? static_cast<std::size_t>(s.scratch_count) : 1);
  the_cache.lifetime = s.scratch_lifetime;
  the_cache.minimum = s.scratch_minimum > 0 ? static_cast<std::size_t>(s.scratch_minimum) : 0;
}

char* scratch(std::size_t size) {
  ScratchCache& c = cache();
  Entry& victim = age_all(c);
  for (Entry& e : c.entries) {
    if (e.data != nullptr && e.size >= size && e.age <= 0) {
      e.age = c.lifetime;
      return e.data.get();
    }
  }
  if (size < c.minimum) size = c.minimum;
  victim.data.reset();
  replace(victim, static_cast<char*>(ZEmalloc(size)), size, c.lifetime);
  return victim.data.get();
}

void cache_put_lru(void* buffer, std::size_t size) {
  ScratchCache& c = cache();
  replace(age_all(c), static_cast<char*>(buffer), size, c.lifetime);
}

}  // namespace kestrune
