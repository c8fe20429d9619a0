#pragma once
// The verbs that change or show the state of the session, and the helpers of theirs that other
// parts of the engine use.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Sleeps as SLEEP does: no text one second; a signed integer that many seconds; otherwise a
/// time of day, the next time it comes. Returns 0, or -1 after warning 20036 when the text is
/// no time or lies beyond 24:00.
int sleep_until(std::optional<STR> when);

/// The users logged in: for every process-group leader, "group VM login VM pid VM kind FM",
/// kind "Phantom" or "Terminal". Empty with none.
std::string user_list();

/// Upper-cases `text` in place, byte by byte; returns it.
STR STRupper_inplace(std::string& text);

}  // namespace kestrune
