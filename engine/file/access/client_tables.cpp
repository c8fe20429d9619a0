#include "file/access/client_tables.h"

#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/files.h"
#include "nls/segment/locale_desc.h"

namespace kestrune {
namespace {

std::string table_path(STR table) { return nls_home() + "/" + std::string(table); }

}  // namespace

// A table that is missing is no error: client names are then taken as map and locale names.
bool HomeClientTables::exists(STR table) const {
  return !nls_home().empty() && nls_files::is_directory(table_path(table));
}

bool HomeClientTables::read(STR table, STR key, std::string& record) const {
  if (!exists(table)) return false;
  int status = 0;
  const OwnedFile file = OwnedFile::open(table_path(table), status, 0);
  if (!file) return false;
  record = DBread(*file, key, status);
  return status == read_status::found;
}

const HomeClientTables& home_client_tables() {
  static const HomeClientTables tables;
  return tables;
}

}  // namespace kestrune
