#include "lock/seams.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "base/messages/error_log.h"
#include "lock/internal.h"

namespace kestrune {
namespace {

struct Seams {
  LockTransaction* transaction = nullptr;
  RecordGroups* groups = nullptr;
  RemoteLocks* remote = nullptr;
  DamageReport damage = nullptr;
  TerminalRestore terminal = nullptr;
  std::vector<DeadOwnerCleaner> cleaners;
};

Seams& seams() {
  static Seams s;
  return s;
}

}  // namespace

void set_lock_transaction(LockTransaction* transaction) { seams().transaction = transaction; }
void set_record_groups(RecordGroups* groups) { seams().groups = groups; }
void set_remote_locks(RemoteLocks* remote) { seams().remote = remote; }
void set_damage_report(DamageReport report) { seams().damage = report; }
void set_terminal_restore(TerminalRestore restore) { seams().terminal = restore; }
void add_dead_owner_cleaner(DeadOwnerCleaner cleaner) { seams().cleaners.push_back(cleaner); }

LockTransaction* lock_transaction() { return seams().transaction; }
RecordGroups* record_groups() { return seams().groups; }
RemoteLocks* remote_locks() { return seams().remote; }

PendingLatches* active_transaction() {
  LockTransaction* transaction = seams().transaction;
  return transaction ? transaction->active() : nullptr;
}

void report_dead_write(std::uint64_t device, std::uint64_t inode, std::uint64_t group, int pid) {
  if (seams().damage) seams().damage(device, inode, group, pid);
  // The file is named by its identity: the process that frees the latch need not have it open.
  dbtrace_printf(
      "Process %i died while changing group %s of the file on device %s, inode %s: the file may be damaged.",
      pid, std::to_string(group), std::to_string(device), std::to_string(inode));
  if (!errlog_is_open())
    std::fprintf(stderr,
                 "Process %d died while changing group %" PRIu64 " of the file on device %" PRIu64
                 ", inode %" PRIu64 ": the file may be damaged.\n",
                 pid, group, device, inode);
}

void run_dead_owner_cleaners(const LockOwner& owner) {
  for (DeadOwnerCleaner cleaner : seams().cleaners) cleaner(owner.pid, owner.start);
}

void restore_terminal() {
  if (seams().terminal) seams().terminal();
}

}  // namespace kestrune
