#pragma once
// Critical sections. While one is open, signals are only recorded in the pending mask; whoever
// closes the outermost one delivers them.

#include <atomic>
#include <cstdint>

namespace kestrune {

/// The critical-section depth of this process.
extern int Icritical;

/// The pending-signal mask: bit n-1 for signal n. It points at a word of this process until the
/// process table gives the process an entry of its own, whose mask other processes set.
extern std::atomic<std::int32_t>* ntiflags;

/// True when a signal waits for delivery.
inline bool signals_pending() { return ntiflags->load(std::memory_order_relaxed) != 0; }

/// The bit of signal n (1 to 32) in the pending mask.
constexpr std::int32_t signal_bit(int signal) {
  return static_cast<std::int32_t>(std::uint32_t{1} << (signal - 1));
}

/// Delivers the signals recorded in the pending mask, lowest number first, each by sending it to
/// this process again. A handler may throw (an interrupt ends the command), so this runs only on
/// the normal path, never in a destructor. A bit that a handler sets below the one being
/// delivered waits for the next call.
void Ikill();

/// One critical section, kept in the frame that needs it. Constructing it raises `Icritical`.
/// `leave()` lowers it and, at depth 0, delivers pending signals. When the frame is left by an
/// exception instead, the destructor only lowers the count; the enclosing layer or the next
/// critical section delivers what is pending.
class CriticalSection {
 public:
  CriticalSection() { ++Icritical; }
  ~CriticalSection() {
    if (!left_) --Icritical;
  }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void leave() {
    if (left_) return;
    left_ = true;
    if (--Icritical == 0 && signals_pending()) Ikill();
  }

 private:
  bool left_ = false;
};

}  // namespace kestrune
