#pragma once
// The group replay of a block read under an isolation level inside a transaction. Its file
// scans never wait for a lock: the scan of the first file (the anchor) stops at the end of each
// hash group, and the rows of one group are gathered, each locked for the isolation level,
// inside a sub-transaction of their own. Only a group gathered whole is processed, and its
// changes commit together. A lock met while gathering rolls the group back; the lock is then
// waited for outside the group, with no group latch held, and the group is gathered again. So
// every row is processed once, as in a run that met no lock.

#include <cstdint>
#include <string>
#include <vector>

#include "query/model/block.h"

namespace kestrune {

struct plan_step;

/// The marks of one file scan of the block while its groups are replayed.
struct ScanMarks {
  plan_step* step = nullptr;
  bool saved_stop = false;    // the file stopped at group ends before it was marked
  bool anchor = false;        // its groups delimit the sub-transactions
  bool anchor_keep = false;   // it stays the anchor at a group's end
  bool iso_conflict = false;  // the isolation check met a lock on its row
};

/// The replay state of one block, on its `BlockRun`.
struct GroupReplayState {
  int mode = 0;                   // the group mode of the run in progress; 0 none
  std::vector<ScanMarks> marks;   // one for each file scan of the plan
  bool list_open = false;         // a group's row work list exists
  std::vector<std::string> rows;  // the row images of the group being gathered
  std::size_t next_row = 0;       // the next row of the group to replay
  bool rows_pending = false;      // a cursor takes the rest of a gathered group one per call
  bool stop_seen = false;         // the anchor stopped at group ends before it was marked
  bool finished = false;          // the anchor's scan has reached its end
  int restart = 0;                // the restart mode of the next group: 1 for the first
  int transaction_word = 0;       // raised by 2 for each open sub-transaction
  std::int32_t saved_counter = 0, saved_interval = 1;  // SAMPLD, carried from group to group
};

/// The group mode of `block`: 0 (no replay) unless its plan is empty or its first table is
/// read under isolation, it reads no source cursor, OPTIMSCAN is ON and a transaction is active;
/// then 4 for a statement cursor, 8 for a grouping or sorted block, else 16.
int scan_group_mode(query_block& block);

/// Marks every file scan of the plan not to wait for a lock and to stay quiet about one.
/// Returns the group mode, or 0 (nothing marked) when the block is not eligible or has no file
/// scan.
int scan_locks_mark(query_block& block, bool nested);
/// Takes the marks off again: the scans wait for locks as the process's no-wait setting says.
void scan_locks_unmark(query_block& block);
/// Puts the no-wait marks on (`on`) or takes them off.
void scan_locks_set(query_block& block, bool on);

/// Prepares a restart of the block's stopped file scans (all of them with `mode` 1): the first
/// becomes the anchor, which stops at each group end. 0; 950272 when a stopped scan still holds
/// a group latch; 950251 when no scan is to be restarted. `anchor` receives the anchor's step.
int scan_restart_mark(query_block& block, plan_step*& anchor, int mode);

/// Updates the steps and marks after a stop (`kind` 0: the anchor resumes at the start of its
/// group, the scans after it start again), after the lock was waited for (1), or at a group end
/// (2: 0 when the anchor finished its group, 1 when an inner scan crossed one, 2 when no scan
/// stopped).
int join_lock_flags(query_block& block, int kind, int carry);

/// Opens the sub-transaction of one group and its row work list; `group_start` takes the
/// block's rows taken. Fatal 950267 when a work list is open, 909060 when the transaction cannot
/// begin.
void subtx_begin(query_block& block, int mode, std::int64_t& group_start);
/// Commits or rolls back the group's sub-transaction and frees its work list; a commit carries
/// the SAMPLD state on to the next group. The transaction call's status; the scans end when it
/// is not 0.
int subtx_end(query_block& block, int mode, bool commit);

/// Gathers and processes the next hash group of the anchor in its own sub-transaction. 0 when
/// the group committed (or, with `row_per_call` for a cursor that takes one row a fetch, when
/// its first row went to the cursor); else the message number (950251, 950262, 950265, 950268,
/// 950269, 950272) or the error of per-row processing, with the group rolled back. `restart` is
/// the mode of `scan_restart_mark`. A block run whole replays each group to its end, also when
/// its rows go to a cursor's result list.
int onegroup(query_block& block, int mode, int restart, bool row_per_call);

/// Rewinds the gathered rows of the group for their replay.
void group_replay_prepare(query_block& block);
/// Makes the next gathered row the current rows and processes it with the WHERE tree off. A
/// failure rolls the group back, ends the scans and is returned.
int group_replay_row(query_block& block, int mode);

/// Takes the isolation locks of the current rows: those of file scans (`sql_mark_scan_locks`)
/// and those of rows read by their keys. 0, or -1 (a lock met without waiting raises the lock
/// abort).
int row_locks_take(query_block& block);

/// Reads again, now that they are locked, the current records of the tables read by a file
/// scan or by key under isolation locks: a scan hands out a record before its lock is taken, and another
/// process may have changed it in between. 0 when every record is as it was, 1 when one
/// changed (the block's conditions must be decided again), -1 when one is gone.
int scan_rows_refresh(query_block& block);

/// Runs the whole block group by group. 0, or as `onegroup`.
int group_replay_run(query_block& block, int mode);
/// The state of `block`.
GroupReplayState& replay_of(query_block& block);

/// Rolls back the sub-transaction of a group left open by an error that passes through.
void group_replay_abandon(query_block& block);

/// A cursor closed while it hands out a gathered group: the group's sub-transaction commits
/// what its delivered rows did (their locks stay with the enclosing transaction), and the scan
/// marks come off.
void group_replay_close(query_block& block);

}  // namespace kestrune
