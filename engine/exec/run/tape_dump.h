#pragma once
// T.DUMP writes the records a query selects onto a tape unit; T.LOAD reads such a dump back
// into the statement's file. Two layouts (docs/tape-image.md, "Dumps"):
// - counted: blocks of the unit's block size, each with a 4-byte header (records ending in the
//   block, whether its last piece goes on) and pieces of a 2-byte length and the bytes of
//   "key, field mark, record";
// - plain: a byte stream of "key, field mark, record, field mark, text mark" (no second field
//   mark in tape mode 2), ended by 0xFF 'X' and a block padded with text marks.

#include <cstdint>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// Whether a statement's dump uses the counted layout.
bool tape_counted_layout(int tape_mode, bool pick_syntax);

/// Runs T.DUMP; the count of records dumped, or -1.
std::int64_t run_tdump(query_statement& statement);
/// Runs T.LOAD; the count of records loaded, or -1.
std::int64_t run_tload(query_statement& statement);

}  // namespace kestrune
