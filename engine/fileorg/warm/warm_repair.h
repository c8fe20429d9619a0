#pragma once
// The repairs of the warm start: each structural change that a process did not finish is rolled
// back, or completed, from its warm-start record alone. They run in the one process that rolls
// the log forward, while nobody else uses the file, and take no latches.

#include <span>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// Repairs the change that `record` describes (its code at byte 0; `id` the record id logged
/// with it). 0 when repaired; -1 when a block could not be read or written, or the record does
/// not describe the file; -2 when the code has no repair here.
int warm_repair(FDESC& file, STR id, std::span<const std::byte> record);

/// A dynamic file's count of the bytes its items hold, taken again from its groups: a writer
/// killed between storing an item and counting it left the count behind. True for other files,
/// which keep no such count; false when a group could not be read or the count stored.
bool recount_file_space(FDESC& file);

}  // namespace kestrune
