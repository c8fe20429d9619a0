#pragma once
// SETPTR and SETPTR.DEFAULT define the print units of the channels; what they share with the
// rest of the command processor.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Takes away the unit of `Pctrl` entry `index`: an open channel is closed first, even one kept
/// open; the stream goes too, unless the unit writes to an assigned device.
void prtchan_release(int index);

/// The time that a deferred-time text names, in seconds since 1970; 0 when the text is none of
/// the forms. Relative: "+MI", "+H:MI", "+D.H:MI". Local: "H:MI", "DD.H:MI", "MO.DD.H:MI",
/// "YY.MO.DD.H:MI", "MO.DD", "YY.MO.DD", "DD"; the next such moment when the date is left out.
std::int64_t setptr_parse_time(STR text);

/// Six characters saying how long until `when`: "hhh:mm", blanks once it has passed.
std::string defer_delay_text(std::int64_t when);

}  // namespace kestrune
