// Checkpoints: what the roll-forward no longer needs, synced and left behind.

#include "recovery/checkpoint.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "base/fatal.h"
#include "base/msg.h"
#include "base/str.h"
#include "file/descriptor.h"
#include "file/open.h"
#include "file/records.h"
#include "fileorg/warm_start.h"
#include "log/control.h"
#include "log/put.h"
#include "log/roll_forward.h"
#include "os/file.h"

namespace kestrune {
namespace {

std::string field_of(const std::string& record, int n) {
  std::size_t from = 0;
  for (int i = 1; i < n; ++i) {
    from = record.find(mark::field, from);
    if (from == std::string::npos) return {};
    ++from;
  }
  const std::size_t to = record.find(mark::field, from);
  std::string value = record.substr(from, to == std::string::npos ? std::string::npos : to - from);
  if (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

/// The data files of logging numbers, opened through the register when first asked for.
class RegisteredFiles {
 public:
  explicit RegisteredFiles(const std::string& home) {
    int status = 0;
    register_open_ = DBopen(register_, home + "/ZE.TRANS", status, 0) == 1;
  }
  ~RegisteredFiles() {
    for (auto& [number, file] : files_)
      if (file) DBclose(*file);
    if (register_open_) DBclose(register_);
  }
  RegisteredFiles(const RegisteredFiles&) = delete;
  RegisteredFiles& operator=(const RegisteredFiles&) = delete;

  bool register_open() const { return register_open_; }

  /// The open file of `number`; null when the register does not name it or it no longer exists
  /// (`gone` true: nothing of it is left to sync), or when it cannot be opened (`gone` false).
  FDESC* get(std::int32_t number, bool& gone) {
    gone = false;
    if (const auto found = files_.find(number); found != files_.end()) {
      gone = !found->second;
      return found->second.get();
    }
    std::unique_ptr<FDESC>& slot = files_[number];
    int status = 0;
    const std::string entry = DBread(register_, std::to_string(number), status);
    const std::string path = status == 0 ? field_of(entry, 4) : std::string();
    os::FileInfo info;
    if (path.empty() || !os::path_info(path, info).ok()) {
      gone = true;
      return nullptr;
    }
    auto file = std::make_unique<FDESC>();
    if (DBopen(*file, path, status, 0) != 1) {
      files_.erase(number);
      return nullptr;
    }
    paths_[number] = path;
    slot = std::move(file);
    return slot.get();
  }
  const std::string& path_of(std::int32_t number) { return paths_[number]; }

 private:
  FDESC register_;
  bool register_open_ = false;
  std::map<std::int32_t, std::unique_ptr<FDESC>> files_;
  std::map<std::int32_t, std::string> paths_;
};

bool sync_data_file(FDESC& file) {
  return (!file.over_handle || os::sync_file(file.over_handle->fd()).ok()) &&
         os::sync_file(file.handle.fd()).ok();
}

}  // namespace

CheckpointResult take_checkpoint(const std::string& home, const std::string& log_dir,
                                 std::int32_t active_log) {
  CheckpointResult result;
  result.before = result.after = lg_checkpoint_log(log_dir);
  const LGCTL* control = log_control();
  if (active_log <= result.before || (control && control->unrepaired_count.load() > 0)) return result;
  const LogScan scan = scan_logs(log_dir);
  if (scan.damaged) return result;

  std::int32_t candidate = active_log;
  if (const std::int32_t open = first_open_transaction_log(scan); open != 0)
    candidate = std::min(candidate, open);
  RegisteredFiles files(home);
  // A structural change later than its file's stamp is unfinished, or died: the roll-forward must
  // still find it.
  for (const ScannedRecord& scanned : scan.records) {
    if (scanned.log >= candidate) break;
    if (scanned.record.kind != log_kind::structural) continue;
    bool gone = false;
    FDESC* file = files.get(scanned.record.log_number, gone);
    if (gone) continue;
    if (!file || later_in_log({scanned.log, scanned.position}, filehdr_read_stamp(*file)))
      candidate = std::min(candidate, scanned.log);
  }
  if (candidate <= result.before) return result;

  // Every file changed in the logs left behind goes to disk before the checkpoint says so.
  std::set<std::int32_t> synced;
  for (const ScannedRecord& scanned : scan.records) {
    if (scanned.log >= candidate) break;
    const std::int32_t number = scanned.record.log_number;
    if (number == 0 || !synced.insert(number).second) continue;
    if (!files.register_open()) {
      ++result.problems;
      warning(msg::checkpoint_no_register, home + "/ZE.TRANS");
      return result;
    }
    bool gone = false;
    FDESC* file = files.get(number, gone);
    if (gone) continue;
    if (!file || !sync_data_file(*file)) {
      ++result.problems;
      warning(msg::checkpoint_sync_failed, number);
      return result;
    }
  }
  if (!lg_write_checkpoint(log_dir, candidate)) {
    ++result.problems;
    warning(msg::checkpoint_unwritten, log_dir);
    return result;
  }
  result.after = candidate;
  return result;
}

bool checkpoint_after_roll_forward(const std::string& log_dir, std::int32_t last_log) {
  if (last_log <= lg_checkpoint_log(log_dir)) return true;
  return lg_write_checkpoint(log_dir, last_log);
}

}  // namespace kestrune
