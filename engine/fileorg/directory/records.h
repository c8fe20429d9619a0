#pragma once
// Records of directory files (types 1 and 19): each record is an OS file in the file's
// directory, named from its id (fileorg/directory/names.h). Its text lines are the record's
// fields: a line end (CR LF, or LF alone) reads as a field mark, and each field is written with
// CR LF after it. A record is written into a temporary file that then replaces the record's file
// in one rename, so a reader finds the old text or the new, and a failed write leaves the old.
//
// Every read, write and delete holds the latch of pseudo-group 1 (READ to read, WRITE to change)
// while it opens, writes or renames the record's OS file.

#include <optional>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/remote/layer_files.h"
#include "file/write_result.h"

namespace kestrune {

// `CPtype1` (records of directory files read and written byte for byte) lives with the
// remote-file client, which sends it with each read and write: "file/remote/layer_files.h".
/// When set, a read only tells whether the record's OS file exists: status 0 and an empty record.
extern int dirread_exists_only;

/// The latch address that serves the records of a directory file.
inline constexpr std::int64_t directory_records_group = 1;

/// The OS name of `key` in `file`, in the OS character set; nothing when the name cannot be
/// mapped into it.
std::optional<std::string> directory_os_name(const FDESC& file, STR key);

/// The text of an OS file as a record; `characters` keeps the bytes of each UTF-8 character
/// together.
std::string directory_text_to_record(STR text, bool characters);
/// A record as the text of its OS file.
std::string directory_record_to_text(STR record);

/// Reads the record of `key` without latching into `result`: 0 (status 0), 2 when it has no OS
/// file (status 1), -1 with status 7 (unreadable), 65 (the name cannot be mapped) or 128 (the
/// text cannot be mapped).
int dir_read(FDESC& file, STR key, int& status, std::string& result);
/// Reads under the READ latch of the records.
std::string dir_read_latched(FDESC& file, STR key, int& status);

/// Reads the record of `key` and locks it by `request`, the lock taken with the READ latch of
/// the records: status 0 or 1 (locked), 3 (not locked), or a failure of `dir_read` (7, 65, 128:
/// nothing locked), with 8 added when an update lock was already on the id.
std::string dir_read_lock(FDESC& file, STR key, int& status, int request, bool wait);

/// Writes the record of `key`: `written`; `refused` when the record file could not be replaced
/// (the old record stays); `unmappable_key` for a name, `unmappable_record` for a text that
/// cannot be mapped; `locked` when another process holds the record's update lock.
WriteResult DBwrite_dir(FDESC& file, STR key, STR record, int flags, int& status);

/// Removes the record of `key`: `written` when removed or absent, `failed` (warning 10000),
/// `locked`.
WriteResult DBdelete_dir(FDESC& file, STR key, int flags);

/// Enters directory files into the file layer's table of organisations.
void register_directory_organisations();

}  // namespace kestrune
