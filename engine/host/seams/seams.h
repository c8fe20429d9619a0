#pragma once
// The seams of the lower floors, filled for an engine process: the locale's collation and text
// rules, the conversions, the process segment's heap, precision and hooks, and the message
// catalogue. Without them each lower floor keeps its plain behaviour.

namespace kestrune {

/// What must be in place before national language support chooses the starting locale: the
/// locale's listeners and the collation.
void plug_locale_seams();
/// Everything else, once the process segment is attached and NLS is set up.
void plug_process_seams();
/// Takes back what points into the process segment or the NLS segment, before they are left.
void unplug_seams();

}  // namespace kestrune
