#pragma once
// What the FILEINFO function and the STATUS statement report of an open file.

#include <optional>
#include <string>

#include "base/str.h"
#include "os/files/status.h"

namespace kestrune {

struct FDESC;

/// FILEINFO key `key` of an open file; the empty string for a key it does not answer.
std::string DBfinfo(FDESC& file, int key);

/// The STATUS array of an open file; `status` 0, or 1 (empty result) when the file is not open
/// or cannot be examined.
std::string DBstatus(FDESC& file, int& status);

/// `name` made a full path against `directory`: a name beginning with two separators is returned
/// as it is; one beginning with a separator follows the directory; "." is the directory itself;
/// each leading ".." climbs one level; anything else goes after the directory and "/".
std::string make_full_path(STR name, STR directory);

/// The account's directory, @PATH; empty before the account is attached.
std::string account_path();

/// Fields 5 to 18 of a STATUS array from the OS status of a file: mode, size, links, owner, group
/// (0), inode, device, special device, and the times and dates of last access, modification and
/// status change.
void put_os_status_fields(std::string& result, const os::Status& facts);

/// The login name of user `uid`, when it is known.
std::optional<std::string> owner_name(int uid);

}  // namespace kestrune
