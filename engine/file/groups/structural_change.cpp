#include "file/groups/structural_change.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"

namespace kestrune {

int DBtest = 0;
bool t25_crash_stop = false;

namespace {

/// No file is logged yet: nothing is recorded and no stamp is written.
class UnloggedChanges final : public StructuralLog {
 public:
  bool covers(const FDESC&) override { return false; }
  LogOutcome log(FDESC&, const WarmRecord&, STR) override { return LogOutcome::written; }
  bool stamp(FDESC&) override { return true; }
};

UnloggedChanges unlogged;
StructuralLog* plugged = nullptr;
CrashStopRepair crash_stop_repair = nullptr;

/// The changes in progress in this process, outermost first.
std::vector<StructuralChange*>& open_changes() {
  static std::vector<StructuralChange*> changes;
  return changes;
}
/// Set when a change in progress stopped at a crash point: none of them is stamped.
bool stopped = false;

}  // namespace

void WarmRecord::set32(std::size_t at, std::int32_t value) { std::memcpy(bytes_.data() + at, &value, 4); }

void WarmRecord::set64(std::size_t at, std::int64_t value) { std::memcpy(bytes_.data() + at, &value, 8); }

void WarmRecord::put(std::size_t at, std::span<const std::byte> image) {
  std::copy(image.begin(), image.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

int WarmRecord::code() const {
  std::int32_t v;
  std::memcpy(&v, bytes_.data(), 4);
  return v;
}

void set_structural_log(StructuralLog* log) { plugged = log; }

StructuralLog& structural_log() { return plugged ? *plugged : unlogged; }

void set_crash_stop_repair(CrashStopRepair repair) { crash_stop_repair = repair; }

StructuralChange::StructuralChange(FDESC& file) : file_(file) { open_changes().push_back(this); }

StructuralChange::~StructuralChange() {
  // A fatal error unwinds through a change whose writes may be half done: its record stays
  // later than the stamp for the warm start.
  // A destructor cannot raise the failure of the stamp: it is told. A fatal error raised on the
  // way (the file found refused because a writer died in it, a commit that fails) cannot unwind
  // from here either: the change stays later than the stamp, for the warm start of the next
  // start, as a change left by a fatal error does, and the caller goes on with its own failure.
  if (!ended_ && std::uncaught_exceptions() == 0) {
    try {
      if (!end()) warning(msg::stamp_not_committed, file_.path());
    } catch (const FatalUnwind&) {
      ended_ = true;
    }
  }
  std::vector<StructuralChange*>& changes = open_changes();
  changes.erase(std::remove(changes.begin(), changes.end(), this), changes.end());
  if (changes.empty()) stopped = false;
}

StructuralChange* StructuralChange::outer() const {
  for (StructuralChange* change : open_changes()) {
    if (change == this) return nullptr;
    if (&change->file_ == &file_) return change;
  }
  return nullptr;
}

bool StructuralChange::end() {
  ended_ = true;
  if (!recorded_ || stopped) return true;
  if (StructuralChange* around = outer()) {
    around->recorded_ = true;
    return true;
  }
  return structural_log().stamp(file_);
}

bool StructuralChange::wants_record() const { return DBtest != 0 || structural_log().covers(file_); }

bool StructuralChange::begin(const WarmRecord& record, STR key) {
  const bool logged = structural_log().covers(file_);
  const LogOutcome outcome = logged ? structural_log().log(file_, record, key) : LogOutcome::written;
  // A record the log refused is not in the log: there is nothing to stamp. One that may be there
  // though the change is refused is stamped over when the change ends: were it left later than
  // the stamp, the next start would roll the file back to it, over the changes that others made
  // after this one wrote nothing (the free chain's head put back on blocks taken since).
  recorded_ = outcome != LogOutcome::refused;
  if (!logged && DBtest != 0) {
    unlogged_.assign(record.bytes().begin(), record.bytes().end());
    unlogged_key_.assign(key.data(), key.size());
  }
  return outcome == LogOutcome::written;
}

bool StructuralChange::crash_point(int n) {
  if (DBtest == 0 || DBtest != n) return false;
  // The repair of a logged change runs at warm start, from the log. An unlogged one is handed
  // to the repair call here, which acts only on a change that this process's own warm-start
  // scan found later than the file's stamp.
  if (!unlogged_.empty() && crash_stop_repair) crash_stop_repair(file_, unlogged_key_, unlogged_);
  DBtest = 0;
  t25_crash_stop = true;
  stopped = true;
  return true;
}

void StructuralChange::finish() {
  if (!end()) fatal(msg::stamp_not_committed, file_.path());
}

}  // namespace kestrune
