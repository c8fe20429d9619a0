#pragma once
// An execution level: one running program with its variables, its saved registers and its
// private copies. `execute` makes one, runs the loop over it and takes it down; the levels of
// the programs that called it wait on the chain `Stack`.

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/values/var.h"
#include "interp/machine/program.h"

namespace kestrune {

struct Level {
  ProgramRef program;
  std::vector<VAR> locals;             // the program's own variables, operand words 1 to local_count
  std::vector<VAR*> vartab;            // by operand word: locals, arguments, COMMON, constants
  std::list<VAR> private_copies;       // copies a handler made of constants, freed with the level
  int pass = 0;                        // the evaluation pass (TOTAL and TOTALJUMP read it)
  bool main = false;                   // a main program: COMMON is its own, STOP ends it
  bool done = false;                   // RETURN, STOP or the end of the code was reached
  std::optional<std::string> chained;  // a sentence handed back to the caller
  Level* caller = nullptr;             // the level that was running when this one began
  std::int64_t resume_offset = 0;      // while a level it called runs: where this one goes on
  /// What holds the address of a variable of this level (an SQL statement's bound column or
  /// parameter): each is let go before the level's variables are, however the level ends.
  std::list<std::function<void()>> bindings;

  /// The word offset of `pc` from the start of the code.
  std::int64_t code_offset() const;
  /// The first operand word that names a constant.
  std::uint16_t first_constant() const {
    return static_cast<std::uint16_t>(vartab.size() - program->constants.size());
  }
};

/// Whether a variable in [first, last] is bound to something outside the interpreter (an SQL
/// statement's column or parameter), so that it must not move; null when nothing binds.
extern bool (*variables_bound)(const VAR* first, const VAR* last);

/// The running level; null at command level.
extern Level* Domain;
/// The innermost level waiting below `Domain` (the chain goes on through `caller`).
extern Level* Stack;

/// Runs the object-code loop over `Domain` until its program returns or stops.
void run_loop();

}  // namespace kestrune
