#pragma once
// The companion files of a program file: its object file ("<file>.O"), which holds the compiled
// programs, and its second companion ("<file>.L"). A companion is found through the VOC, and made
// on demand beside the program file.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// The OS path of the companion of the program file `name` (the part before its first comma is
/// the file's name) in the open VOC `voc`: the object file when `object`, else the second
/// companion. A companion the VOC does not name yet is made: for a program file whose data part
/// lies in the account, by the create.file program when `create` is set (as a type 1 file when
/// the program file is one, else type 19); for one elsewhere, or a Q pointer, by a VOC pointer
/// beside the program file's. Nothing, after a warning, when it cannot be had.
std::optional<std::string> mkdoto(FDESC& voc, STR name, bool create, bool object);

}  // namespace kestrune
