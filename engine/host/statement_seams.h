#pragma once
// Plugs what the language's I/O statements need of the command level into them.

namespace kestrune {

void plug_statement_seams();
void unplug_statement_seams();

}  // namespace kestrune
