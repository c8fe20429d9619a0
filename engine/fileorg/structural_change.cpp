#include "fileorg/structural_change.h"

#include "fileorg/structure_log.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

int DBtest = 0;
bool t25_crash_stop = false;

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

bool StructuralChange::wants_record() const { return DBtest != 0 || structure_log().covers(file_); }

bool StructuralChange::begin(const WarmRecord& record, STR key) {
  recorded_ = true;
  if (!structure_log().covers(file_)) return true;
  (void)key;
  return structure_log().log(file_, record.bytes()) == 0;
}

bool StructuralChange::crash_point(int n) {
  if (DBtest == 0 || DBtest != n) return false;
  // The repair of the interrupted change runs at warm start, from the log.
  DBtest = 0;
  t25_crash_stop = true;
  return true;
}

void StructuralChange::finish() {
  if (recorded_) structure_log().stamp(file_);
}

}  // namespace kestrune
