#pragma once
// The interpreter's seams: what it needs of the command processor, and what the lower floors
// need of it.

namespace kestrune {

/// Plugs the command processor into EXECUTE and PERFORM, the running program's variable names
/// into the warnings, user libraries into the hook modules and dictionary code into the
/// partitioning of distributed files. Called by the process set-up.
void plug_interpreter_seams();

}  // namespace kestrune
