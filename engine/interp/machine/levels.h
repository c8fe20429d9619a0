#pragma once
// What the rest of the engine asks about the running programs.

#include <optional>
#include <string>

#include "base/process/process_hooks.h"
#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

class Layer;

/// The program a layer of the program kind runs, and where it is.
std::optional<RunningProgram> program_of_layer(const Layer& layer);

/// One field for each active program level, innermost first: the level number, a value mark,
/// the program's name, a value mark, "0x" and the code offset in lower-case hexadecimal, then
/// a field mark. The innermost level's number is the count of program layers in force.
std::string call_stack_text();

/// The evaluation pass of the running level: 0 for ordinary runs, 1 a report's detail line, n
/// the totals of break level n - 1. 0 when no program runs.
int evaluation_pass();

/// The variable names of the running program, for warnings; plugged into `set_variable_names`.
class ProgramVariableNames final : public VariableNames {
 public:
  std::optional<std::string> name_of(const VAR& value) const override;
};

/// From a cursor on a field mark: the next field, joined with the following ones while a field
/// ends in "_" (which becomes a blank); the cursor moves past what was taken.
std::string collect_fm_segments(STR& cursor);

}  // namespace kestrune
