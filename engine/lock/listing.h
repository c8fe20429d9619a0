#pragma once
// What the lock tables and the engine semaphores hold at the moment, for LIST.READU, the
// administration programs and the transactions' debug output. The listings read the shared
// tables without taking any lock, so they never wait; a line may show an entry mid-change.

#include <string>

namespace kestrune {

/// What `list_readu` shows.
struct ReaduOptions {
  bool semaphores = false;    // the held bucket semaphores and the waiters
  int user = 0;               // only this signature's locks; 0 every owner
  bool raw = false;           // dump the tables' words
  bool full_ids = false;      // record ids at their whole stored length, not cut at 64 bytes
  bool show_holders = false;  // with `semaphores`: the held semaphores
  bool file_locks = false;
  bool group_locks = false;  // group latches and record locks
  bool delimited = false;    // one line of value-mark separated fields for each lock, no headings
};

/// `list_readu`: prints the locks on standard output.
void list_readu(const ReaduOptions& options);

/// `list_lock_nodes`: prints group bucket `group` (1 to USEMNUM) in detail.
void list_lock_nodes(bool raw, bool full_ids, int group);

/// `semstat`: prints every engine semaphore and its holder on standard output.
void semstat(bool to_terminal);

/// `sigtopid`: the process recorded for a signature's job, or 0; `user` the name of the owner of
/// the job's process segment, or its user id as "%8d" when the user has no name.
int sigtopid(int signature, std::string& user);

}  // namespace kestrune
