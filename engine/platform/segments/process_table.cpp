#include "platform/segments/process_table.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/file.h"
#include "os/process_ids.h"
#include "platform/lasting.h"
#include "platform/segments/segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/system_segment.h"
#include "platform/signals/signals.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

constexpr auto wait_slice = std::chrono::milliseconds(100);
constexpr std::size_t table_segment_size = sizeof(ProcessTableEntry) * process_entries_per_segment;

struct TableState {
  std::vector<SharedSegment> chain;
  ProcessTableEntry* own = nullptr;
  int lock_depth = 0;
  std::uint64_t generation = 0;
};

// A child of `fork` inherits its parent's view: the parent's entry and lock are not its own.
TableState& state() {
  static Lasting<TableState> lasting;
  TableState& s = lasting.get();
  if (s.generation != os::fork_generation()) {
    s.own = nullptr;
    s.lock_depth = 0;
    s.generation = os::fork_generation();
  }
  return s;
}

std::span<ProcessTableEntry> entries_of(const SharedSegment& segment) {
  return std::span<ProcessTableEntry>(reinterpret_cast<ProcessTableEntry*>(segment.data()),
                                      process_entries_per_segment);
}

void lay_out_table_segment(std::byte* data, std::size_t) {
  auto* entries = reinterpret_cast<ProcessTableEntry*>(data);
  for (int i = 0; i < process_entries_per_segment; ++i) (void)entries[i].life.init();
}

StartTime start_time_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = *std::localtime(&seconds);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return StartTime{
      static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
      static_cast<std::uint16_t>(local.tm_wday),        static_cast<std::uint16_t>(local.tm_mday),
      static_cast<std::uint16_t>(local.tm_hour),        static_cast<std::uint16_t>(local.tm_min),
      static_cast<std::uint16_t>(local.tm_sec),         static_cast<std::uint16_t>(millis)};
}

void copy_login(ProcessTableEntry& entry, std::string_view login) {
  entry.login.fill('\0');
  std::copy_n(login.begin(), std::min<std::size_t>(login.size(), 32), entry.login.begin());
}

// Walks every entry of every existing segment, attaching but never creating.
template <class Visit>
void walk_entries(Visit&& visit) {
  for (int i = 0;; ++i) {
    const std::span<ProcessTableEntry> segment = attach_segment(i, false);
    if (segment.empty()) return;
    for (ProcessTableEntry& entry : segment) visit(entry);
  }
}

// What opening the chain up to one segment came to: its entries, or why the first segment that
// could not be had was refused.
struct ChainOpen {
  std::span<ProcessTableEntry> entries;
  std::uint32_t key = 0;
  SegmentStatus status = SegmentStatus::ok;
  int error = 0;
};

ChainOpen open_chain(int i, bool create) {
  TableState& s = state();
  while (static_cast<int>(s.chain.size()) <= i) {
    const std::uint32_t key = segment_key::process_table_base + static_cast<std::uint32_t>(s.chain.size());
    SharedSegment segment;
    const SegmentStatus status = segment.open(key, table_segment_size, create, lay_out_table_segment);
    if (status != SegmentStatus::ok) return {{}, key, status, segment.error()};
    // A segment of this key made by another build is not a table that this one can read.
    if (segment.size() < table_segment_size) return {{}, key, SegmentStatus::damaged, 0};
    if (segment.fresh() && s.chain.empty() && DBshmseg) DBshmseg->process_table_anchor.store(0);
    s.chain.push_back(std::move(segment));
  }
  return {entries_of(s.chain[static_cast<std::size_t>(i)]), 0, SegmentStatus::ok, 0};
}

std::string refusal_reason(const ChainOpen& open) {
  switch (open.status) {
    case SegmentStatus::ok:
    case SegmentStatus::absent: return "it does not exist";
    case SegmentStatus::no_home: return "no home is named";
    case SegmentStatus::busy: return "the start-up gate stayed busy";
    case SegmentStatus::damaged: return "it does not hold a process table of this size";
    case SegmentStatus::no_gate:
    case SegmentStatus::failed: break;
  }
  return os::error_text(open.error);
}

// Without an entry the process still runs, but no signal can be posted to it: the log says which
// segment could not be had and why, for whoever must make room.
void log_no_segment(const ChainOpen& open) {
  const std::string where = segment_path(open.key).value_or(fmt::format("key {:08X}", open.key));
  log_event("proctbl", EventKind::error,
            fmt::format("Failed to attach process table memory segment {}: {}", where, refusal_reason(open)));
}

// A process killed while it held the lock may have claimed or freed an entry without counting it:
// whoever takes the lock after it counts the entries again.
void recount_entries() {
  std::int32_t in_use = 0, leaders = 0;
  walk_entries([&](ProcessTableEntry& entry) {
    if (entry.in_use.load() == 0) return;
    ++in_use;
    if (entry.process_group == entry.pid) ++leaders;
  });
  DBshmseg->processes_in_use.store(in_use);
  DBshmseg->leaders_in_use.store(leaders);
}

}  // namespace

void lock_process_table() {
  TableState& s = state();
  if (s.lock_depth > 0) {
    ++s.lock_depth;
    return;
  }
  if (!DBshmseg) fatal(msg::process_table_lock, 0);
  os::RobustMutex& mutex = DBshmseg->process_table_lock;
  os::MutexWait outcome = mutex.try_lock();
  while (outcome == os::MutexWait::timed_out) {
    serve_wait();
    outcome = mutex.lock_for(wait_slice);
  }
  if (outcome == os::MutexWait::failed) fatal(msg::process_table_lock, 2);
  s.lock_depth = 1;
  if (outcome == os::MutexWait::acquired_from_dead) recount_entries();
}

void release_process_table() {
  TableState& s = state();
  if (s.lock_depth == 0) return;
  if (--s.lock_depth > 0) return;
  DBshmseg->process_table_lock.unlock();
}

ProcessTableLock::ProcessTableLock() { lock_process_table(); }
ProcessTableLock::~ProcessTableLock() { release_process_table(); }

std::span<ProcessTableEntry> attach_segment(int i, bool create) { return open_chain(i, create).entries; }

bool entry_owner_alive(ProcessTableEntry& entry) {
  if (&entry == state().own) return true;
  // The owner holds the entry's mutex while it lives: a mutex that can be taken has no owner.
  const os::MutexWait outcome = entry.life.try_lock();
  switch (outcome) {
    case os::MutexWait::timed_out: return true;
    case os::MutexWait::failed: return true;  // cannot tell: leave the entry alone
    case os::MutexWait::acquired:
    case os::MutexWait::acquired_from_dead: entry.life.unlock(); return false;
  }
  return true;
}

void clear_process_entry(ProcessTableEntry& entry) {
  if (entry.in_use.load() == 0) return;
  const bool leader = entry.process_group == entry.pid;
  entry.in_use.store(0);
  entry.pending.store(0);
  if (DBshmseg) {
    DBshmseg->processes_in_use.fetch_sub(1);
    if (leader) DBshmseg->leaders_in_use.fetch_sub(1);
  }
}

void for_each_process(const std::function<void(ProcessTableEntry&)>& visit) {
  walk_entries([&](ProcessTableEntry& entry) {
    if (entry.in_use.load() == 0) return;
    if (!entry_owner_alive(entry)) {
      clear_process_entry(entry);
      return;
    }
    visit(entry);
  });
}

int reap_process_table() {
  int freed = 0;
  ProcessTableLock lock;
  walk_entries([&](ProcessTableEntry& entry) {
    if (entry.in_use.load() != 0 && !entry_owner_alive(entry)) {
      clear_process_entry(entry);
      ++freed;
    }
  });
  return freed;
}

ProcessTableEntry* attach_process_table(const ProcessIdentity& who,
                                        const std::function<int()>& open_mailslot) {
  TableState& s = state();
  if (s.own) return s.own;
  ProcessTableLock lock;
  for (int i = 0;; ++i) {
    const ChainOpen segment = open_chain(i, true);
    if (segment.entries.empty()) {
      log_no_segment(segment);
      return nullptr;
    }
    for (ProcessTableEntry& entry : segment.entries) {
      if (entry.in_use.load() != 0) {
        if (entry_owner_alive(entry)) continue;
        clear_process_entry(entry);
      }
      const os::MutexWait got = entry.life.try_lock();
      if (got == os::MutexWait::timed_out || got == os::MutexWait::failed) continue;
      entry.pid = who.pid;
      entry.process_group = who.process_group;
      entry.user_id = who.user_id;
      entry.start = start_time_now();
      entry.terminal_type = who.terminal_type;
      entry.pending.store(0);
      copy_login(entry, who.login);
      entry.signature = signature;
      const bool leader = who.process_group == who.pid;
      entry.message_state = leader && (who.terminal_type & 6) && open_mailslot ? open_mailslot() : 0;
      entry.in_use.store(1);
      s.own = &entry;
      DBshmseg->processes_in_use.fetch_add(1);
      if (leader) DBshmseg->leaders_in_use.fetch_add(1);
      return &entry;
    }
  }
}

ProcessTableEntry* own_process_entry() { return state().own; }

int update_user_pte_info(std::uint32_t user_id, std::uint32_t terminal_type, std::string_view login) {
  ProcessTableEntry* own = state().own;
  if (!own) return 0;
  ProcessTableLock lock;
  own->user_id = user_id;
  own->terminal_type = terminal_type;
  copy_login(*own, login);
  return 1;
}

void detach_process_table() {
  TableState& s = state();
  // Signals posted from now on wait in this process's own word, not in a table entry it gives up.
  set_pending_word(nullptr);
  if (!DBshmseg) {
    s.chain.clear();
    s.own = nullptr;
    return;
  }
  {
    ProcessTableLock lock;
    if (s.own) {
      clear_process_entry(*s.own);
      s.own->life.unlock();
      s.own = nullptr;
    }
  }
  s.chain.clear();
}

void close_process_table_segments() {
  TableState& s = state();
  if (!s.own) s.chain.clear();
}

ProcessTableEntry* proctbl_find_entry(int pid) {
  ProcessTableEntry* found = nullptr;
  for_each_process([&](ProcessTableEntry& entry) {
    if (!found && entry.pid == pid) found = &entry;
  });
  return found;
}

ProcessUsers proctbl_find_users(std::int64_t uid, int pid, int pgrp) {
  ProcessUsers users;
  ProcessTableLock lock;
  for_each_process([&](ProcessTableEntry& entry) {
    if (entry.process_group != entry.pid) return;
    if (uid != -1 && static_cast<std::int64_t>(entry.user_id) != uid) return;
    if (pid != 0 && entry.pid != pid) return;
    if (pgrp != 0 && entry.process_group != pgrp) return;
    users.entries.push_back(&entry);
    if (entry.terminal_type & 1)
      ++users.background;
    else
      ++users.foreground;
  });
  return users;
}

}  // namespace kestrune
