#include "file/latch.h"

#include "platform/process_segment.h"

namespace kestrune {

// `watchlock` is the lock manager's (lock/latch.h).
bool T30zero_is_locked = false;

namespace {
FileLatches* installed = nullptr;
}  // namespace

void set_file_latches(FileLatches* latches) { installed = latches; }

std::int32_t own_lock_signature() { return NET_signature; }

int DBrsemp(FDESC& file, std::int64_t group, STR key, int request, bool wait) {
  return installed ? installed->rsemp(file, group, key, request, wait) : 0;
}

int DBrsemv(FDESC& file, std::int64_t group, STR key, int request) {
  return installed ? installed->rsemv(file, group, key, request) : 0;
}

int DBwsemp(FDESC& file, std::int64_t group, STR key, bool wait) {
  watchlock = 0;
  return installed ? installed->wsemp(file, group, key, wait, watchlock) : 0;
}

int DBwsemv(FDESC& file, std::int64_t group) { return installed ? installed->wsemv(file, group) : 0; }

int DBwsemu(FDESC& file, std::int64_t group, STR key) {
  return installed ? installed->wsemu(file, group, key) : 0;
}

HeaderLatch::HeaderLatch(FDESC& file, STR key) : file_(file) {
  if (T30zero_is_locked) {
    held_ = true;
    return;
  }
  // Another process's update lock on the key means the latch was not taken.
  taken_ = DBwsemp(file, 0, key, false) == 0 && (watchlock == 0 || watchlock == own_lock_signature());
  held_ = taken_;
}

HeaderLatch::~HeaderLatch() {
  if (taken_) DBwsemv(file_, 0);
}

}  // namespace kestrune
