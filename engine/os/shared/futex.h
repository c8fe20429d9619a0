#pragma once
// Sleeping on a word of shared memory until another process changes it and wakes the sleepers.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kestrune::os {

/// Sleeps while `word` holds `expected`, at most `limit`. Returns at once when the word differs
/// already; may also return early for no reason, so the caller looks again. The word may lie in
/// memory that several processes map.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::chrono::milliseconds limit);

/// Wakes every process sleeping on `word`.
void futex_wake_all(std::atomic<std::uint32_t>& word);

}  // namespace kestrune::os
