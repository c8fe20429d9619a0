#pragma once
// The interpreter's registers and nesting levels. They belong to the running execution level:
// `execute` saves the caller's and restores them when the level ends.

#include <cstdint>

namespace kestrune {

class VAR;

/// The next 16-bit word of the running program's object code. A handler reads each operand
/// word here and steps past it, even the ones it decides not to use.
extern const std::uint16_t* pc;
/// The opcode word being executed: twice the opcode number plus the variant bit.
extern std::uint16_t opword;
/// The running level's variables by operand word: entry 0 unused, then the locals, the
/// arguments (the caller's own VARs), COMMON and the constants. A handler may point a slot at a
/// private copy for the rest of the level.
extern VAR** Vartab;

/// The condition register that the conditional jumps test.
extern std::int32_t cond_flag;
/// STATUS().
extern std::int32_t status_value;
/// INMAT(): what MATPARSE and the matrix statements assigned.
extern std::int32_t inmat_count;
/// COL1() and COL2(), written by FIELD.
extern std::int32_t col1_pos;
extern std::int32_t col2_pos;

/// Nesting of all commands, of EXECUTE and of PERFORM; 0 at command level 0.
extern int ALLlevel;
extern int EXElevel;
extern int PERlevel;

/// The opcode number and the variant bit of `opword`.
inline int opcode_number() { return opword >> 1; }
inline bool opcode_variant() { return (opword & 1) != 0; }

}  // namespace kestrune
