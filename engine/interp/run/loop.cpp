// The object-code loop. Every instruction was checked when its program was loaded, so the loop
// only fetches the opcode word and dispatches; signals waiting for delivery are taken between
// instructions.
#include "base/process/critical.h"
#include "interp/machine/level.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/registers.h"
#include "interp/run/debugger.h"

namespace kestrune {

void run_loop() {
  Level& level = *Domain;
  // The pending-signal word is fixed once the process has its table entry, before any program.
  const std::atomic<std::int32_t>& pending = *ntiflags;
  while (!level.done) {
    if ((pending.load(std::memory_order_relaxed) | RAID_FLG) != 0) {
      if (pending.load(std::memory_order_relaxed) != 0) Ikill();
      if (RAID_FLG != 0) raid_check();
    }
    opword = *pc++;
    opcode_handlers[opword]();
  }
}

}  // namespace kestrune
