#pragma once
// Refilling an incremental select list from its file as it is read.

#include <memory>

#include "record/select/select.h"

namespace kestrune {

/// Selects the next round of ids of the list's incremental file into the list. True when the
/// list may be read again (a round may add nothing: the caller then asks again); false when the
/// file has nothing more, the file then closed and the list with it.
[[nodiscard]] bool refill_incremental(SELLIST& list);

/// Starts an incremental select of `file` into `list`: selects the first round and makes the
/// list refill itself from the file, which it holds one more open of, as it is read. 0, or -1
/// with the list closed.
[[nodiscard]] int select_incremental(std::shared_ptr<FDESC> file, SELLIST& list);

}  // namespace kestrune
