// The object-code loop. Every instruction was checked when its program was loaded, so the loop
// only fetches the opcode word and dispatches; signals waiting for delivery are taken between
// instructions.
#include "base/critical.h"
#include "interp/level.h"
#include "interp/opcodes.h"
#include "interp/registers.h"

namespace kestrune {

void run_loop() {
  Level& level = *Domain;
  while (!level.done) {
    if (signals_pending()) Ikill();
    opword = *pc++;
    opcode_handlers[opword]();
  }
}

}  // namespace kestrune
