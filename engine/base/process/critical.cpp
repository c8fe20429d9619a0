#include "base/process/critical.h"

#include "base/process/signal_layer.h"

namespace kestrune {
namespace {

std::atomic<std::int32_t> own_pending{0};

}  // namespace

int Icritical = 0;
std::atomic<std::int32_t>* ntiflags = &own_pending;

void Ikill() {
  for (int signal = 1; signal <= SignalLayer::highest; ++signal) {
    const std::int32_t bit = signal_bit(signal);
    if ((ntiflags->load(std::memory_order_relaxed) & bit) == 0) continue;
    ntiflags->fetch_and(~bit, std::memory_order_relaxed);
    signal_layer().send_to_self(signal);
  }
}

}  // namespace kestrune
