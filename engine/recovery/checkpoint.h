#pragma once
// Checkpoints of the log: the logs that hold nothing the roll-forward still needs are found, the
// data files their changes went to are synced, and the checkpoint moves past them, so that a
// roll-forward starts there and the log daemon may give those logs back for reuse.

#include <cstdint>
#include <string>

#include "log/control.h"

namespace kestrune {

struct CheckpointResult {
  std::int32_t before = 0;  // the checkpoint found (0: none yet)
  std::int32_t after = 0;   // the checkpoint now; the same when it could not move
  int problems = 0;         // files that could not be synced (said in warnings)
};

/// Takes a checkpoint of the logs of `log_dir`, `active_log` being the one written now: the
/// checkpoint moves to the lowest of that log, the first log with a record of a transaction still
/// open, and the first log with a structural change that its file has not finished, once every
/// data file changed in the logs before it is synced. It does not move while the logs are
/// damaged or a file is left unrepaired. `home` holds the register of logged files. With
/// `sync_all` (nothing is being written) every file changed in the logs is synced and the last
/// record recorded, even when a transaction left open keeps the checkpoint where it is: a
/// roll-forward then redoes nothing that ended before that record and came before what it must
/// redo.
CheckpointResult take_checkpoint(const std::string& home, const std::string& log_dir, std::int32_t active_log,
                                 bool sync_all = false);

/// After a roll-forward that redid everything it read, up to and including the record at
/// `last_read`: the logs before that record's log are needed no more, and what it read is
/// decided, so that no later roll-forward redoes it. False when the checkpoint could not be
/// written.
bool checkpoint_after_roll_forward(const std::string& log_dir, const LogPosition& last_read);

}  // namespace kestrune
