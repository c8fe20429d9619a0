#pragma once
// Opening files by the names users give them in the account's VOC, and the opener that checks
// the engine's own access list, ZE.ACCESS, on top of the system's file permissions. The VOC
// itself belongs to the command processor: callers pass its descriptor.

#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "file/open/open.h"

namespace kestrune {

/// Results of the openers by name.
namespace open_by_name {
inline constexpr int opened = 0;
inline constexpr int no_voc = 1;       // the account's VOC cannot be opened
inline constexpr int not_a_file = 2;   // the VOC does not name a file by that name
inline constexpr int open_failed = 3;  // the file it names cannot be opened (see `status`)
}  // namespace open_by_name

/// Opens "VOC" of the current directory into `file`. 1 when `file` is `process_voc` and already
/// open, or when the open succeeded and the file is a hashed file; else 0.
[[nodiscard]] int DBopenvoc(FDESC& file, const FDESC& process_voc);
/// As `DBopenvoc`, into an owner of its own; empty when it does not open.
[[nodiscard]] OwnedFile open_current_voc();

/// Opens the file that `name` (with `dict` "DICT" or "PDICT", or empty) names in the VOC `voc`,
/// opening the VOC first when it is not open. An `open_by_name` value; with `open_failed`,
/// `status` is the open's.
[[nodiscard]] int DBopenfileo(FDESC& file, FDESC& voc, STR dict, STR name, int& status, int flags);
/// As `DBopenfileo`, into an owner of its own (`OwnedFile::open`).
[[nodiscard]] int DBopenfileo(OwnedFile& file, FDESC& voc, STR dict, STR name, int& status, int flags);
/// As `DBopenfileo` in a VOC that is open already, into an owner of its own: empty when `voc` is
/// not open, or the name is no file, or the file does not open.
[[nodiscard]] OwnedFile open_in_voc(FDESC& voc, STR dict, STR name);
/// The record `id` of the file that `name` names in the open VOC `voc`, the file open only for
/// the read; nothing when there is no such file or no such record.
[[nodiscard]] std::optional<std::string> read_in_voc_file(FDESC& voc, STR name, STR id);
/// As `DBopenfileo` into an owner, for the language's OPEN: a pointer without a path for the
/// part asked for gives `not_a_file`.
[[nodiscard]] int DBopenfileo_owned(OwnedFile& file, FDESC& voc, STR dict, STR name, int& status, int flags);
[[nodiscard]] int DBopenfile(FDESC& file, FDESC& voc, STR dict, STR name);
/// As `DBopenfileo` with the flags of files opened for the programming interfaces.
[[nodiscard]] int DBopenfile_api(FDESC& file, FDESC& voc, STR dict, STR name, int& status);
/// As `DBopenfile_api`, opening through `DBopen_acl` with `right` as its access-list key.
[[nodiscard]] int DBopenfile_acl(FDESC& file, FDESC& voc, STR dict, STR name, int& status, STR right);

/// Opens `path` and applies ZE.ACCESS: the record keyed by `key` must list the file-access user.
/// 1 when access is granted, the file left open and `rights` (when given) set to the rights it
/// grants (2 READ, 5 WRITE); 0 otherwise, after warning 923100, the file closed. The file-access
/// user id 0 is always granted, without reading the list.
[[nodiscard]] int DBopen_acl(FDESC& file, const std::string& path, int& status, int flags, STR key,
                             int* rights = nullptr);

/// What the SQL catalog's user table says of `name`: 0 no such user (or no catalog), 3 when its
/// field 1 is "YES", 2 when its field 2 is "YES", else 1.
[[nodiscard]] int check_user(STR name);

/// The engine root: the installation's home directory, with no trailing "/".
std::string engine_root();

}  // namespace kestrune
