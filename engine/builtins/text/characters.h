#pragma once
// Character tests and translations of the language's character functions.

#include <string>

#include "base/str.h"

namespace kestrune {

/// 1 when `text` is not empty and every character is a letter, else 0.
int alphaform(STR text);

/// Rewrites `text` by a state table (the BCONVERT function): each field of `table` is a state,
/// value 1 its characters (the text mark matching any), value 2 one subvalue of actions per
/// character. Each text ends at its first NUL byte.
std::string bconvert(STR text, STR table);

/// The CRC-16 (polynomial 0x1021, initial 0, no reflection) of `text`.
int checksum(STR text);

}  // namespace kestrune
