#include "nls/segment/install.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "nls/files.h"
#include "nls/map.h"
#include "nls/segment/locale_desc.h"
#include "nls/segment/segment.h"
#include "os/files/directory.h"

namespace kestrune {
namespace {

std::vector<STR> words(STR line) {
  std::vector<STR> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<STR> lines(STR text) {
  std::vector<STR> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == STR::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> unhex(STR hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value;
    if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::optional<int> number(STR text) {
  int value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int fail(const std::string& path, const char* why) {
  std::fprintf(stderr, "%s: %s\n", path.c_str(), why);
  return -1;
}

int install_map(const std::string& source, const std::string& maps) {
  std::string text;
  if (!nls_files::read_all(source, text).ok()) return fail(source, "cannot be read");
  std::string name;
  MapBuffer input, output;
  for (const STR line : lines(text)) {
    const std::vector<STR> w = words(line);
    if (w.empty()) continue;
    bool ok = true;
    const std::optional<int> last = number(w.back());
    if (w[0] == "name" && w.size() == 2) {
      name = w[1];
    } else if (w[0] == "kind" && w.size() == 2 && last) {
      set_map_kind(input, *last, 0);
      set_map_kind(output, *last, 0);
    } else if (w[0] == "replace" && w.size() == 4 && last) {
      ok = NLSaddmap(w[1] == "input" ? input : output, "", w[2], *last, EntryType::plain) == 0;
    } else if ((w[0] == "input" || w[0] == "output") && w.size() == 4 && last) {
      ok = NLSaddmap(w[0] == "input" ? input : output, w[1], w[2], *last, EntryType::plain) == 0;
    } else {
      ok = false;
    }
    if (!ok) return fail(source, "holds a line that is not a map entry");
  }
  if (name.empty() || input.empty() || output.empty()) return fail(source, "names no map");
  return NLSsavemap(input.map(), output.map(), maps + "/" + name, name);
}

int install_locale(const std::string& source) {
  std::string text;
  if (!nls_files::read_all(source, text).ok()) return fail(source, "cannot be read");
  int handle = 0;
  for (const STR line : lines(text)) {
    const std::vector<STR> w = words(line);
    if (w.empty()) continue;
    const std::optional<std::string> argument = unhex(w.size() > 1 ? w[1] : STR());
    const std::optional<int> step = number(w[0]);
    std::string result;
    if (!argument || !step || w.size() > 2) {
      end_locale_build(handle);
      return fail(source, "holds a line that is not a locale build step");
    }
    if (NLSLCBuildLocale(handle, *step, *argument, result) != 0) {
      end_locale_build(handle);
      return fail(source, "holds a locale build step that fails");
    }
  }
  if (handle != 0) {
    end_locale_build(handle);
    return fail(source, "does not end its locale");
  }
  return 0;
}

int make_directories(const std::string& home, const char* leaf) {
  for (const std::string& d : {home + "/nls", home + "/nls/" + leaf, home + "/nls/" + leaf + "/install"}) {
    if (nls_files::is_directory(d)) continue;
    if (!os::make_directory(d).ok()) return fail(d, "cannot be made");
  }
  return 0;
}

/// The sources in `directory` whose names end in `suffix`.
std::vector<std::string> sources(const std::string& directory, STR suffix) {
  std::vector<std::string> names, found;
  (void)os::list_directory(directory, names);
  for (const std::string& name : names) {
    if (name.ends_with(suffix)) found.push_back(directory + "/" + name);
  }
  return found;
}

}  // namespace

int install_nls(const std::string& home, const std::string& share_directory) {
  if (make_directories(home, "maps") || make_directories(home, "locales")) return -1;
  const std::string maps = home + "/nls/maps/install";
  for (const std::string& source : sources(share_directory + "/nls/maps", ".map")) {
    if (install_map(source, maps) != 0) return -1;
  }
  const std::string previous = nls_home();
  set_nls_home(home);
  int status = 0;
  for (const std::string& source : sources(share_directory + "/nls/locales", ".lc")) {
    if ((status = install_locale(source)) != 0) break;
  }
  set_nls_home(previous);
  return status;
}

}  // namespace kestrune
