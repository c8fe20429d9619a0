#include "file/file_latches.h"

#include <array>
#include <atomic>
#include <exception>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "lock/latch.h"
#include "lock/tables.h"
#include "log/control.h"
#include "os/file.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

// `watchlock` is the lock manager's (lock/latch.h).
bool T30zero_is_locked = false;

namespace {

// What the lock manager knows of a file: its identity and type, refreshed before each call since
// a descriptor is filled (and may be moved) after it was made.
LockFile& lock_of(FDESC& file) {
  LockFile& lock = file.lock;
  lock.device = file.device;
  lock.inode = file.inode;
  lock.type = file.type;
  lock.path = file.path();
  lock.record_hash = static_cast<std::uint64_t>(file.last_hash);
  return lock;
}

class LockManagerLatches final : public FileLatches {
 public:
  LOCKSTATUS rsemp(FDESC& file, std::int64_t group, STR key, int request, bool wait) override {
    const std::optional<LOCKREQ> asked = LOCKREQ::of(static_cast<std::uint32_t>(request));
    if (!asked) return lock_status::invalid;
    return DBrsemp(lock_of(file), static_cast<std::uint64_t>(group), key, *asked, LockOptions{.wait = wait});
  }
  LOCKSTATUS rsemv(FDESC& file, std::int64_t group, STR key, int request) override {
    const std::optional<LOCKREQ> asked = LOCKREQ::of(static_cast<std::uint32_t>(request));
    if (!asked) return lock_status::invalid;
    return DBrsemv(lock_of(file), static_cast<std::uint64_t>(group), key, *asked);
  }
  LOCKSTATUS wsemp(FDESC& file, std::int64_t group, STR key, bool wait, std::int32_t& holder) override {
    const LOCKSTATUS status = DBwsemp(lock_of(file), static_cast<std::uint64_t>(group), key, wait);
    holder = kestrune::watchlock;
    return status;
  }
  void wsemv(FDESC& file, std::int64_t group) override {
    DBwsemv(lock_of(file), static_cast<std::uint64_t>(group));
  }
  LOCKSTATUS wsemu(FDESC& file, std::int64_t group, STR key) override {
    return DBwsemu(lock_of(file), static_cast<std::uint64_t>(group), WriteUnlock::clear, key);
  }
};

FileLatches* installed = nullptr;
LockManagerLatches lock_manager;

// The latches in force: those a test put in place, else the installation's lock manager, else
// none (no installation joined).
FileLatches* latches() {
  if (installed) return installed;
  return LockTables::available() ? &lock_manager : nullptr;
}

// A logged file that a process died changing stays as it left it until the next start has
// rolled the log forward into it: a latch on it, which the dead process's may just have been,
// is given back at once and the command ends.
bool refused(const FDESC& file) {
  return file.log_id != 0 && lg_refusal(file.device, file.inode) == FileRefusal::dead_writer;
}

int quiet_refusals = 0;

// The refusal ends the command, unless the latch is taken while an exception already unwinds
// or while a close gives back what it holds (a release or a close on the way out): the latch is
// then only not had.
LOCKSTATUS refuse(const FDESC& file) {
  if (std::uncaught_exceptions() == 0 && quiet_refusals == 0) fatal(msg::recovery_dead_writer, file.path());
  return lock_status::refused;
}

}  // namespace

void set_file_latches(FileLatches* latches) { installed = latches; }

namespace {

// This process's own changes, counted by a slot of each file's identity, and the rollbacks.
constexpr std::size_t own_change_slots = 64;
std::array<std::uint64_t, own_change_slots> own_changes{};
std::uint64_t changes_given_up = 0;

std::size_t own_slot(const FDESC& file) {
  return static_cast<std::size_t>((file.inode * 0x9E3779B97F4A7C15ull ^ file.device) >> 58) %
         own_change_slots;
}

std::atomic<std::uint64_t>* shared_count(const FDESC& file) {
  if (file.inode == 0 || !LockTables::available()) return nullptr;
  return LockTables::get().file_changes(file.device, file.inode);
}

}  // namespace

std::optional<std::uint64_t> file_blocks_change_count(const FDESC& file) {
  const bool counted = file.type == DBTYPE::DYNAMIC || file.type == DBTYPE::BTREE ||
                       (file.type >= DBTYPE::first_hashed && file.type <= DBTYPE::last_hashed);
  if (!counted || file.remote || installed) return std::nullopt;
  const std::atomic<std::uint64_t>* shared = shared_count(file);
  if (!shared) return std::nullopt;
  return shared->load() + changes_given_up;
}

std::optional<std::uint64_t> file_change_count(const FDESC& file) {
  const std::optional<std::uint64_t> blocks = file_blocks_change_count(file);
  if (!blocks) return std::nullopt;
  return *blocks + own_changes[own_slot(file)];
}

void note_file_written(const FDESC& file) {
  if (std::atomic<std::uint64_t>* shared = shared_count(file)) ++*shared;
}

void note_file_made(const std::string& path) {
  os::FileInfo info;
  if (!LockTables::available() || !os::path_info(path, info).ok()) return;
  if (std::atomic<std::uint64_t>* shared = LockTables::get().file_changes(info.device, info.inode)) ++*shared;
}

void note_own_change(const FDESC& file) { ++own_changes[own_slot(file)]; }

void note_changes_given_up() { ++changes_given_up; }

QuietRefusals::QuietRefusals() { ++quiet_refusals; }
QuietRefusals::~QuietRefusals() { --quiet_refusals; }

std::int32_t own_lock_signature() { return NET_signature; }

LOCKSTATUS record_lock_answer = lock_status::granted;

LOCKSTATUS group_request(FDESC& file, std::int64_t group, STR key, int request, bool wait) {
  FileLatches* in_force = latches();
  const LOCKSTATUS answer =
      in_force ? in_force->rsemp(file, group, key, request, wait) : lock_status::granted;
  if (request & 0x3000) record_lock_answer = answer;
  if (answer == lock_status::granted && in_force && refused(file)) {
    (void)in_force->rsemv(file, group, key, request);
    return refuse(file);
  }
  return answer;
}

LOCKSTATUS DBrsemv(FDESC& file, std::int64_t group, STR key, int request) {
  FileLatches* in_force = latches();
  return in_force ? in_force->rsemv(file, group, key, request) : lock_status::granted;
}

LOCKSTATUS DBwsemp(FDESC& file, std::int64_t group, STR key, bool wait) {
  watchlock = 0;
  FileLatches* in_force = latches();
  const LOCKSTATUS answer =
      in_force ? in_force->wsemp(file, group, key, wait, watchlock) : lock_status::granted;
  if (answer == lock_status::granted && in_force && refused(file)) {
    in_force->wsemv(file, group);
    return refuse(file);
  }
  return answer;
}

void DBwsemv(FDESC& file, std::int64_t group) {
  if (FileLatches* in_force = latches()) in_force->wsemv(file, group);
}

LOCKSTATUS DBwsemu(FDESC& file, std::int64_t group, STR key) {
  FileLatches* in_force = latches();
  return in_force ? in_force->wsemu(file, group, key) : lock_status::granted;
}

HeaderLatch::HeaderLatch(FDESC& file, STR key) : file_(file) {
  if (T30zero_is_locked) {
    held_ = true;
    return;
  }
  // Another process's update lock on the key means the latch was not taken. The header latch
  // guards bookkeeping that a close does too, often from a destructor: on a file that nobody may
  // use it is not had, rather than refused with an exception that a destructor cannot let out.
  watchlock = 0;
  FileLatches* in_force = latches();
  const LOCKSTATUS answer = in_force ? in_force->wsemp(file, 0, key, false, watchlock) : lock_status::granted;
  if (answer == lock_status::granted && in_force && refused(file)) {
    in_force->wsemv(file, 0);
    return;
  }
  taken_ = answer == lock_status::granted && (watchlock == 0 || watchlock == own_lock_signature());
  held_ = taken_;
}

HeaderLatch::~HeaderLatch() {
  if (taken_) DBwsemv(file_, 0);
}

}  // namespace kestrune
