#pragma once
// The interpreter's seams: what it needs of the command processor, and what the lower floors
// need of it.

namespace kestrune {

/// Plugs the command processor into EXECUTE and PERFORM, the running program's variable names
/// into the warnings, user libraries into the hook modules, dictionary code into the
/// partitioning of distributed files, and the security administration calls into the built-in
/// library (with the command processor's care of held paths when they change directory). Called by the
/// process set-up.
void plug_interpreter_seams();

}  // namespace kestrune
