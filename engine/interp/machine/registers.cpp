// The interpreter's registers. `execute` saves the caller's values with the calling level.
#include "interp/machine/registers.h"

namespace kestrune {

const std::uint16_t* pc = nullptr;
std::uint16_t opword = 0;
VAR** Vartab = nullptr;
std::int32_t cond_flag = 0;
std::int32_t status_value = 0;
std::int32_t inmat_count = 0;
std::int32_t col1_pos = 0;
std::int32_t col2_pos = 0;
int ALLlevel = 0;
int EXElevel = 0;
int PERlevel = 0;

}  // namespace kestrune
