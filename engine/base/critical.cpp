#include "base/critical.h"

#include "base/signal_layer.h"

namespace kestrune {
namespace {

std::atomic<std::uint32_t> own_pending{0};

}  // namespace

int Icritical = 0;
std::atomic<std::uint32_t>* ntiflags = &own_pending;

void Ikill() {
  for (int signal = 1; signal <= SignalLayer::highest; ++signal) {
    const std::uint32_t bit = std::uint32_t{1} << (signal - 1);
    if ((ntiflags->load(std::memory_order_relaxed) & bit) == 0) continue;
    ntiflags->fetch_and(~bit, std::memory_order_relaxed);
    signal_layer().send_to_self(signal);
  }
}

}  // namespace kestrune
