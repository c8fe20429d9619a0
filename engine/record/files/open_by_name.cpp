#include "record/files/open_by_name.h"

#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/logon.h"
#include "record/files/kept_records.h"

namespace kestrune {
namespace {

constexpr std::uint32_t hashed_magic = 0xACEF;
constexpr int api_flags = open_flag::closable;

/// Reads one record of the database file at `path`; nothing when the file cannot be opened or
/// has no such record.
std::optional<std::string> read_one(const std::string& path, STR key) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, open_flag::closable);
  if (!file) return std::nullopt;
  std::string record = DBread(*file, key, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

}  // namespace

std::string engine_root() {
  if (DBshmseg) {
    std::string home(DBshmseg->home.data(), strnlen(DBshmseg->home.data(), DBshmseg->home.size()));
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty()) return home;
  }
  return std::string(getzehome(1).value_or(""));
}

int DBopenvoc(FDESC& file, const FDESC& process_voc) {
  if (&file == &process_voc && file.in_use) return 1;
  int status = 0;
  if (!DBopen(file, "VOC", status, 0)) return 0;
  if ((file.magic >> 16) == hashed_magic) return 1;
  // A VOC must be a file with a header.
  DBclose(file);
  return 0;
}

namespace {

/// The path of the file that `name` names in `voc`, opening the VOC first when it is not open:
/// `opened` with the path to open, or the `open_by_name` result that ends the open.
struct NamedPath {
  int result;
  std::string path;
  bool no_part = false;  // the pointer has no path for the part asked for
};
NamedPath named_path(FDESC& voc, STR dict, STR name, int& status) {
  if (!voc.in_use && !DBopenvoc(voc, voc)) return {open_by_name::no_voc, {}};
  // The VOC's records are kept while its change count stands: a program that opens its files
  // again and again reads each pointer once, and sees at its next open any change to it.
  KeyFile found = DBkeyfile(voc, dict, name, read_kept);
  if (!found.path) return {open_by_name::not_a_file, {}};
  // A pointer without a path for the part asked for names a file that cannot be opened.
  if (found.path->empty()) {
    status = open_status::no_path;
    return {open_by_name::open_failed, {}, true};
  }
  return {open_by_name::opened, std::move(*found.path)};
}

int open_named(OwnedFile& file, const NamedPath& found, int& status, int flags) {
  if (found.result != open_by_name::opened) return found.result;
  file = OwnedFile::open(found.path, status, flags | open_flag::closable);
  return file ? open_by_name::opened : open_by_name::open_failed;
}

}  // namespace

OwnedFile open_current_voc() {
  OwnedFile voc(std::make_unique<FDESC>());
  const FDESC none;
  if (!DBopenvoc(*voc, none)) return OwnedFile();
  return voc;
}

int DBopenfileo(FDESC& file, FDESC& voc, STR dict, STR name, int& status, int flags) {
  file.in_use = false;
  const NamedPath found = named_path(voc, dict, name, status);
  if (found.result != open_by_name::opened) return found.result;
  return DBopen(file, found.path, status, flags | open_flag::closable) ? open_by_name::opened
                                                                       : open_by_name::open_failed;
}

int DBopenfileo(OwnedFile& file, FDESC& voc, STR dict, STR name, int& status, int flags) {
  file = OwnedFile();
  return open_named(file, named_path(voc, dict, name, status), status, flags);
}

OwnedFile open_in_voc(FDESC& voc, STR dict, STR name) {
  OwnedFile file;
  int status = 0;
  if (voc.in_use) (void)DBopenfileo(file, voc, dict, name, status, 0);
  return file;
}

std::optional<std::string> read_in_voc_file(FDESC& voc, STR name, STR id) {
  const OwnedFile file = open_in_voc(voc, "", name);
  if (!file) return std::nullopt;
  int status = 0;
  std::string record = DBread(*file, id, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

int DBopenfileo_owned(OwnedFile& file, FDESC& voc, STR dict, STR name, int& status, int flags) {
  file = OwnedFile();
  const NamedPath found = named_path(voc, dict, name, status);
  // To a program, a pointer without a path for the part asked for names no file.
  if (found.no_part) return open_by_name::not_a_file;
  return open_named(file, found, status, flags);
}

int DBopenfile(FDESC& file, FDESC& voc, STR dict, STR name) {
  int status = 0;
  return DBopenfileo(file, voc, dict, name, status, 0);
}

int DBopenfile_api(FDESC& file, FDESC& voc, STR dict, STR name, int& status) {
  return DBopenfileo(file, voc, dict, name, status, api_flags);
}

int DBopenfile_acl(FDESC& file, FDESC& voc, STR dict, STR name, int& status, STR right) {
  file.in_use = false;
  const NamedPath found = named_path(voc, dict, name, status);
  if (found.result != open_by_name::opened) return found.result;
  return DBopen_acl(file, found.path, status, api_flags, right) ? open_by_name::opened
                                                                : open_by_name::open_failed;
}

int DBopen_acl(FDESC& file, const std::string& path, int& status, int flags, STR key, int* rights) {
  if (!DBopen(file, path, status, flags | open_flag::sql_optional)) return 0;
  const std::optional<std::string> user = DBget_auth_name();
  if (!user) {
    warning(msg::access_refused, std::string("?"), path);
    DBclose(file);
    return 0;
  }
  if (DBget_auth_id() == 0) {
    if (rights) *rights = 0;
    return 1;
  }
  const std::optional<std::string> record = read_one(engine_root() + "/ZE.ACCESS", key);
  const std::optional<int> granted = record ? ze_access_rights(*record, *user) : std::nullopt;
  if (!granted) {
    warning(msg::access_refused, *user, path);
    DBclose(file);
    return 0;
  }
  if (rights) *rights = *granted;
  return 1;
}

int check_user(STR name) {
  const std::optional<std::string> record = read_one(engine_root() + "/sql/catalog/ZE_USERS", name);
  if (!record) return user_check_of(std::nullopt);
  return user_check_of(STR(*record));
}

}  // namespace kestrune
