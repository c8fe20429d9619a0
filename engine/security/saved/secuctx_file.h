#pragma once
// Contexts saved in the account's file &SECUCTX&, and the flat index .bscrfile beside it that
// services read without the engine's file layer. The file stays open for the process.

#include <string>

#include "base/str.h"

namespace kestrune {

struct Sctx;

/// 0 saved (the context's key becomes `name` and its time now), 1 no context, 2 empty name or
/// pass phrase, 3 any other failure (also when the record was written but the index could not
/// be rebuilt: the next save rebuilds it).
int saveSctxRecord(Sctx* context, STR name, STR pass_phrase, bool reopen);
/// 0 and a new context; 1 empty name, no such record or a read error; 2 empty or wrong pass
/// phrase; 3 a damaged record; 4 the file cannot be opened or the record is malformed.
int loadSctxRecord(Sctx*& out, STR name, STR pass_phrase, bool reopen);
/// Closes the kept &SECUCTX&.
void closeSecuctxFile();
/// Rewrites the index beside the open &SECUCTX& from all its records: written under a
/// temporary name (mode 0660) and renamed into place. 0, or 1 with nothing left behind.
int writeBscrIndex();

/// Locks the first 16 bytes of the index or of .pelsecurity open on `fd`: `mode` 1 shared, 2
/// exclusive, 3 releases; waits until the lock is granted. The lock is held by this open of the
/// file, so closing another descriptor of it does not drop the lock. 0, or -1 with errno set.
int lockSecuFile(int fd, int mode);
/// The path of the index of the file at `path`.
std::string bscr_index_path(const std::string& path);

}  // namespace kestrune
