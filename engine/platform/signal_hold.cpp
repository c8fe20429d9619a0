#include "platform/signal_hold.h"

#include "platform/signals.h"

namespace kestrune {
namespace {
int hold_depth = 0;
}

int signals_held() { return hold_depth; }

void raise_signal_hold() { ++hold_depth; }

void lower_signal_hold() {
  if (hold_depth > 0 && --hold_depth == 0 && own_pending().load(std::memory_order_relaxed) != 0)
    run_pending_signals();
}

SignalHold::SignalHold() { raise_signal_hold(); }

SignalHold::~SignalHold() {
  if (held_ && hold_depth > 0) --hold_depth;
}

void SignalHold::release() {
  if (!held_) return;
  held_ = false;
  lower_signal_hold();
}

}  // namespace kestrune
