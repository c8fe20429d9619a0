#pragma once
// Small helpers for what the command level writes on the terminal and reads from it.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The exported answers of yes-or-no questions; a reply counts as yes when its first letter,
/// upper-cased, is the first letter of `Yes`.
extern const std::string Yes;
extern const std::string No;
/// True when `reply` starts with the first letter of `Yes`, in either case.
bool reply_is_yes(STR reply);

/// Writes `line` and ends it, on the terminal channel.
void say(STR line);

/// Reads one line of at most `maximum` bytes from the user (DATA first), with `prompt` as the
/// prompt character (0 for none).
std::string ask(char prompt, int maximum);

/// Turns paging of the terminal channel on as the terminal's setting asks, or off.
void terminal_paging(bool follow_setting);

}  // namespace kestrune
