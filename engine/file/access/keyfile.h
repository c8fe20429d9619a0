#pragma once
// Finding a file's path from its name in a VOC, as users write it: "NAME", "DICT NAME",
// "PDICT NAME", or "NAME,SUB" for a data file of a multi-level file.

#include <optional>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

/// What the VOC gave for a name.
struct KeyFile {
  std::optional<std::string> path;  // the OS path; empty text when the pointer names none
  int keyword = 0;                  // the number of a K record, when the name is a keyword
};

/// Makes the OS file name of a data file of a multi-level file whose F pointer does not list it:
/// the escaping of directory-file record names, which the file organisations plug in. Without
/// it, such a name is refused (no path), since a name holding "/" would lead out of the file.
using DataNameEncoder = std::string (*)(STR name);
void set_data_name_encoder(DataNameEncoder encoder);

/// Reads record `id` of a VOC for the walk: nothing when it is not there.
using VocReader = std::optional<std::string> (*)(FDESC& voc, STR id);

/// Resolves `name` in the open VOC `voc`; `dict`, when not empty, asks for the dictionary
/// ("DICT") or the PDICT part. No path when the name is not a file pointer. Every record of the
/// walk, in `voc` or in the VOC of an account a Q pointer leads into, is read by `reader` when
/// one is given.
KeyFile DBkeyfile(FDESC& voc, STR dict, STR name, VocReader reader = nullptr);

}  // namespace kestrune
