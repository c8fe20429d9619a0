#include "expr/dictionary_file.h"

#include "file/open/open.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"

namespace kestrune::expr {

std::optional<std::string> FileDictionary::item(STR name) {
  int status = 0;
  std::string record = DBread(file_, name, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

bool open_dictionary_by_name(STR name, FDESC& dictionary) {
  FDESC voc;
  int status = 0;
  if (!DBopen(voc, "VOC", status, 0)) return false;
  bool opened = DBopenfileo(dictionary, voc, "DICT", name, status, 0) == open_by_name::opened;
  DBclose(voc);
  return opened;
}

bool open_dictionary_at(const std::string& path, FDESC& dictionary) {
  int status = 0;
  // A data file's dictionary lies beside it under the name with "D_" in front.
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.rfind("D_", 0) != 0) {
    std::string beside =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "D_" + base;
    if (DBopen(dictionary, beside, status, 0)) return true;
  }
  return DBopen(dictionary, path, status, 0) != 0;
}

}  // namespace kestrune::expr
