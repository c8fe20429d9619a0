#pragma once
// What the fuzz targets share: one private installation and account for the whole process, set
// up the way the shell sets itself up, and a recovery layer around each input so that an input
// the system refuses with a message is an ordinary outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "support/account_setup.h"

namespace kestrune::fuzzing {

using Records = testing::VocRecords;
using testing::voc;

/// Makes the installation and the account (once), with `vocabulary` as the account's VOC, and
/// makes the account the current directory. Output goes to /dev/null and input comes from it.
/// The signals that libFuzzer handles itself (its -timeout alarm among them) stay its own.
void start_account(const Records& vocabulary);

/// The account's directory and the installation's home.
const std::string& account_dir();
const std::string& home_dir();

/// Makes a hashed file of type 30 at `path` holding `records`; false when a step failed.
inline bool make_file(const std::string& path, const Records& records) {
  return testing::make_records_file(path, records);
}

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
