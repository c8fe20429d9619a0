// File locks: DBfsemp, DBfsemv, and the check of a file's groups that a new or stronger file
// lock makes.

#include <chrono>

#include "lock/file_lock.h"
#include "lock/internal.h"
#include "lock/trace.h"

namespace kestrune {
namespace {

constexpr std::uint32_t mode_of(FLOCKMODE mode) { return static_cast<std::uint32_t>(mode); }

// How much a mode keeps others out, for telling a conversion up from one down.
int strength(FLOCKMODE mode) {
  switch (mode) {
    case FLOCKMODE::X: return 5;
    case FLOCKMODE::XU: return 4;
    case FLOCKMODE::XR: return 3;
    case FLOCKMODE::SIX: return 2;
    case FLOCKMODE::S: return 1;
    default: return 0;
  }
}

// The kinds of the group check.
enum class Check {
  new_shared = 1,     // a new S lock
  new_six = 2,        // a new SIX lock
  strengthen = 4,     // this process's S or SIX lock becomes X, XU or XR
  new_exclusive = 6,  // a new X, XU or XR lock
};

// A lock is filed by its last write (its file); an S lock rewritten in another mode names its
// process, then its mode, then its signature, so that a process killed between leaves an S lock
// whose list is gone or a lock of the dead, never a signature read as an owner list.
void write_lock(FLOCKENT& f, const LockFile& file, FLOCKMODE mode, const LockOwner& holder) {
  poke(f.device, file.device);
  poke(f.pid, holder.pid);
  poke(f.start, holder.start);
  publish(f.mode, mode_of(mode));
  publish(f.holder, holder.signature);
  publish(f.inode, file.inode);
}

void write_shared(FLOCKENT& f, const LockFile& file, std::uint32_t head, std::uint32_t owners) {
  poke(f.device, file.device);
  poke(f.holder, static_cast<std::int32_t>(head));
  poke(f.mode, mode_of(FLOCKMODE::S) | owners);
  poke(f.pid, 0);
  poke(f.start, std::uint64_t{0});
  poke(f.inode, file.inode);
}

class FileRequest {
 public:
  FileRequest(LockFile& file, FLOCKMODE mode, FLOCKMODE& found, LockOptions options)
      : file_(file),
        mode_(mode),
        found_(found),
        options_(options),
        tables_(LockTables::get()),
        b_(tables_.file_bucket_of(file.inode)),
        fs_(BucketKind::file, b_),
        owners_(tables_.file_owners(b_)),
        me_(own_lock_owner()),
        trace_(LockTrace::file_call(file, mode, false)) {}

  LOCKSTATUS run() {
    lock_waiter_state() = WaiterState{};
    watchlock = 0;
    found_ = FLOCKMODE::test;
    fs_.take();
    for (;;) {
      const std::optional<LOCKSTATUS> answer = attempt();
      if (answer) {
        fs_.release();
        clear_waiter();
        return *answer;
      }
    }
  }

 private:
  std::optional<int> find() const {
    for (int i = 0; i < tables_.file_locks(); ++i) {
      const FLOCKENT& f = tables_.file_lock(b_, i);
      if (f.free() || (f.inode == file_.inode && f.device == file_.device)) return i;
    }
    return std::nullopt;
  }

  // The file's entry again, after the semaphore was released: other entries may have moved it.
  std::optional<int> find_mine() const {
    const std::optional<int> i = find();
    if (i && tables_.file_lock(b_, *i).free()) return std::nullopt;
    return i;
  }

  std::optional<LOCKSTATUS> attempt() {
    const std::optional<int> index = find();
    if (!index) {
      WakeWord& wake = tables_.file_wake(b_);
      if (!room_waited_) {
        room_waited_ = true;
        room_check_ = std::chrono::steady_clock::now();
      }
      sleep_released(nullptr, fs_, wake, wake.changes.load(), latch_pass);
      // What dead processes hold takes room that nobody would give back.
      if (std::chrono::steady_clock::now() - room_check_ >= liveness_slice) {
        room_check_ = std::chrono::steady_clock::now();
        sweep_file_bucket(b_);
      }
      return std::nullopt;
    }
    FLOCKENT& f = tables_.file_lock(b_, *index);
    if (f.free())
      return mode_ == FLOCKMODE::test ? std::optional<LOCKSTATUS>(lock_status::granted) : new_lock(f);
    return existing(f);
  }

  std::optional<LOCKSTATUS> new_lock(FLOCKENT& f) {
    FLOCKMODE granted = mode_;
    LOCKSTATUS answer = lock_status::granted;
    switch (mode_) {
      case FLOCKMODE::CR: write_lock(f, file_, mode_, me_); break;
      case FLOCKMODE::S: {
        const int head = DBlist_add(owners_, 0, me_.signature, me_.pid, me_.start);
        if (head < 0) return lock_status::refused;
        write_shared(f, file_, static_cast<std::uint32_t>(head), 1);
        answer = group_check(Check::new_shared);
        if (answer == lock_status::excl_latch_held) {
          // This process latches a group of the file EXCL: the S lock is taken as SIX.
          if (const std::optional<int> mine = find_mine()) {
            FLOCKENT& again = tables_.file_lock(b_, *mine);
            DBlist_drop(owners_, static_cast<std::uint32_t>(peek(again.holder)));
            write_lock(again, file_, FLOCKMODE::SIX, me_);
          }
          granted = FLOCKMODE::SIX;
          answer = group_check(Check::new_six);
        }
        break;
      }
      case FLOCKMODE::SIX:
        write_lock(f, file_, mode_, me_);
        answer = group_check(Check::new_six);
        break;
      default:
        write_lock(f, file_, mode_, me_);
        answer = group_check(Check::new_exclusive);
        break;
    }
    if (answer != lock_status::granted) {
      undo_new();
      if (const auto holder = holder_signature(answer)) watchlock = *holder;
      return answer;
    }
    return grant(granted, false);
  }

  // A new entry whose group check failed goes again; the semaphore was released meanwhile, so it
  // is found afresh and removed with packing.
  void undo_new() {
    const std::optional<int> mine = find_mine();
    if (!mine) return;
    FLOCKENT& f = tables_.file_lock(b_, *mine);
    if (f.shared()) DBlist_drop(owners_, static_cast<std::uint32_t>(f.holder));
    remove_file_lock(b_, *mine);
    notify(tables_.file_wake(b_));
  }

  std::optional<LOCKSTATUS> existing(FLOCKENT& f) {
    const FLOCKMODE held = static_cast<FLOCKMODE>(f.mode_bits());
    found_ = held;
    const bool shared = f.shared();
    const auto head = static_cast<std::uint32_t>(f.holder);
    ListNode first{};
    if (shared) DBlist_first(owners_, head, first);
    const LockOwner holder =
        shared ? LockOwner{first.key, first.value, first.start} : LockOwner{f.holder, f.pid, f.start};
    watchlock = holder.signature;
    if (mode_ == FLOCKMODE::test) {
      const bool mine =
          shared ? DBlist_find(owners_, head, me_.signature) == 1 : holder.signature == me_.signature;
      if (mine) found_ = FLOCKMODE::test;
      return lock_status::granted;
    }
    if (shared) return over_shared(f, head, holder);
    const bool mine = holder.signature == me_.signature;
    // Refused whoever holds it.
    if ((mode_ == FLOCKMODE::XU || mode_ == FLOCKMODE::XR) && held == FLOCKMODE::CR)
      return lock_status::refused;
    if (mode_ == FLOCKMODE::XU && held == FLOCKMODE::XR) return lock_status::refused;
    if (!mine) return wait_behind(holder);
    if (mode_ == held) return grant(mode_, true);
    if (mode_ == FLOCKMODE::CR || held == FLOCKMODE::CR) return lock_status::refused;
    const bool weaker = mode_ == FLOCKMODE::SIX || mode_ == FLOCKMODE::S;
    if (held == FLOCKMODE::X && weaker && !options_.internal) return grant(mode_, true);
    if (held == FLOCKMODE::SIX) {
      if (mode_ == FLOCKMODE::S) {
        if (!options_.internal) return grant(mode_, true);
        return convert(f, FLOCKMODE::S);
      }
      return convert_checked(FLOCKMODE::SIX);
    }
    return convert(f, mode_);
  }

  // A request over an S lock.
  std::optional<LOCKSTATUS> over_shared(FLOCKENT& f, std::uint32_t head, const LockOwner& first) {
    const bool first_mine = first.signature == me_.signature;
    const bool sole = first_mine && f.owners() == 1;
    if (mode_ == FLOCKMODE::S) {
      if (DBlist_find(owners_, head, me_.signature) == 1) return grant(mode_, true);
      if (f.owners() >= file_lock_owners_mask || DBlist_space(owners_, 1) != 1) return lock_status::refused;
      if (DBlist_add(owners_, head, me_.signature, me_.pid, me_.start) < 0) return lock_status::refused;
      poke(f.mode, f.mode + 1);
      return grant(mode_, false);
    }
    if (mode_ == FLOCKMODE::CR)
      return first_mine ? std::optional<LOCKSTATUS>(lock_status::refused) : wait_behind(first);
    if (!first_mine) return wait_behind(first);
    if (!sole) {
      ListNode next{};
      DBlist_next(owners_, head, me_.signature, next);
      return wait_behind(LockOwner{next.key, next.value, next.start});
    }
    if (mode_ == FLOCKMODE::SIX) return convert(f, FLOCKMODE::SIX);
    return convert_checked(FLOCKMODE::S);
  }

  // Rewrites this process's lock in the new mode.
  std::optional<LOCKSTATUS> convert(FLOCKENT& f, FLOCKMODE to) {
    trace_.mark(1, strength(to) > strength(static_cast<FLOCKMODE>(f.mode_bits())) ? 'P' : 'D');
    rewrite(f, to);
    return grant(to, false);
  }

  void rewrite(FLOCKENT& f, FLOCKMODE to) {
    if (f.shared()) DBlist_drop(owners_, static_cast<std::uint32_t>(f.holder));
    if (to == FLOCKMODE::S) {
      const int head = DBlist_add(owners_, 0, me_.signature, me_.pid, me_.start);
      write_shared(f, file_, static_cast<std::uint32_t>(head > 0 ? head : 0), 1);
    } else {
      write_lock(f, file_, to, me_);
    }
  }

  // Strengthens this process's S or SIX lock after the group check; a failed check puts the old
  // mode back.
  std::optional<LOCKSTATUS> convert_checked(FLOCKMODE old) {
    if (const std::optional<int> mine = find_mine()) rewrite(tables_.file_lock(b_, *mine), mode_);
    const LOCKSTATUS answer = group_check(Check::strengthen);
    if (answer != lock_status::granted) {
      if (const std::optional<int> mine = find_mine()) rewrite(tables_.file_lock(b_, *mine), old);
      notify(tables_.file_wake(b_));
      if (const auto holder = holder_signature(answer)) watchlock = *holder;
      return answer;
    }
    return grant(mode_, false);
  }

  std::optional<LOCKSTATUS> wait_behind(const LockOwner& holder) {
    const Conflict conflict{holder, BucketKind::file, b_};
    const std::uint32_t seen = tables_.file_wake(b_).changes.load();
    victim_check(fs_);
    note_conflict(fs_, conflict, 0, file_, 0);
    const int status = backoff_.pass(nullptr, fs_, conflict, seen, options_.wait);
    if (status == 0) return std::nullopt;
    watchlock = status;
    return holder_status(status);
  }

  std::optional<LOCKSTATUS> grant(FLOCKMODE granted, bool own_lock_as_it_stood) {
    if (PendingLatches* pending = active_transaction(); pending) {
      (void)pending;
      if (!options_.internal && !own_lock_as_it_stood)
        lock_transaction()->file_locked(file_, granted, found_);
    } else {
      file_.file_lock_state = granted == FLOCKMODE::X ? 2 : 1;
    }
    record_lock_history({lock_call::fsemp, file_step_code, file_.managed_file_id, 0, mode_of(granted)});
    trace_.mark(0, 'S');
    if (granted != mode_) trace_.mode_letters(granted);
    return lock_status::granted;
  }

  // `DBfsemp_wait`: waits for what other processes hold on the file's groups, bucket by bucket,
  // the file semaphore held and each group semaphore taken after it.
  LOCKSTATUS group_check(Check kind) {
    for (int g = 0; g < tables_.group_buckets(); ++g) {
      Hold gs(BucketKind::group, g);
      gs.take();
      int latch_tries = 0;
      for (;;) {
        // Read before the counts: READ latches are given back without the semaphore.
        const std::uint32_t seen = tables_.group_wake(g).changes.load();
        const std::optional<Blocker> blocker = blocker_in(g, kind);
        if (!blocker) break;
        if (blocker->excl_mine) return lock_status::excl_latch_held;
        const int status =
            backoff_.pass(&fs_, gs, Conflict{blocker->holder, BucketKind::group, g}, seen, options_.wait);
        if (status == 0) continue;
        if (blocker->record_lock || options_.wait) return holder_status(status);
        if (++latch_tries >= 5) return holder_status(status);
        WakeWord& wake = tables_.group_wake(g);
        sleep_released(&fs_, gs, wake, wake.changes.load(), latch_pass);
      }
    }
    return lock_status::granted;
  }

  struct Blocker {
    LockOwner holder;
    bool record_lock = false;
    bool excl_mine = false;  // this process latches a group of the file EXCL (new S locks only)
  };

  // What in group bucket `g` keeps the file lock from being granted. This process never waits
  // for its own record locks or latches.
  std::optional<Blocker> blocker_in(int g, Check kind) {
    DBLIST& owners = tables_.group_owners(g);
    bool records_checked = false;
    for (int i = 0; i < tables_.group_entries(); ++i) {
      GLOCKENT& e = tables_.entry(g, i);
      if (e.free()) break;
      if (e.inode != file_.inode || e.device != file_.device) continue;
      if (e.record_locks > 0 && !records_checked) {
        records_checked = true;
        if (std::optional<Blocker> b = record_blocker(g, owners, kind)) return b;
      }
      if (kind == Check::strengthen) continue;
      const LatchHolder* mine = latch_holder_of(g, i, me_, false);
      const int my_excl = mine ? mine->excl : 0, my_write = mine ? mine->write : 0;
      const int my_shared = mine ? mine->shared : 0, my_read = mine ? peek(mine->read) : 0;
      if (my_excl > 0 && kind == Check::new_shared) return Blocker{{}, false, true};
      if (e.excl > my_excl) return Blocker{other_latch_holder(g, i, Latch::excl, e.holder)};
      if (e.write && !my_write) return Blocker{other_latch_holder(g, i, Latch::write, e.holder)};
      if (kind == Check::new_exclusive && e.shared > my_shared)
        return Blocker{other_latch_holder(g, i, Latch::shared, e.holder)};
      if (kind == Check::new_exclusive && tables_.read_latches(g, e) > my_read)
        return Blocker{other_latch_holder(g, i, Latch::read, e.holder)};
    }
    return std::nullopt;
  }

  std::optional<Blocker> record_blocker(int g, DBLIST& owners, Check kind) {
    const int used = used_records(g);
    for (int slot = 0; slot < used; ++slot) {
      const RLOCKENT& r = tables_.record(g, slot);
      if (r.continuation || r.inode != file_.inode || r.device != file_.device) continue;
      if (r.update()) {
        if (kind != Check::strengthen && r.holder != me_.signature)
          return Blocker{LockOwner{r.holder, r.pid, r.start}, true};
        continue;
      }
      if (kind != Check::strengthen && kind != Check::new_exclusive) continue;
      ListNode first{};
      if (DBlist_first(owners, static_cast<std::uint32_t>(r.holder), first) != 1) continue;
      if (first.key != me_.signature) return Blocker{LockOwner{first.key, first.value, first.start}, true};
      ListNode next{};
      if (r.sharers() > 1 &&
          DBlist_next(owners, static_cast<std::uint32_t>(r.holder), me_.signature, next) == 1)
        return Blocker{LockOwner{next.key, next.value, next.start}, true};
    }
    return std::nullopt;
  }

  // Another process that holds `kind` on entry `i`, so that a wait behind it can tell whether
  // it still lives.
  LockOwner other_latch_holder(int g, int i, Latch kind, std::int32_t latest) {
    for (std::uint32_t h = tables_.entry(g, i).latch_holders; h != 0; h = tables_.holder(g, h).next) {
      LatchHolder& holder = tables_.holder(g, h);
      const int count = kind == Latch::read ? peek(holder.read) : latch_count(holder, kind);
      if ((holder.pid != me_.pid || holder.start != me_.start) && count > 0)
        return LockOwner{holder.signature, holder.pid, holder.start};
    }
    return LockOwner{latest, 0, 0};
  }

  LockFile& file_;
  FLOCKMODE mode_;
  FLOCKMODE& found_;
  LockOptions options_;
  LockTables& tables_;
  int b_;
  Hold fs_;
  DBLIST& owners_;
  LockOwner me_;
  LockTrace trace_;
  Backoff backoff_;
  bool room_waited_ = false;
  std::chrono::steady_clock::time_point room_check_{};
};

}  // namespace

LOCKSTATUS DBfsemp(LockFile& file, FLOCKMODE mode, FLOCKMODE& found, LockOptions options) {
  if (file.remote) {
    LockTrace::file_call(file, mode, false).mark(0, 'N');
    found = FLOCKMODE::test;
    RemoteLocks* remote = remote_locks();
    std::uint32_t out = 0;
    if (!remote || remote->semop(1, file, mode_of(mode), out, options.wait, 0, {}) != 0)
      return lock_status::refused;
    found = static_cast<FLOCKMODE>(out & file_lock_mode_bits);
    if (mode != FLOCKMODE::test && !active_transaction()) file.file_lock_state = mode == FLOCKMODE::X ? 2 : 1;
    return lock_status::granted;
  }
  return FileRequest(file, mode, found, options).run();
}

void DBfsemv(LockFile& file) {
  file.file_lock_state = 0;
  if (file.remote) {
    if (RemoteLocks* remote = remote_locks()) {
      std::uint32_t out = 0;
      remote->semop(2, file, 0, out, false, 0, {});
    }
    return;
  }
  LockTables& t = LockTables::get();
  const int b = t.file_bucket_of(file.inode);
  const LockOwner me = own_lock_owner();
  Hold fs(BucketKind::file, b);
  fs.take();
  // Every release is in the history, with the mode it found (0 for none), whatever it released.
  std::uint32_t found = 0;
  for (int i = 0; i < t.file_locks(); ++i) {
    FLOCKENT& f = t.file_lock(b, i);
    if (f.free()) {
      LockTrace::file_call(file, FLOCKMODE::test, true).mark(1, 'N');
      break;
    }
    if (f.inode != file.inode || f.device != file.device) continue;
    found = f.mode_bits();
    bool released = false;
    if (f.shared()) {
      const SharedLeave left = leave_shared_file_lock(f, t.file_owners(b), me.signature);
      released = left != SharedLeave::not_owner;
      if (left == SharedLeave::last) remove_file_lock(b, i);
    } else if (f.holder == me.signature) {
      remove_file_lock(b, i);
      released = true;
    }
    if (released) {
      LockTrace::file_call(file, static_cast<FLOCKMODE>(found), true).mark(0, 'S');
      notify(t.file_wake(b));
    }
    break;
  }
  record_lock_history({lock_call::fsemv, file_step_code, file.managed_file_id, 0, found});
}

}  // namespace kestrune
