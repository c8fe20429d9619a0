#include "platform/session/temp_files.h"

#include <cerrno>
#include <random>

#include "os/file.h"
#include "os/process/process.h"
#include "os/shared/shared.h"

namespace kestrune {
namespace {

std::string& directory() {
  static std::string path = [] {
    for (const char* name : {"ZEtemp", "TMPDIR"})
      if (std::optional<std::string> value = os::get_env(name); value && !value->empty()) return *value;
    return std::string("/tmp");
  }();
  return path;
}

}  // namespace

const std::string& temp_directory() { return directory(); }

void set_temp_directory(const std::string& path) { directory() = path; }

TempFile create_temp_file(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  TempFile file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.path = temp_directory() + "/" + stem + std::to_string(os::process_id()) + "_" +
                std::to_string(random() % 1000000000);
    const os::Result opened = os::open_file(
        file.path, {.access = os::Access::read_write, .create = true, .exclusive = true, .mode = 0600});
    if (opened.ok()) {
      file.fd = static_cast<int>(opened.value);
      file.error = 0;
      return file;
    }
    file.error = opened.error;
    if (opened.error != EEXIST) break;
  }
  file.path.clear();
  return file;
}

}  // namespace kestrune
