#include "platform/home.h"

#include <cstdlib>
#include <filesystem>

namespace kestrune {
namespace {

struct HomeCache {
  bool decided = false;
  std::optional<std::string> path;
};

HomeCache& cache() {
  static HomeCache c;
  return c;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> find_home() {
  if (const char* home = std::getenv("ZEHOME"); home && *home) {
    // Kept absolute, so that it still names the home after the process changes directory.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(home, error);
    return without_trailing_slashes(error ? std::string(home) : absolute.lexically_normal().string());
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return without_trailing_slashes(data) + "/kestrune";
  if (const char* user = std::getenv("HOME"); user && *user == '/')
    return without_trailing_slashes(user) + "/.local/share/kestrune";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> getzehome(int flag) {
  HomeCache& c = cache();
  if (!c.decided) {
    // Only a home that was found is kept: a later call looks again.
    c.path = find_home();
    c.decided = c.path.has_value();
  }
  if (c.path) return std::string_view(*c.path);
  if (flag) return std::string_view();
  return std::nullopt;
}

void reset_zehome() { cache() = HomeCache{}; }

}  // namespace kestrune
