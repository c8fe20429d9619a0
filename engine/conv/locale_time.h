#pragma once
// What the conversions take from a locale's time conventions.

#include "nls/session/locale.h"

namespace kestrune {

/// Makes the locale's first date code the process's default date format (warning 20065 naming
/// the code, and nothing changed, when it is not one) and sets the calendar switch again. The
/// process set-up hands it to `set_time_conventions_listener`.
void take_time_conventions(const LocaleConventions& conventions);

}  // namespace kestrune
