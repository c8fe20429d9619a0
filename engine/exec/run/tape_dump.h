#pragma once
// T.DUMP writes the records a query selects onto a tape unit; T.LOAD reads such a dump back
// into the statement's file. Two layouts (docs/tape-image.md, "Dumps"):
// - counted: blocks of the unit's block size, each with a 4-byte header (records ending in the
//   block, whether its last piece goes on) and pieces of a 2-byte length and the bytes of
//   "key, field mark, record";
// - plain: a byte stream of "key, field mark, record, field mark, text mark" (no second field
//   mark in tape mode 2), ended by 0xFF 'X' and a block padded with text marks.

#include <cstdint>
#include <memory>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// Whether a statement's dump uses the counted layout.
bool tape_counted_layout(int tape_mode, bool pick_syntax);

/// The tape that REFORMAT writes when its target is TAPE: each record one block.
class ReformatTape {
 public:
  /// Sets the statement's unit up as T.DUMP does; `ready` is false after a warning.
  explicit ReformatTape(QueryStatement& statement);
  ~ReformatTape();
  ReformatTape(const ReformatTape&) = delete;
  ReformatTape& operator=(const ReformatTape&) = delete;
  bool ready() const { return ready_; }
  /// False when the block could not be written.
  bool write(STR block);
  /// Ends the tape with a file mark and reports `count` records.
  void finish(std::int64_t count);

 private:
  class session;
  std::unique_ptr<session> session_;
  bool ready_ = false;
};

/// Runs T.DUMP; the count of records dumped, or -1.
std::int64_t run_tdump(QueryStatement& statement);
/// Runs T.LOAD; the count of records loaded, or -1.
std::int64_t run_tload(QueryStatement& statement);

}  // namespace kestrune
