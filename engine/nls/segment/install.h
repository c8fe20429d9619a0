#pragma once
// Putting the shipped maps and locales into a new home.

#include <string>

namespace kestrune {

/// Makes the NLS directories of `home` (nls/maps/install and nls/locales/install) and compiles into
/// them every map source "*.map" of `share_directory`/nls/maps and every locale source "*.lc" of
/// `share_directory`/nls/locales (as the build writes them to build/generated/share). Returns 0, or
/// -1 after a message naming the file that could not be read or written.
int install_nls(const std::string& home, const std::string& share_directory);

}  // namespace kestrune
