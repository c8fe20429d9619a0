#pragma once
// Refilling an incremental select list from its file as it is read.

#include "record/select.h"

namespace kestrune {

/// Selects the next round of ids of the list's incremental file into the list. True when the
/// list may be read again (a round may add nothing: the caller then asks again); false when the
/// file has nothing more, the file then closed and the list with it.
[[nodiscard]] bool refill_incremental(SELLIST& list);

}  // namespace kestrune
