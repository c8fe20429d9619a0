// The file of a view: a hashed file of one group that holds no records, only its catalog area,
// and whose header names type 41.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/view/view.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "sqlcat/stored.h"

namespace kestrune {

int view_file_make(const std::string& path, SICA area) {
  sica_seal(area);
  const std::optional<std::string> bytes = DBencodeSICA(area);
  if (!bytes) return -1;
  NewFile shape;
  shape.type = 2;
  shape.modulus = 1;
  shape.separation = 1;
  if (do_mkdb(path, shape) != 0) return -1;
  int status = 0;
  OwnedFile file = OwnedFile::open(path, status, open_flag::sql_optional);
  const bool made = file && DBwriteSICA(*file, *bytes) == WriteResult::written &&
                    write_header_field(*file, file->handle, header_field::type, DBTYPE::VIEW);
  file.close();
  if (!made) {
    remove_new_file(path);
    return -1;
  }
  return 0;
}

}  // namespace kestrune
