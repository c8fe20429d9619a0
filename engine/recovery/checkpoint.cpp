// Checkpoints: what the roll-forward no longer needs, synced and left behind.

#include "recovery/checkpoint.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "fileorg/warm/warm_start.h"
#include "log/control.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "recovery/registered_files.h"

namespace kestrune {
namespace {

// A file that the register no longer leads to has nothing left to sync.
bool nothing_left(RegisteredFiles::Missing missing) {
  using M = RegisteredFiles::Missing;
  return missing == M::no_register || missing == M::unknown || missing == M::gone;
}

}  // namespace

CheckpointResult take_checkpoint(const std::string& home, const std::string& log_dir, std::int32_t active_log,
                                 bool sync_all) {
  CheckpointResult result;
  result.before = result.after = lg_checkpoint_log(log_dir);
  const LGCTL* control = log_control();
  if ((active_log <= result.before && !sync_all) || (control && control->unrepaired_count.load() > 0))
    return result;
  const LogScan scan = scan_logs(log_dir);
  if (scan.damaged) return result;

  std::int32_t candidate = active_log;
  const std::int32_t last_before_daemon = control ? control->lowtx.load() : -1;
  if (const std::int32_t open =
          first_open_transaction_log(scan, lg_decided_position(log_dir), last_before_daemon);
      open != 0)
    candidate = std::min(candidate, open);
  // The files are reached for their stored bytes only: the checkpoint runs in the log daemon,
  // and a writer in the middle of a split holds its file's header latch while it waits for the
  // daemon to sync the split's record. Waiting for that latch here, the daemon would never sync
  // it. Neither a sync nor the stamp, which its writer writes whole, needs the latch.
  RegisteredFiles files(home, RegisteredFiles::Reach::stored_bytes);
  // A structural change later than its file's stamp is unfinished, or died: the roll-forward must
  // still find it.
  for (const ScannedRecord& scanned : scan.records) {
    if (scanned.log >= candidate) break;
    if (scanned.record.kind != log_kind::structural) continue;
    RegisteredFiles::Missing missing;
    FDESC* file = files.get(scanned.record.log_number, missing);
    if (nothing_left(missing)) continue;
    if (!file || later_in_log({scanned.log, scanned.position}, filehdr_read_stamp(*file)))
      candidate = std::min(candidate, scanned.log);
  }
  candidate = std::max(candidate, result.before);
  if (candidate == result.before && (!sync_all || scan.records.empty())) return result;

  // Every file changed in the logs left behind goes to disk before the checkpoint says so.
  std::set<std::int32_t> synced;
  for (const ScannedRecord& scanned : scan.records) {
    if (scanned.log >= candidate && !sync_all) break;
    const std::int32_t number = scanned.record.log_number;
    if (number == 0 || !synced.insert(number).second) continue;
    if (!files.register_open()) {
      ++result.problems;
      warning(msg::checkpoint_no_register, files.register_path());
      return result;
    }
    RegisteredFiles::Missing missing;
    FDESC* file = files.get(number, missing);
    if (nothing_left(missing)) continue;
    if (!file || !sync_data_file(*file)) {
      ++result.problems;
      warning(msg::checkpoint_sync_failed, number);
      return result;
    }
  }
  std::optional<LogPosition> synced_to;
  if (sync_all && !scan.records.empty())
    synced_to = LogPosition{scan.records.back().log, scan.records.back().position};
  if (!lg_write_checkpoint(log_dir, candidate, std::nullopt, synced_to)) {
    ++result.problems;
    warning(msg::checkpoint_unwritten, log_dir);
    return result;
  }
  result.after = candidate;
  return result;
}

bool checkpoint_after_roll_forward(const std::string& log_dir, const LogPosition& last_read) {
  return lg_write_checkpoint(log_dir, std::max(last_read.log, lg_checkpoint_log(log_dir)), last_read);
}

}  // namespace kestrune
