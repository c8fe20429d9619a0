#pragma once
// The record statements of the language, below their opcodes: OPEN by VOC name, READ with or
// without a lock, WRITE, DELETE and RELEASE. Each read, write and delete first asks the
// transaction layer whether the innermost transaction's isolation allows it; a refusal is the
// statement's ELSE (or failure) with STATUS() the refusing message's number.

#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "statements/outcome.h"

namespace kestrune {

struct FDESC;

/// Opens the file that `name` names in the account's VOC (`dict` "DICT", "PDICT" or empty) and
/// records the name in the descriptor's `part_name`. With `mark_sql`, a table's SQL state is
/// flagged unless the configuration keeps integrity at OPEN. Null on failure, `status` then
/// being the open's status (or -1 when the VOC names no such file, -2 when there is no VOC).
std::shared_ptr<FDESC> open_file_by_name(STR dict, STR name, bool mark_sql, int& status);

enum class ReadLock { none, shared, update };

struct RecordOutcome {
  IoOutcome outcome = IoOutcome::else_clause;
  int status = 0;      // STATUS(): the read's status, or the user number of a lock's holder
  std::string record;  // the record read (THEN only)
};

/// READ, READL, READU. `wait` waits for another process's lock; without it a lock met is the
/// `locked` outcome, with `status` the holder's user number.
RecordOutcome read_record(FDESC& file, STR key, ReadLock lock, bool wait);

/// WRITE and WRITEU (`keep_lock`). Without `wait` another process's update lock is the `locked`
/// outcome and nothing is written; a record that cannot be written is fatal 40310. Writing the
/// account's VOC empties its read cache.
RecordOutcome write_record(FDESC& file, STR key, STR record, bool keep_lock, bool wait);

/// DELETE: as `write_record` for the removal of a record (fatal 40311 when it fails).
RecordOutcome delete_record(FDESC& file, STR key, bool wait);

/// RELEASE: this process's record locks on `key` of `file`, on every record of `file`, or (no
/// file) everywhere; the pending-lock chain forgets them.
void release_locks(FDESC* file, std::optional<STR> key);

}  // namespace kestrune
