#pragma once
// The process's default random seed file: OpenSSL's generator is seeded from it before keys
// are made and written back to it afterwards. Setting it also sets RANDFILE for the openssl
// program. A new seed file is made with mode 0600 and 2043 bytes of the system's random source.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Makes `name` the default random file, creating and filling the file when it does not exist.
/// 0, or 1 (the default cleared) when it cannot be made.
int setDefaultRandFile(STR name);
/// The default file's absolute path, set up first (".rnd" for an empty name); nullopt on failure.
std::optional<std::string> defaultRandFile(STR name);
/// The absolute path of the default file there is, set up as ".rnd" first when there is none;
/// nullopt when it cannot be.
std::optional<std::string> processRandFile();
/// The default random file's name, empty when none is set.
std::string default_rand_file_name();
/// Seeds the generator from a file (true when it could be loaded).
bool load_random_file(const std::string& path);
/// Writes the generator's state back to a file.
void write_random_file(const std::string& path);

}  // namespace kestrune
