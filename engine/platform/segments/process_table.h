#pragma once
// The process table: one entry for every engine process of the installation, in segments of
// 50 entries chained by key and guarded by one lock ("kestrune.proclock"). It is how one
// process finds another: signals are posted into the target's entry, messages find the users
// of a group, and listings show the users and their terminals.
//
// Each owner holds the robust mutex of its entry for as long as it lives, so any process can
// tell a dead owner's entry and free it: whoever attaches, or looks for an entry, clears up
// after killed processes.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "os/shared/shared.h"
#include "platform/segments/process_segment.h"

namespace kestrune {

/// A start time as the table shows it.
struct StartTime {
  std::uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

struct ProcessTableEntry {
  std::atomic<std::int32_t> in_use;  // 1 in use, 0 free
  std::int32_t pid;
  std::int32_t process_group;  // a group leader has group = process id
  std::uint32_t user_id;
  StartTime start;
  std::uint32_t terminal_type;
  /// Pending emulated signals: bit n-1 for signal n. The owner reads and clears its own
  /// without the lock; others set bits under it.
  std::atomic<std::int32_t> pending;
  std::array<char, 36> login;
  std::int32_t message_state;  // 0 no mailslot, 1 accepting, 2 rejecting
  std::int32_t signature;
  os::RobustMutex life;  // held by the owner while it lives
};

inline constexpr int process_entries_per_segment = 50;

/// Takes the table's lock for a scope; waits serving signals. Fatal 15030 when it fails.
class ProcessTableLock {
 public:
  ProcessTableLock();
  ~ProcessTableLock();
  ProcessTableLock(const ProcessTableLock&) = delete;
  ProcessTableLock& operator=(const ProcessTableLock&) = delete;
};
void lock_process_table();
void release_process_table();

/// Segment `i` of the table, attaching segments 0 to i on the way; empty when it does not
/// exist and `create` is false, or on failure.
std::span<ProcessTableEntry> attach_segment(int i, bool create);

/// Claims an entry for this process. `open_mailslot`, when given, is called for a group leader
/// at a console or telnet terminal and gives the message state. Returns the entry (its pending
/// mask is the target of this process's signals), or null when none could be had.
ProcessTableEntry* attach_process_table(const ProcessIdentity& who,
                                        const std::function<int()>& open_mailslot = {});
/// This process's entry, or null.
ProcessTableEntry* own_process_entry();
/// Refreshes user id, terminal type and login of the own entry after a log-on: 0 when the
/// process has no entry, else 1.
int update_user_pte_info(std::uint32_t user_id, std::uint32_t terminal_type, std::string_view login);
/// Frees an entry and lowers the counters. The caller holds the lock.
void clear_process_entry(ProcessTableEntry& entry);
/// Frees the own entry and detaches every segment of the table.
void detach_process_table();
/// Closes the table's segments that looks at the table opened after `detach_process_table`: the
/// end of a process calls it after its last look, so that no segment stays held to the end of
/// the process, where the last process out of the installation could not remove it.
void close_process_table_segments();

/// True when the owner of an in-use entry is still running. The caller holds the lock.
bool entry_owner_alive(ProcessTableEntry& entry);
/// Frees the entries of dead owners; the number freed. Takes the lock.
int reap_process_table();

/// The in-use entry of a live process `pid`, or null (a dead owner's entry is freed on the
/// way). The caller holds the lock.
ProcessTableEntry* proctbl_find_entry(int pid);

/// What `proctbl_find_users` found: group leaders in table order.
struct ProcessUsers {
  std::vector<ProcessTableEntry*> entries;
  int background = 0;
  int foreground = 0;
  int count() const { return static_cast<int>(entries.size()); }
};
/// The group leaders that match: `uid` -1 any, `pid` 0 any, `pgrp` 0 any. The entries stay
/// valid while the caller holds the lock, or until their owners end.
ProcessUsers proctbl_find_users(std::int64_t uid, int pid, int pgrp);

/// Calls `visit` for every in-use entry of a live owner. The caller holds the lock.
void for_each_process(const std::function<void(ProcessTableEntry&)>& visit);

}  // namespace kestrune
