#include "file/access/accounts.h"

#include "base/records/dynamic_array.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "platform/home.h"

namespace kestrune {

namespace {

constexpr int path_field = 11;

bool is_directory(const std::string& path) {
  os::FileInfo info;
  return !path.empty() && os::path_info(path, info).ok() && info.is_directory;
}

}  // namespace

std::optional<std::string> registered_account(STR home, STR name) {
  int status = 0;
  const OwnedFile accounts = OwnedFile::open(std::string(home) + "/" + account_list, status, 0);
  if (!accounts) return std::nullopt;
  const std::string record = DBread(*accounts, name, status);
  if (status != read_status::found) return std::nullopt;
  std::string path = dyn_extract(record, path_field, 0, 0);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> getacct(STR name) {
  if (name.empty()) return std::nullopt;
  const std::optional<std::string_view> home = getzehome(0);
  if (home) {
    if (std::optional<std::string> path = registered_account(*home, name)) return path;
  }
  // A name that is a directory is tried as the OS names it, and handed back in our own set.
  int status = 0;
  const std::string direct =
      NLSon ? NLSSTRmap(name, NLSos_opmap, &status, map_mode::every_byte) : std::string(name);
  std::string found;
  if (is_directory(direct))
    found = direct;
  else if (is_directory("../" + direct))
    found = "../" + direct;
  else
    return std::nullopt;
  return NLSon ? NLSSTRmap(found, NLSos_ipmap, &status, map_mode::every_byte) : found;
}

}  // namespace kestrune
