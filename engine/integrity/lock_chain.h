#pragma once
// The rows of other tables that the checks of a change locked while no transaction was active:
// a parent row found by a foreign key, the index entry of a UNIQUE value. They stay locked until
// the change is written or refused, then `free_lockchain` releases them. Under a transaction
// nothing is recorded: the transaction keeps its locks to its end.

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// Records the lock this process just took on `key` of `file`.
void lock_chain_add(FDESC& file, STR key);
/// Releases every recorded lock and empties the chain.
void free_lockchain();

}  // namespace kestrune
