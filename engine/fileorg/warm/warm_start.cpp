// Warm start: the per-process table of the last unfinished change of each file, and the stamp.

#include "fileorg/warm/warm_start.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/suspend.h"
#include "fileorg/dynamic/resize_common.h"
#include "fileorg/warm/warm_repair.h"
#include "os/file.h"

namespace kestrune {
namespace {

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

/// The latest scanned position of each file later than its stamp.
std::map<FileIdentity, LogPosition>& entries() {
  static std::map<FileIdentity, LogPosition> table;
  return table;
}

bool identity_of(FDESC& file, FileIdentity& out) {
  os::FileInfo info;
  if (!os::file_info(file.handle.fd(), info).ok()) return false;
  out = {info.device, info.inode};
  return true;
}

bool handles_open(FDESC& file) {
  for (FileHandle* handle : {&file.handle, file.over_handle.get()}) {
    const int error = handle ? handle->check() : 0;
    if (error == 0) continue;
    warning(msg::file_reopen_failed, handle->path(), reopen_failure(error));
    return false;
  }
  return true;
}

int code_of(std::span<const std::byte> record) {
  std::int32_t code = 0;
  if (record.size() >= 4) std::memcpy(&code, record.data(), 4);
  return code;
}

// Commits the file to disk, its overflow part first; a file that cannot be committed leaves the
// change's state on disk unknown, and the command cannot go on.
void commit_parts(FDESC& file) {
  const bool synced = (!file.over_handle || os::sync_file(file.over_handle->fd()).ok()) &&
                      os::sync_file(file.handle.fd()).ok();
  if (!synced) fatal(msg::stamp_not_committed, file.path());
}

}  // namespace

bool later_in_log(const LogPosition& a, const LogPosition& b) {
  const auto log_a = static_cast<std::uint32_t>(a.log), log_b = static_cast<std::uint32_t>(b.log);
  if (log_a != log_b) return log_a > log_b;
  return static_cast<std::int32_t>(a.position) > static_cast<std::int32_t>(b.position);
}

LogPosition filehdr_read_stamp(FDESC& file) {
  std::array<std::byte, 8> stamp{};
  LogPosition at;
  if (!read_header_bytes(file, file.handle, header_field::recovery_stamp, stamp)) return at;
  std::uint32_t log = 0;
  std::memcpy(&log, stamp.data(), 4);
  std::memcpy(&at.position, stamp.data() + 4, 4);
  at.log = static_cast<std::int32_t>(log);
  return at;
}

bool filehdr_write_stamp(FDESC& file) {
  wait_while_updates_suspended();
  commit_parts(file);
  std::array<std::byte, 8> stamp{};
  const auto log = static_cast<std::uint32_t>(lg_last_position.log);
  std::memcpy(stamp.data(), &log, 4);
  std::memcpy(stamp.data() + 4, &lg_last_position.position, 4);
  if (!write_header_bytes(file, file.handle, header_field::recovery_stamp, stamp)) return false;
  if (!os::sync_file(file.handle.fd()).ok()) fatal(msg::stamp_not_committed, file.path());
  return true;
}

void TXwarm_reset() { entries().clear(); }

int TXwarm(FDESC& file, STR id, std::span<const std::byte> record, const LogPosition& at) {
  if (!handles_open(file)) return warm_result::reopen_failed;
  if (DBtest != 0) std::printf("TXwarm() invoked for DBtest = %d\n", DBtest);
  FileIdentity identity;
  if (!identity_of(file, identity)) return warm_result::reopen_failed;
  if (record.empty()) {
    if (later_in_log(at, filehdr_read_stamp(file))) entries()[identity] = at;
    return 0;
  }
  const auto entry = entries().find(identity);
  if (entry == entries().end() || entry->second.log != at.log || entry->second.position != at.position)
    return 0;
  const int code = code_of(record);
  // A change that cannot be repaired keeps the file's old stamp, so that the next warm start
  // finds it again.
  if (code >= 8 && code <= 18) {
    const int repaired = warm_repair(file, id, record);
    if (repaired == -2) return warm_result::unrepaired;
    if (repaired != 0) return warm_result::repair_failed;
  }
  lg_last_position = at;
  if (!filehdr_write_stamp(file)) return warm_result::reopen_failed;
  entries().erase(entry);
  return 0;
}

}  // namespace kestrune
