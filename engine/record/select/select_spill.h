#pragma once
// The spill file of a select list, read and written at offsets the list keeps, so that a file
// the managed-file sweep closed and reopened carries on where it was.

#include <string>

#include "base/str.h"
#include "record/select/select.h"

namespace kestrune {

/// Makes the list's spill file (created exclusively, mode 0600) and opens it for writing, or
/// reading and writing. 0, or -1 after warning 10002 (the list keeps no path or file).
[[nodiscard]] int spill_create(SELLIST& list, bool read_write);
/// Opens the list's spill path for reading (and writing when the list asks for it) from its
/// start. 0, or the system error.
[[nodiscard]] int spill_open_for_reading(SELLIST& list);
/// Appends bytes to the spill file; false when the write failed. The bytes are gathered in the
/// list and written in large pieces: the file holds them all once `spill_flush` has run, which
/// every read, copy and close of the file does first.
[[nodiscard]] bool spill_put(SELLIST& list, STR bytes);
/// `spill_put`, fatal 39415 when it fails.
void spill_write(SELLIST& list, STR bytes);
/// Writes the gathered bytes to the file; fatal 39415 when that fails.
void spill_flush(SELLIST& list);
/// Makes sure the spill file is open; fatal 10028 when it cannot be opened again.
void spill_check(SELLIST& list);
/// False when the spill file cannot be opened again.
[[nodiscard]] bool spill_usable(SELLIST& list);
/// Copies `source`'s spill file from its read position to its end onto `dest`'s, in chunks;
/// `source` is left at its end. Fatal 10028 or 39415 when a file fails.
void spill_copy(SELLIST& source, SELLIST& dest);
/// The next byte of the spill file, or -1 at its end. Fatal 10028 when a read fails.
int spill_get(SELLIST& list);
/// Puts the last byte read back.
void spill_unget(SELLIST& list);
/// Closes the spill file, removing it when asked, and forgets it.
void spill_close(SELLIST& list, bool remove);

}  // namespace kestrune
