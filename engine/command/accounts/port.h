#pragma once
// Porting an installation that has moved to another home directory: the paths stored in the
// account list, the new-account templates and the accounts' VOCs name the old home until they
// are rewritten, and the SQL catalog still belongs to whoever made it.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The old and the new home of a port run in the installation's home directory.
struct PortPaths {
  std::string old_home;
  std::string new_home;
};

/// The old home from the NEWACC record of the VOC of the current directory (or, in a home,
/// of the NEWACC template of new accounts): its field 3 less the 9 bytes of "/D_NEWACC"; the
/// default when there is none. The new home is `home_path`, or the current directory.
PortPaths newacc_template_path(STR home_path);

/// `new_path` followed by what follows `old_length` bytes of `value`.
std::string portzebe_step(std::size_t old_length, STR value, STR new_path);

/// Rewrites the paths that begin with `old_path` (the match ending at a "/" or at the field's
/// end) in ZE.ACCOUNT, the NEWACC templates and the VOC of every account ZE.ACCOUNT lists, all
/// relative to the current directory. 0; 1 when a file cannot be opened, 2 when a record cannot
/// be written; the files and records not reached are left as they were. `verbose` reports each
/// file and each change.
int portzebe(STR old_path, STR new_path, bool verbose);

/// Makes `login` (user id `uid`) the owner of the SQL catalog of the engine root and refreshes
/// the catalog's stored paths; with `flag` non-zero only the catalog record and the catalog's
/// table rows. 0, or the code of the step that failed after its text on standard output.
int port_sqlbe(int flag, STR login, std::int32_t uid);

/// The SQL catalog's paths under the old home: the directory of every schema (ZE_SCHEMA) and the
/// data and dictionary paths of every table (ZE_TABLES) that begin with `old_path` begin with
/// `new_path` instead, so that a name qualified by its schema reaches the table's files in the new
/// home. 0, or the code of the catalog's port (13, 15, 28 or 29) after its text on standard output.
int port_catalog_paths(STR old_path, STR new_path);

}  // namespace kestrune
