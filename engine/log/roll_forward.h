#pragma once
// Reading the logs back for recovery: every record in log order up to the first damage, and which
// transactions must be redone. A transaction is committed once the record that starts its
// commit's writes is in the log; a rollback of its top level after that record means the commit
// failed and was undone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/control.h"
#include "log/log_file.h"

namespace kestrune {

struct ScannedRecord {
  std::int32_t log = 0;
  std::uint32_t position = 0;
  LogRecord record;
};

struct LogScan {
  std::vector<ScannedRecord> records;
  bool damaged = false;  // a record could not be read or failed its checksum, or a log was refused
  std::int32_t damaged_log = 0;
  std::uint32_t damaged_at = 0;
};

/// Reads the logs of `dir` in ascending number from the checkpoint on (every log when there is
/// none), stopping at the first damaged record (reported, with what came before it kept) or at a
/// log that `LG_RFopen` refuses.
LogScan scan_logs(const std::string& dir);

/// The checkpoint of a log directory: the first log that the roll-forward still needs. Every
/// change in an earlier log is in data files that were synced after it was made, and no
/// transaction with a record there was still open. Kept in the file "checkpoint" of the
/// directory; 0 when there is none (or it cannot be read), and then every log is read.
std::int32_t lg_checkpoint_log(const std::string& dir);
/// The last record that a finished roll-forward of the directory read: everything at or before
/// it has been redone or given up for good, so no later roll-forward redoes it again and no
/// transaction with records there is open. {0, 0} when none is recorded.
LogPosition lg_decided_position(const std::string& dir);
/// The last record written when a checkpoint synced every data file changed in the logs: every
/// transaction that ended at or before it, and every plain change logged there, is on disk.
/// {0, 0} when none is recorded.
LogPosition lg_synced_position(const std::string& dir);
/// Moves the checkpoint to `first_needed`, replacing the file whole and syncing it: true when it
/// is on disk. `decided` replaces the position a roll-forward decided, `synced` the position
/// of the last sync of every file; without them those positions are kept.
bool lg_write_checkpoint(const std::string& dir, std::int32_t first_needed,
                         std::optional<LogPosition> decided = std::nullopt,
                         std::optional<LogPosition> synced = std::nullopt);
/// True when `a` is `b` or lies before it in the logs.
bool lg_at_or_before(const LogPosition& a, const LogPosition& b);

/// The lowest log holding a record of a transaction that neither committed nor rolled back at
/// its top level within the scan; 0 when every transaction in the scan ended. Records at or
/// before `decided` count as ended, and so does a top level numbered at most
/// `last_before_daemon` (begun before the running daemon, which refuses its commit) that never
/// started its commit.
std::int32_t first_open_transaction_log(const LogScan& scan, const LogPosition& decided = {},
                                        std::int32_t last_before_daemon = -1);

/// What recovery does with a scan.
struct RedoPlan {
  /// The structural-change records, in log order.
  std::vector<const ScannedRecord*> structural;
  /// For each committed transaction, in the order its commits started: its writes and deletes in
  /// log order, without those of levels that were rolled back.
  std::vector<std::vector<const ScannedRecord*>> transactions;
  /// The record that started each of those commits, in the same order.
  std::vector<const ScannedRecord*> commit_points;
  /// The commit record that ended each of them, in the same order; null where none was read.
  std::vector<const ScannedRecord*> closes;
  /// Plain writes and deletes outside any transaction, in log order.
  std::vector<const ScannedRecord*> plain;
};
RedoPlan plan_redo(const LogScan& scan);

}  // namespace kestrune
