#pragma once
// Finding an account's directory by its name.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The file in the home directory that registers the accounts, keyed by name.
inline constexpr const char* account_list = "ZE.ACCOUNT";

/// The directory of the account `name` as `home`'s account list registers it (field 11 of its
/// record); nothing when it is not there or names no directory.
std::optional<std::string> registered_account(STR home, STR name);

/// The directory of the account `name`: field 11 of its record in the home's ZE.ACCOUNT file;
/// else `name` itself when it is an existing directory, else "../" + `name` when that is one.
/// Nothing when none of them is.
std::optional<std::string> getacct(STR name);

}  // namespace kestrune
