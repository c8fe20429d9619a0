#pragma once
// Paths: unique temporary names, making and removing the directories of a record path, splitting
// and completing paths, and creating a database file through the file-creation program.
// A path is absolute when it begins with "/"; a name "host!/path" lies on another host.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// True for "host!/path": a "!" that is not the first byte, followed by "/".
bool is_remote_path(STR path);
/// True for a path beginning with "/", and for a remote path.
bool is_absolute_path(STR path);

/// Turns the trailing X's of `name` (7 to 12 of them) into a name that does not exist yet: the
/// last digits of the process id and two letters from "aa" to "zz". Nothing when the template has
/// 6 X's or fewer or every name is taken. The name is free only when tested: create the file
/// exclusively and try again when that fails (`create_temporary` does).
std::optional<std::string> mktnam(STR name);

/// A file created exclusively, mode 0600, under a name made from `name` as by `mktnam`.
struct TemporaryFile {
  std::string path;
  int fd;
};
/// Creates one; nothing when no name is free or the directory cannot take the file.
std::optional<TemporaryFile> create_temporary(STR name);

/// Outcomes of `mkpath_worker`.
enum class MakePath { made = 0, failed = 1, exists = 2 };

/// Makes the directories of `relative` under the existing, writable directory `base`, and an
/// empty file at its end, all with base's permissions (the file without execute bits).
/// With `exclusive` an existing file gives `exists`; without, it is emptied. Prints why it failed.
MakePath mkpath_worker(STR base, STR relative, bool exclusive);
/// As `mkpath_worker` without `exclusive`: 0 or 1.
int mkpath(STR base, STR relative);

/// Removes the file base/relative, then its parent directories up to (not including) base while
/// they are empty. Never removes anything that holds other entries. 0, or 1 when the file could
/// not be removed.
int rmpath(STR base, STR relative);

/// Splits a path at its last "/": the directory ("." without one, "/" for a name at the root)
/// and the base name.
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts basefile(STR path);

/// `path` made absolute against `base` (the current directory when empty): leading "./" are
/// dropped and each leading "../" climbs one directory. Absolute and remote paths are returned
/// as they are.
std::string abspath(STR path, STR base = {});

/// Creates the database file `name` by running the installation's file-creation program
/// (bin/create.file under the engine root) with the arguments "NO_P", the name and "1", the
/// terminal in the operating system's mode meanwhile and back in the engine's however the run
/// ends. Its exit status.
int mkfile(STR name);

/// A print-path switch that is never on.
inline int tty_hook_noop() { return 0; }

}  // namespace kestrune
