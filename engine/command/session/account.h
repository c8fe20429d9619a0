#pragma once
// Moving the process to another account, and the account's log-in entry.

#include <optional>
#include <string>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

/// The account name or path last given to `change_cwd`; `RunLOGIN` uses it after a move and
/// forgets it.
extern std::optional<std::string> logto_name;
/// While non-zero, `RunLOGIN` runs nothing (a process setting of programs).
extern int login_disabled;

/// Moves to the account or directory named by the next word of the verb's sentence (read with
/// `verb_word`): every path the process holds is made absolute first, then the directory
/// changes and VOC is attached again. `by_account` looks the word up as an account name first.
/// Returns 0, or -1 after a warning.
int change_cwd(bool by_account);

/// `path` when it is absolute, else `dir` + "/" + `path`.
std::string path_absolute(std::string path, STR dir);

/// Makes every path the process holds absolute against `dir`, the directory it is about to
/// leave: the open files (those of variables, the message file and the VOC among them), the
/// @-variables, the variables of every execution level and of named COMMON, and the print units
/// in use.
void make_held_paths_absolute(STR dir);

/// Makes the paths held by one variable (an open file, a select list's spill file) absolute.
void file_path_absolute(VAR& variable, STR dir);

/// Runs the account's log-in entry: the host calls it once after attaching, the LOGTO verbs
/// after a change.
void RunLOGIN(bool after_logto);

/// Whether `dir` is an account: it holds a VOC.
bool is_account_directory(const std::string& dir);

/// The directory of the account a process starts in: `named` when it is a directory, else the
/// installation's account of that name; with no name, the current directory when it is an
/// account, else the installation's DEMO. Nothing when a name is neither.
std::optional<std::string> starting_account(const std::string& named);

/// After attaching to the account `named` by its name or its directory: when the installation
/// registers that name, or an account in that directory, @WHO becomes the registered name (not
/// the last part of the directory's path).
void name_attached_account(const std::string& named);

/// Why no session can start, when the installation is missing: where it was looked for (the
/// home that ZEHOME names, or the default place when ZEHOME is not set) and that `zeadmin init`
/// or ZEHOME is the way. Nothing when the home holds an installation's configuration.
std::optional<std::string> missing_installation();

/// The account's schema text from the VOC file's header; nothing when the area holds none.
/// Defined with the account verbs; the attach and the account change call it.
std::optional<std::string> voc_header_load();

}  // namespace kestrune
