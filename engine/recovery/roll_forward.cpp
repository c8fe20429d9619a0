// The roll-forward: repair, redo, rebuild, sync.

#include "recovery/roll_forward.h"

#include <algorithm>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "fileorg/warm/warm_repair.h"
#include "fileorg/warm/warm_start.h"
#include "log/control.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "record/index/index_build.h"
#include "recovery/checkpoint.h"
#include "recovery/registered_files.h"

namespace kestrune {
namespace {

/// Sets the roll-forward mark for as long as it runs.
class RollingForward {
 public:
  RollingForward() : was_(LG_rollf_process) { LG_rollf_process = 1; }
  ~RollingForward() { LG_rollf_process = was_; }
  RollingForward(const RollingForward&) = delete;
  RollingForward& operator=(const RollingForward&) = delete;

 private:
  int was_;
};

/// The logged files by logging number, through the register; each file that cannot be had is
/// said once.
class LoggedFiles {
 public:
  LoggedFiles(const std::string& home, RecoveryReport& report) : files_(home), report_(report) {}

  FDESC* get(std::int32_t number) {
    const bool first = asked_.insert(number).second;
    RegisteredFiles::Missing missing;
    FDESC* file = files_.get(number, missing);
    if (file || !first) return file;
    switch (missing) {
      case RegisteredFiles::Missing::no_register:
        warn(msg::recovery_no_register, files_.register_path(), number);
        break;
      case RegisteredFiles::Missing::unknown: warn(msg::recovery_unknown_file, number); break;
      default: warn(msg::recovery_file_unopened, files_.path_of(number)); break;
    }
    return nullptr;
  }
  const std::string& path_of(std::int32_t number) { return files_.path_of(number); }
  std::vector<std::int32_t> numbers() { return files_.numbers(); }
  /// The file, or null without a word when it cannot be had.
  FDESC* get_quietly(std::int32_t number) {
    RegisteredFiles::Missing missing;
    return files_.get(number, missing);
  }

  template <typename... A>
  void warn(const Message& message, const A&... args) {
    ++report_.problems;
    warning(message, args...);
  }

 private:
  RegisteredFiles files_;
  RecoveryReport& report_;
  std::set<std::int32_t> asked_;
};

std::span<const std::byte> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

/// One roll-forward over the scanned logs: what it did, and which files it refused, wrote and
/// touched.
class RollForward {
 public:
  RollForward(const std::string& home, RecoveryReport& report) : report_(report), files_(home, report) {}

  // Structures first: each change later than its file's stamp is scanned and then offered for
  // repair, in log order, so that every record of a change that nested others (a split that
  // split its parent, a freed leaf that packed its parent) is repaired, the outer one first.
  void repair_structures(const RedoPlan& plan) {
    lg_clear_unrepaired();
    TXwarm_reset();
    for (const ScannedRecord* change : plan.structural) repair(*change);
  }

  // Committed transactions where their commits started, and plain writes and deletes where they
  // were logged: the records of the scan lie in log order, and so do their addresses.
  void redo_changes(const RedoPlan& plan) {
    struct Redo {
      const ScannedRecord* at;
      const std::vector<const ScannedRecord*>* transaction;  // null: a plain change
    };
    std::vector<Redo> order;
    for (std::size_t i = 0; i < plan.transactions.size(); ++i)
      order.push_back({plan.commit_points[i], &plan.transactions[i]});
    for (const ScannedRecord* change : plan.plain) order.push_back({change, nullptr});
    std::sort(order.begin(), order.end(), [](const Redo& a, const Redo& b) { return a.at < b.at; });
    for (const Redo& step : order) {
      if (!step.transaction) {
        (void)redo(*step.at);
        continue;
      }
      bool any = false;
      for (const ScannedRecord* change : *step.transaction) any = redo(*change) || any;
      if (any) ++report_.transactions;
    }
  }

  // The indexes of every file written, rebuilt.
  void rebuild_indexes() {
    for (const std::int32_t number : written_) {
      FDESC* file = files_.get(number);
      std::vector<std::string> names;
      for (const auto& index : file->indexes) names.push_back(index->name);
      for (const std::string& name : names)
        if (build_index(*file, name) != index_result::done)
          files_.warn(msg::recovery_index_failed, name, files_.path_of(number));
    }
  }

  // A process that died inside a change of a dynamic file left its count of the file's space
  // wrong in shared memory, and the processes that closed the file after it stored that count
  // in its header. The logs read cannot say which files those are: a checkpoint may have passed
  // the records of the dead (a clean stop of the daemon leaves one past everything written), so
  // every file of the register is counted again.
  void count_registered() {
    for (const std::int32_t number : files_.numbers()) {
      if (refused_.count(number) || touched_.count(number) || !files_.get_quietly(number)) continue;
      touch(number);
    }
  }

  // Everything touched, to disk. A dynamic file's count of its bytes is taken again: a writer
  // killed inside a change had stored the item without counting it, and redoing the change does
  // not count it either.
  void sync_touched() {
    for (const std::int32_t number : touched_) {
      FDESC* file = files_.get(number);
      if (!recount_file_space(*file)) files_.warn(msg::recovery_space_uncounted, files_.path_of(number));
      if (!sync_data_file(*file)) files_.warn(msg::recovery_sync_failed, files_.path_of(number));
    }
  }

  // Everything read is now in synced files: the next roll-forward starts at the last log that
  // held a record (which the daemon may go on writing), unless something was left undone.
  void checkpoint(const std::string& log_dir, const LogScan& scan) {
    if (!report_.log_damaged && report_.refused.empty() && report_.problems == 0 && !scan.records.empty() &&
        !checkpoint_after_roll_forward(log_dir, {scan.records.back().log, scan.records.back().position}))
      files_.warn(msg::checkpoint_unwritten, log_dir);
  }

 private:
  void repair(const ScannedRecord& change) {
    const std::int32_t number = change.record.log_number;
    if (refused_.count(number)) return;
    FDESC* file = files_.get(number);
    if (!file) return;
    const LogPosition at{change.log, change.position};
    const LogPosition before = filehdr_read_stamp(*file);
    int rc = TXwarm(*file, change.record.data1, {}, at);
    if (rc == 0) rc = TXwarm(*file, change.record.data1, bytes_of(change.record.data2), at);
    if (rc == 0) {
      if (later_in_log(filehdr_read_stamp(*file), before)) {
        ++report_.repairs;
        touch(number);
      }
      return;
    }
    // A file whose structure is not sound is left alone, and kept from everybody else: redoing
    // into it would spread the damage, and its stamp still shows the change to the next start.
    refused_.insert(number);
    report_.refused.push_back(files_.path_of(number));
    (void)lg_mark_unrepaired(file->device, file->inode);
    files_.warn(msg::recovery_unrepaired, files_.path_of(number));
  }

  bool redo(const ScannedRecord& change) {
    const std::int32_t number = change.record.log_number;
    if (refused_.count(number)) return false;
    FDESC* file = files_.get(number);
    if (!file) return false;
    const LogRecord& record = change.record;
    const bool writes = record.kind == log_kind::tx_write || record.kind == log_kind::write;
    int status = 0;
    const WriteResult rc =
        writes ? DBwrite(*file, record.data1, record.data2, 0, status) : DBdelete(*file, record.data1, 0);
    if (rc != WriteResult::written) {
      files_.warn(msg::recovery_redo_failed, record.data1, files_.path_of(number));
      return false;
    }
    ++report_.changes;
    written_.insert(number);
    touch(number);
    return true;
  }

  void touch(std::int32_t number) {
    const std::string& path = files_.path_of(number);
    if (touched_.insert(number).second) report_.touched.emplace_back(path);
  }

  RecoveryReport& report_;
  LoggedFiles files_;
  std::set<std::int32_t> refused_, touched_, written_;
};

/// The scan without what an earlier roll-forward decided: it ran when every process that wrote
/// those records had ended, so each of their transactions was redone then or never will be.
LogScan undecided(LogScan scan, const LogPosition& decided) {
  std::erase_if(scan.records, [&](const ScannedRecord& scanned) {
    return lg_at_or_before({scanned.log, scanned.position}, decided);
  });
  return scan;
}

/// The plan without what a checkpoint found on disk: it synced every file changed up to `synced`,
/// so a transaction that ended there and a plain change logged there need no redo. Only those
/// before the first commit that must still be redone are left out: a commit redone later than
/// that one may write what it wrote, and the redo keeps the log's order.
void drop_synced(RedoPlan& plan, const LogPosition& synced) {
  if (synced.log == 0) return;
  const auto on_disk = [&](const ScannedRecord* record) {
    return record && lg_at_or_before({record->log, record->position}, synced);
  };
  const ScannedRecord* first_redone = nullptr;
  for (std::size_t i = 0; i < plan.transactions.size(); ++i)
    if (!on_disk(plan.closes[i]) && (!first_redone || plan.commit_points[i] < first_redone))
      first_redone = plan.commit_points[i];
  const auto before_redone = [&](const ScannedRecord* record) {
    return !first_redone || record < first_redone;
  };
  RedoPlan kept;
  kept.structural = std::move(plan.structural);
  for (std::size_t i = 0; i < plan.transactions.size(); ++i) {
    if (on_disk(plan.closes[i]) && before_redone(plan.commit_points[i])) continue;
    kept.transactions.push_back(std::move(plan.transactions[i]));
    kept.commit_points.push_back(plan.commit_points[i]);
    kept.closes.push_back(plan.closes[i]);
  }
  for (const ScannedRecord* change : plan.plain)
    if (!on_disk(change) || !before_redone(change)) kept.plain.push_back(change);
  plan = std::move(kept);
}

}  // namespace

RecoveryReport roll_forward(const std::string& home, const std::string& log_dir) {
  RecoveryReport report;
  const RollingForward marked;
  const LogScan scan = undecided(scan_logs(log_dir), lg_decided_position(log_dir));
  report.log_damaged = scan.damaged;
  report.damaged_log = scan.damaged_log;
  report.damaged_at = scan.damaged_at;
  RedoPlan plan = plan_redo(scan);
  drop_synced(plan, lg_synced_position(log_dir));
  RollForward run(home, report);
  run.repair_structures(plan);
  run.redo_changes(plan);
  run.rebuild_indexes();
  run.count_registered();
  run.sync_touched();
  run.checkpoint(log_dir, scan);
  return report;
}

}  // namespace kestrune
