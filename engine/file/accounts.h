#pragma once
// Finding an account's directory by its name.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The directory of the account `name`: field 11 of its record in the home's ZE.ACCOUNT file;
/// else `name` itself when it is an existing directory, else "../" + `name` when that is one.
/// Nothing when none of them is.
std::optional<std::string> getacct(STR name);

}  // namespace kestrune
