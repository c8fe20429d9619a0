// Whether a key has a record, without assembling the record.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/groups/walk.h"
#include "file/open/records.h"
#include "file/remote/layer_files.h"
#include "record/scan.h"

namespace kestrune {
namespace {

/// Walks the key's group under its READ latch. Nothing when the walk cannot answer alone: the
/// group was moved by a resize.
std::optional<int> probe_group(FDESC& file, STR key) {
  for (;;) {
    CriticalSection critical;
    const std::int64_t group = group_of(file, key);
    if (group_request(file, group, key, latch_request::read, false) != lock_status::granted)
      fatal(msg::header_latch_failed, file.path());
    // A split in another process can move the key between hashing and latching.
    if (file.type == DBTYPE::DYNAMIC && group_of(file, key) != group) {
      (void)DBrsemv(file, group, {}, latch_request::read);
      continue;
    }
    GroupWalk walk(file, true);  // under the group's latch
    const WalkResult found = walk.find(group, key, 0);
    (void)DBrsemv(file, group, {}, latch_request::read);
    critical.leave();
    switch (found) {
      case WalkResult::found: return read_status::found;
      case WalkResult::absent: return read_status::not_found;
      case WalkResult::failed: return read_status::unreadable;
      case WalkResult::moved: return std::nullopt;
    }
    return read_status::unreadable;
  }
}

bool holds_terminator(STR key) { return key.find('\xFF') != STR::npos; }

}  // namespace

void DBprobe(FDESC& file, STR key, int& status) {
  if (file.remote) return netDBprobe(file, key, status);
  db_op_code = op_code::probe;
  status = read_status::not_found;
  if (DBread_check(file, key, CheckMode::read) != ReadCheck::ok) {
    db_op_code = op_code::none;
    return;
  }
  count_file_activity(file, file_counter::reads);
  // A transaction sees its own writes and deletes before the file.
  if (PendingChanges* changes = pending_changes(file)) {
    std::string own;
    if (const std::optional<bool> exists = changes->read(file, key, own)) {
      status = *exists ? read_status::found : read_status::not_found;
      db_op_code = op_code::none;
      return;
    }
  }
  // Files whose ids are mapped into their character set, groups a resize moved, and the other
  // organisations answer through their reader.
  std::optional<int> answer;
  if (is_grouped_type(file.type) && !file.key_map) {
    if (holds_terminator(key)) {
      db_op_code = op_code::none;
      return;
    }
    answer = probe_group(file, key);
  }
  if (!answer) (void)DBread_key(file, key, answer.emplace());
  status = *answer;
  db_op_code = op_code::none;
}

}  // namespace kestrune
