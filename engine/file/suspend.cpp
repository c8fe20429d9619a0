// Waiting while file updates are suspended.

#include "file/suspend.h"

#include <chrono>
#include <thread>

#include "base/process/critical.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

int AK_update = 0;

namespace {

bool suspended() { return DBshmseg && DBshmseg->updates_suspended.load() != 0; }

// Status requests are answered while the process waits; other signals wait for the end.
constexpr std::int32_t status_request_bit = signal_bit(17);

class WaitingWord {
 public:
  WaitingWord() { set(1); }
  ~WaitingWord() { set(0); }
  WaitingWord(const WaitingWord&) = delete;
  WaitingWord& operator=(const WaitingWord&) = delete;

 private:
  static void set(std::int32_t value) {
    if (Pshmseg) Pshmseg->update_suspend.store(value);
  }
};

}  // namespace

void DBsuspend() {
  if (!suspended()) return;
  CriticalSection critical;
  {
    const WaitingWord waiting;
    while (suspended()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (ntiflags->load(std::memory_order_relaxed) & status_request_bit) Ikill();
    }
  }
  critical.leave();
}

}  // namespace kestrune
