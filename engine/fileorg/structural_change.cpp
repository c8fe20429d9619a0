#include "fileorg/structural_change.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

int DBtest = 0;
bool t25_crash_stop = false;

namespace {

/// No file is logged yet: nothing is recorded and no stamp is written.
class UnloggedChanges final : public StructuralLog {
 public:
  bool covers(const FDESC&) override { return false; }
  bool log(FDESC&, const WarmRecord&, STR) override { return true; }
  void stamp(FDESC&) override {}
};

UnloggedChanges unlogged;
StructuralLog* plugged = nullptr;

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

bool StructuralChange::wants_record() const { return DBtest != 0 || structural_log().covers(file_); }

bool StructuralChange::begin(const WarmRecord& record, STR key) {
  recorded_ = true;
  if (!structural_log().covers(file_)) return true;
  return structural_log().log(file_, record, key);
}

bool StructuralChange::crash_point(int n) {
  if (DBtest == 0 || DBtest != n) return false;
  // The repair of the interrupted change runs at warm start, from the log.
  DBtest = 0;
  t25_crash_stop = true;
  return true;
}

void StructuralChange::finish() {
  if (recorded_) structural_log().stamp(file_);
}

}  // namespace kestrune
