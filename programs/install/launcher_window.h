// The launcher's window on FLTK: its start, its pictures, its painting and its events.

#pragma once

namespace kestrune::launcher {

/// Runs the launcher: checks the platform, shows the window and handles it until Exit, Escape
/// or the window's close. Returns the program's exit status: 0 when the window ran, 1 when it
/// could not be shown (no display, pictures that cannot be made, a failed platform check), after
/// saying why.
int launcher_main();

}  // namespace kestrune::launcher
