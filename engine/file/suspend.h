#pragma once
// The suspension of file updates. While the installation has updates suspended, every process
// that is about to change a file waits here, before it takes any latch, so that a suspension
// finds no writer inside a group.

namespace kestrune {

/// Depth of index updates in progress. An update that is indexing has passed the wait for
/// suspended updates already, so what it does then does not wait again.
extern int AK_update;

/// Returns at once when updates are not suspended; else waits in one-second steps until they
/// are resumed, with signals deferred, answering status requests meanwhile. The process's
/// waiting word says so while it waits.
void DBsuspend();

/// The wait of every update entry point (record writes and deletes, header marks, file creation
/// and clearing, sequential writes, the commit): `DBsuspend`, unless an index update is in
/// progress, which has passed this wait already in the change that runs it.
inline void wait_while_updates_suspended() {
  if (AK_update == 0) DBsuspend();
}

}  // namespace kestrune
