#pragma once
// Record ids of directory files and the OS file names that hold them. An id may hold any byte:
// control characters and the characters that file names cannot carry are escaped, and the
// mapping is reversible. Ids are counted, never NUL-terminated, so an id holding the byte 0 is
// kept apart from its first part.
//
//   byte 0x00 ^@   0x01-0x1A ^A-^Z   0x1B-0x1F ^1-^5   ^ ^^
//   " %D   % %%   * %A   / %S   : %C   < %L   > %G   ? %Q   \ %B   | %V
//   the empty id: % alone
//
// A type 1 file (its directory holds ".Type1") keeps ids of at most 41 bytes, and a name that
// would begin with a dot gets a "%" in front, read back as the dot.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The directory type that `ze_to_unix` uses when it is given no directory: 1 chooses the type 1
/// rule. Callers set it before the call.
extern int zetouflg;

/// The OS name of an id, byte by byte. With NLS on, `eftoif` is `eftoif_nls`.
std::string eftoif(STR id);
/// The same over internal characters (UTF-8): a character of two or three bytes is copied whole.
/// The result is internal text; callers map it to the OS character set.
std::string eftoif_nls(STR id);

/// The id of an OS name. "%." reads as a dot; a "%" before any byte outside the table drops both,
/// a "^" before one keeps the "^". With NLS on, `iftoef` is `iftoef_nls`.
std::string iftoef(STR name);
/// The same through the OS maps: the name is mapped in, decoded by character ("%^" is a "^", a
/// "%" before a character outside the table drops only the "%"), and mapped out again.
std::string iftoef_nls(STR name);

/// The longest id a type 1 file keeps.
inline constexpr std::size_t type1_longest_id = 41;

/// The OS name of an id in a type 1 file. A longer id is cut to 41 bytes in `id` itself, with
/// message 1442.
std::string t1_wrap(std::string& id);

/// The OS name of an id in a directory file of `type` (1 or 19). Besides the escapes, a type 19
/// id that would name the directory, its parent, or one of the marker files that decide its type
/// or map (".", "..", ".Type1", ".Type30", ".zenlsmap") gets a "%" in front, as type 1 names do.
std::string directory_record_name(int type, std::string& id);

/// The OS name of an id in the directory file at `directory`: the type 1 rule when the directory
/// holds ".Type1", else that of type 19.
std::string ze_to_unix(const std::string& directory, std::string& id);
/// The same without a directory: the rule of the type in `zetouflg`.
std::string ze_to_unix(std::string& id);

/// The id of an OS name found under a directory file: every "/" is dropped, except that "/%."
/// becomes a dot, so that a name spread over sub-directories is joined. With `decode` the result
/// is also passed through `iftoef`.
std::string unix_to_ze(STR name, bool decode);

}  // namespace kestrune
