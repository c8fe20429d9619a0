#pragma once
// What the fuzz targets share: one private installation and account for the whole process, set
// up the way the shell sets itself up, and a recovery layer around each input so that an input
// the system refuses with a message is an ordinary outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/layer.h"

namespace kestrune::fuzzing {

using Records = std::vector<std::pair<std::string, std::string>>;

/// The fields of a record, joined with field marks.
std::string fields(std::initializer_list<std::string> parts);

/// Makes the installation and the account (once), with `voc` as the account's VOC, and makes
/// the account the current directory. Output goes to /dev/null and input comes from it.
void start_account(const Records& voc);

/// The account's directory and the installation's home.
const std::string& account_dir();
const std::string& home_dir();

/// Makes a hashed file of type 30 at `path` holding `records`; false when a step failed.
bool make_file(const std::string& path, const Records& records);

/// Runs `work` in a recovery layer; a fatal error ends it and is not a fault.
template <class Work>
void guarded(Work&& work) {
  (void)run_in_layer(LayerKind::command_language, std::forward<Work>(work));
}

/// The input as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace kestrune::fuzzing
