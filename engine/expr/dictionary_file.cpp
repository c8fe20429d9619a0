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

OwnedFile open_dictionary_by_name(STR name) {
  int status = 0;
  const OwnedFile voc = OwnedFile::open("VOC", status, 0);
  OwnedFile dictionary;
  if (voc) (void)DBopenfileo(dictionary, *voc, "DICT", name, status, 0);
  return dictionary;
}

OwnedFile open_dictionary_at(const std::string& path) {
  int status = 0;
  // A data file's dictionary lies beside it under the name with "D_" in front.
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.rfind("D_", 0) != 0) {
    std::string beside =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "D_" + base;
    if (OwnedFile dictionary = OwnedFile::open(beside, status, 0)) return dictionary;
  }
  return OwnedFile::open(path, status, 0);
}

}  // namespace kestrune::expr
