#include "nls/maps/dirmap.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "nls/files.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

FileMapOpener opener = nullptr;

std::string map_file(const std::string& directory) { return directory + "/.zenlsmap"; }

}  // namespace

bool DirectoryMapTarget::has_map() const { return nls_files::exists(map_file(directory_)); }

void set_file_map_opener(FileMapOpener open) { opener = open; }

int NLSfilemap(STR path, std::string& name) {
  std::unique_ptr<FileMapTarget> file = opener ? opener(path) : nullptr;
  if (!file) return -1;
  return set_file_map(*file, name);
}

int set_file_map(FileMapTarget& file, std::string& name) {
  if (file.remote()) {
    warning(msg::remote_file_map);
    return -1;
  }
  name.resize(std::min(name.size(), name.find('(')));
  std::int32_t checksum = 0;
  MapPair pair;
  if (name == "DEFAULT") {
    name.clear();
  } else if (name != "NONE") {
    if (NLSfindmap(name, pair) != 0 || !pair.input) {
      warning(msg::map_unknown, name);
      return -1;
    }
    const int mode =
        file.kind() == FileMapTarget::Kind::directory ? map_mode::every_byte : map_mode::keep_marks;
    if (NLSmaptext(*pair.input, *pair.output, mode) != 1) {
      warning(msg::map_unsuitable, name);
      return -1;
    }
    checksum = pair.checksum;
  }
  if (!name.empty() && file.has_map()) {
    warning(msg::file_has_map);
    return -1;
  }
  file.wait_while_suspended();
  switch (file.kind()) {
    case FileMapTarget::Kind::directory: {
      const std::string path = map_file(file.directory());
      if (name.empty()) {
        const os::Result removed = os::remove_file(path);
        return removed.ok() || removed.error == ENOENT ? 0 : -1;
      }
      const os::Result written = nls_files::write_all(path, fmt::format("{}\n{}", name, checksum), 0666);
      if (!written.ok()) {
        warning(msg::map_file_not_written, path, os::error_text(written.error));
        return -1;
      }
      return 0;
    }
    case FileMapTarget::Kind::distributed: return 0;
    case FileMapTarget::Kind::other:
      if (pair.input && pair.input->kind() != MapKind::table) {
        warning(msg::map_unsuitable, name);
        return -1;
      }
      return file.write_header_map(checksum, name);
  }
  return -1;
}

DirectoryMap NLSgetdirmap(const std::string& directory) {
  DirectoryMap result;
  std::string name = NLSdefdirmap;
  std::string bytes;
  if (nls_files::read_all(map_file(directory), bytes).ok()) {
    bytes.resize(std::min<std::size_t>(bytes.size(), 255));
    const std::size_t newline = bytes.find('\n');
    name = bytes.substr(0, newline);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (newline != std::string::npos) {
      const char* digits = bytes.data() + newline + 1;
      (void)std::from_chars(digits, bytes.data() + bytes.size(), result.recorded_checksum);
    }
    result.name = name;
  }
  if (name.empty()) return result;
  if (NLSfindmap(name, result.maps) != 0) {
    if (NLSopenelse) {
      warning(msg::map_unknown, name);
      result.status = -1;
    }
    return result;
  }
  result.input = result.maps.input;
  if (result.recorded_checksum != 0 && result.recorded_checksum != result.maps.checksum) {
    warning(msg::map_checksum_differs, name);
    result.input = nullptr;
  }
  return result;
}

}  // namespace kestrune
