#include "host/files/file_life.h"

#include <vector>

#include "file/access/kept_open.h"
#include "file/open/open.h"
#include "file/remote/hosts.h"
#include "platform/session/temp_files.h"
#include "record/scan.h"
#include "record/select/select.h"
#include "sort/sort.h"

namespace kestrune {

int DBinit() {
  // Without a usable temporary directory the sort engine keeps its own default.
  if (!temp_directory().empty()) dbsortname = temp_directory() + "/sortXXXXXXX";
  return net_init();
}

void files_fin() {
  if (SHd_global.running()) SHd_global.end();
  sel_close_all();
  close_kept_files();
  // Closing unlinks the descriptor, so walk a copy. A file opened more than once is closed
  // whole: its last close is what updates a dynamic file's header and frees its table slot.
  const std::vector<FDESC*> open = open_descriptors();
  for (FDESC* file : open) {
    if (!file->in_use) continue;
    file->open_count = 1;
    DBclose(*file);
  }
  net_close_all();
}

}  // namespace kestrune
