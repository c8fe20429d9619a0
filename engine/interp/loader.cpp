// Loading programs: every program is checked before it may run.
#include "interp/loader.h"

#include "base/fatal.h"
#include "base/msg.h"
#include "interp/verify.h"

namespace kestrune {

std::size_t program_cache_limit = 0;

ProgramRef load_checked(Program program) {
  if (std::optional<std::string> problem = verify_program(program)) {
    warning(msg::object_code_damaged, program.name, *problem);
    return nullptr;
  }
  return std::make_shared<const Program>(std::move(program));
}

}  // namespace kestrune
