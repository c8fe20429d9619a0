#pragma once
// Loaded programs and their execution levels. docs/object-format.md has the bytes of an object
// file and of a compiled dictionary item; the loader checks every length, operand and jump of
// them before anything runs, so a damaged program is a numbered error and never a crash.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// A COMMON block a program declares: its variables take consecutive operand words after the
/// arguments. An empty name is the unnamed COMMON.
struct CommonDeclaration {
  std::string name;
  std::uint16_t count = 0;
};

/// A loaded, checked program: object code, constants and the sizes of its variable table.
/// Shared: the cache holds one reference and every running level, subroutine VAR and open
/// file that pins it another.
struct Program {
  std::string name;
  std::uint16_t argument_count = 0;  // the arguments it declares
  std::uint16_t local_count = 0;
  bool shared_catalogue = false;           // constants lie in the shared catalogue segment
  bool is_itype = false;                   // the code of a dictionary item
  std::vector<CommonDeclaration> commons;  // in the order of their operand words
  std::uint16_t accumulators = 0;          // a dictionary item's CALC accumulators
  std::vector<std::uint16_t> code;         // ends with an instruction that leaves the level
  std::vector<VAR> constants;
  std::vector<std::pair<std::string, int>> symbols;  // variable names by first index; may be empty
  std::uint32_t stamp = 0;                           // the compile stamp

  /// The operand words: entry 0, the locals, the arguments, COMMON, then the constants.
  std::size_t operand_count() const;
  /// The operand word of the first constant.
  std::size_t first_constant() const { return operand_count() - constants.size(); }
};
using ProgramRef = std::shared_ptr<const Program>;

/// What ended a level.
enum class LevelEnd {
  normal = 0,   // RETURN from the top, STOP or the end of the code
  chained = 1,  // the program handed back a sentence to run (CHAIN and the like)
};

/// Runs `program` at a new execution level. `pass` is the evaluation pass (0 ordinary runs; 1
/// a report's detail line, n the totals of break level n - 1); `arguments` are the caller's
/// variables, bound to the program's arguments; `main` marks a main program (STOP ends it,
/// COMMON is the level's). Returns 0 when the program ended normally; a sentence it hands back
/// is stored in `next`. A fatal error inside unwinds past it, as from any other layer.
int execute(const ProgramRef& program, int pass, std::optional<std::string>* next,
            std::span<VAR* const> arguments, bool main);

/// Loads the compiled code of a dictionary item (`record` is the whole I item); nothing when it
/// holds no code or the code does not check. Prints nothing; `status` gets 0 or the number of
/// what went wrong (40030 no code, 20203 not an I item, 20202 too old, 20332 damaged). The
/// program is not cached: whoever holds the result keeps it loaded.
ProgramRef loaditype(STR record, int* status = nullptr);
/// Loads a catalogued or a local program by name; `directory` for a local one. The kind is
/// 1 a program, 2 a user library function. 0 on success, else the message number printed.
int loadsub(STR name, std::optional<STR> directory, ProgramRef& program, int& kind);
/// Loads the object file at `object_path` (absolute, or relative to the current directory);
/// `directory` is the program's own directory. Null after printing why.
ProgramRef load_program_file(STR object_path, STR directory, STR name);
/// Takes a program out of the cache when nothing but the caller holds it; levels and VARs that
/// still hold it keep it alive. Null unloads every idle program.
void unloadprog(const ProgramRef& program);

/// The size limit of loaded programs in bytes (0: none); LIMIT sets it.
extern std::size_t program_cache_limit;

}  // namespace kestrune
