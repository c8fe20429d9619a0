#pragma once
// Reading the logs back for recovery: every record in log order up to the first damage, and which
// transactions must be redone. A transaction is committed once the record that starts its
// commit's writes is in the log; a rollback of its top level after that record means the commit
// failed and was undone.

#include <cstdint>
#include <string>
#include <vector>

#include "log/log_file.h"

namespace kestrune {

struct ScannedRecord {
  std::int32_t log = 0;
  std::uint32_t position = 0;
  LogRecord record;
};

struct LogScan {
  std::vector<ScannedRecord> records;
  bool damaged = false;  // a record could not be read or failed its checksum
  std::int32_t damaged_log = 0;
  std::uint32_t damaged_at = 0;
};

/// Reads every log of `dir` in ascending number, stopping at the first damaged record (reported,
/// with what came before it kept).
LogScan scan_logs(const std::string& dir);

/// What recovery does with a scan.
struct RedoPlan {
  /// The structural-change records, in log order.
  std::vector<const ScannedRecord*> structural;
  /// For each committed transaction, in the order its commits started: its writes and deletes in
  /// log order, without those of levels that were rolled back.
  std::vector<std::vector<const ScannedRecord*>> transactions;
  /// The record that started each of those commits, in the same order.
  std::vector<const ScannedRecord*> commit_points;
  /// Plain writes and deletes outside any transaction, in log order.
  std::vector<const ScannedRecord*> plain;
};
RedoPlan plan_redo(const LogScan& scan);

}  // namespace kestrune
