#include "record/select/incremental.h"

#include "file/open/open.h"
#include "record/select/file_select.h"

namespace kestrune {

bool refill_incremental(SELLIST& list) {
  // The list is made anew by the select: it must not close the file it is selecting from.
  std::shared_ptr<FDESC> file = std::move(list.incremental);
  const int round = list.round;
  DBselgrplim = round;
  const int result = sselect(*file, list, false);
  DBselgrplim = -1;
  if (result == 0) {
    list.incremental = std::move(file);
    list.round = round + 1;
    return true;
  }
  DBclose(*file);
  return false;
}

int select_incremental(std::shared_ptr<FDESC> file, SELLIST& list) {
  DBselgrplim = 1;
  const int result = sselect(*file, list, false);
  DBselgrplim = -1;
  if (result != 0) return result;
  ++file->open_count;
  list.incremental = std::move(file);
  list.round = 2;
  list.part = 0;
  return 0;
}

}  // namespace kestrune
