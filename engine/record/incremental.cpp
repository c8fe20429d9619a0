#include "record/incremental.h"

#include "file/open.h"

namespace kestrune {

bool refill_incremental(SELLIST& list) {
  std::shared_ptr<FDESC> file = std::move(list.incremental);
  DBclose(*file);
  SELclose(list);
  return false;
}

}  // namespace kestrune
