// The group replay after a lock abort: one hash group of the anchor at a time, each in its own
// sub-transaction.

#include "exec/rows/run/group_replay.h"

#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/trace/trace_ring.h"
#include "exec/change/row_change.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/column_value.h"
#include "exec/rows/row_list.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/join.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "query/model/sql_settings.h"
#include "record/scan.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

// The sub-transaction of a group: a nested level of the statement's own, whose locks and
// changes the group's rollback undoes.
constexpr int group_transaction_kind = 2 | begin_flag::no_managers;

bool is_file_scan(const plan_step& step) {
  return step.letter == access::file_scan && step.table && step.table->open_file;
}

bool is_view(const table_ref& table) {
  return table.view || (table.open_file && table.open_file->type == DBTYPE::VIEW);
}

// The descriptor of the file and of each part of a distributed one: every mark goes on all.
template <class F>
void each_descriptor(FDESC& file, F&& apply) {
  apply(file);
  for (DistributedPart& part : file.parts)
    if (part.file) apply(*part.file);
}

void set_flags(FDESC& file, std::uint32_t bits, bool on) {
  each_descriptor(file, [&](FDESC& f) { f.flags = on ? f.flags | bits : f.flags & ~bits; });
}

ScanMarks* marks_of(GroupReplayState& state, const plan_step* step) {
  for (ScanMarks& m : state.marks)
    if (m.step == step) return &m;
  return nullptr;
}

ScanMarks& marks_for(GroupReplayState& state, plan_step* step) {
  if (ScanMarks* found = marks_of(state, step)) return *found;
  state.marks.push_back({.step = step});
  return state.marks.back();
}

void trace(const char* line) { optimscan_trace(line); }

// The isolation check of the current rows, run again once the group is rolled back: outside
// any sub-transaction, and waiting for the lock as the process's own no-wait setting says.
int wait_for_locks(query_block& block) {
  scan_locks_set(block, false);
  const int checked = row_locks_take(block);
  scan_locks_set(block, true);
  return checked;
}

// The isolation check of a gathered row met a lock: the group is rolled back, the lock waited
// for, and a new sub-transaction begun. 0 to gather the group again; else the failure.
int reset_after_conflict(query_block& block, int mode, std::int64_t& group_start) {
  srverrflg.lockabort = false;
  trace("    onegroup reset srverrflg.lockabort inside subtransaction");
  const int stopped = join_lock_flags(block, 0, 0);
  const int rolled = subtx_end(block, mode, false);
  if (stopped < 0 || rolled != 0) {
    warning(msg::exec_group_reset_failed);
    return msg::exec_group_reset_failed.number;
  }
  const int checked = wait_for_locks(block);
  const int flags = join_lock_flags(block, 1, 0);
  if (checked != 0) {
    srverrflg.lockabort = false;
    trace("    onegroup reset srverrflg.lockabort outside subtransaction");
    return msg::exec_lock_abort.number;
  }
  if (flags < 0) {
    table_scans_end(block);
    warning(msg::exec_group_marks_lost);
    return msg::exec_group_marks_lost.number;
  }
  subtx_begin(block, mode, group_start);
  return 0;
}

// A gathered row: the WHERE tree and SAMPLD decide as per-row processing would, and the row is
// locked for the isolation level before it is kept.
enum class GatheredRow { kept, skipped, locked, complete };

GatheredRow gather_row(query_block& block, GroupReplayState& state, std::int64_t& group_start) {
  const auto qualifies = [&] {
    // A correlated subquery answers for this row, not the row gathered before it.
    invalidate_subqueries(block.where.get());
    return !block.where || eval_predicate(block, block.where.get(), {}, false, true) == Truth::true_;
  };
  if (!qualifies()) return GatheredRow::skipped;
  if (state.saved_interval > 1 && state.saved_counter + 1 != state.saved_interval) {
    ++state.saved_counter;
    return GatheredRow::skipped;
  }
  if (row_locks_take(block) != 0) return GatheredRow::locked;
  if (const int refreshed = scan_rows_refresh(block); refreshed < 0 || (refreshed > 0 && !qualifies()))
    return GatheredRow::skipped;
  state.saved_counter = 0;
  state.rows.push_back(row_image(block));
  ++group_start;
  if (block.first_limit != 0 && block.first_limit == group_start) return GatheredRow::complete;
  return GatheredRow::kept;
}

// Gathers the rows of the group into the work list. 0 when the group is complete (the scan's
// end sets `finished`); else the failure, with the group rolled back.
int gather_group(query_block& block, int mode, std::int64_t& group_start, plan_step*& anchor) {
  GroupReplayState& state = replay_of(block);
  for (;;) {
    int fetched = fetch_result::end;
    try {
      fetched = join_next_row(block, *block.join_plan);
      if (fetched == fetch_result::row) {
        const GatheredRow g = gather_row(block, state, group_start);
        if (g == GatheredRow::complete) return 0;
        if (g == GatheredRow::locked) {
          if (const int failed = reset_after_conflict(block, mode, group_start); failed != 0) return failed;
        }
        continue;
      }
    } catch (const RowEngineFailure& failure) {
      (void)subtx_end(block, mode, false);
      warning(msg::exec_group_fetch_failed);
      return failure.code;
    }
    if (srverrflg.lockabort) {
      // A group latch was busy: the stopped scan tries the same group again.
      srverrflg.lockabort = false;
      if (const int failed = scan_restart_mark(block, anchor, 0); failed != 0) {
        (void)join_lock_flags(block, 0, 0);
        const int rolled = subtx_end(block, mode, false);
        return rolled != 0 ? rolled : failed;
      }
      continue;
    }
    if (fetched == fetch_result::group_end) {
      const int ended = join_lock_flags(block, 2, 0);
      if (ended == 0) return 0;
      if (ended == 2) {
        (void)subtx_end(block, mode, false);
        warning(msg::exec_group_end_unmatched);
        return msg::exec_group_end_unmatched.number;
      }
      continue;
    }
    state.finished = true;
    return 0;
  }
}

// Ends the scan of one table, or releases its latch and keeps its place.
void scan_release(plan_step& step) {
  if (!step.scan || !step.scan->running()) return;
  STR key, record;
  std::int64_t count = 0;
  (void)DBscan(*step.table->open_file, scan_mode::release, key, record, 0, false, count, step.scan.get());
}

}  // namespace

GroupReplayState& replay_of(query_block& block) { return run_of(block).replay; }

namespace {

// The rows of @OLD and @NEW are the running trigger's copies, not records read from the file:
// they take no lock and are not read again.
bool is_trigger_row(const table_ref& table) {
  return table.access_method == access::trigger_new || table.access_method == access::trigger_old;
}

}  // namespace

int row_locks_take(query_block& block) {
  if (sql_mark_scan_locks(block) != 0) return -1;
  if (!TX_active) return 0;
  // A row read by its key was read before its lock was taken too.
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    if (table->access_method == access::file_scan || !table->open_file || is_view(*table) ||
        is_trigger_row(*table))
      continue;
    TableIsolation& iso = isolation_of(block, *table);
    if (!iso.isolation_locks || table->null_row || table->key.empty()) continue;
    if (DMLCheckIsolation(&iso, *table->open_file, table->key, 0, true, &block) != 0) return -1;
  }
  return 0;
}

int scan_rows_refresh(query_block& block) {
  if (!TX_active) return 0;
  int result = 0;
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    if (!table->open_file || is_view(*table) || is_trigger_row(*table)) continue;
    if (!isolation_of(block, *table).isolation_locks || table->null_row || table->key.empty()) continue;
    int status = 0;
    std::string record = table->reader ? std::string() : DBread(*table->open_file, table->key, status);
    if (table->reader) status = table->reader(*table, table->key, record);
    // A record that is gone drops its row; one that cannot be read ends the statement (the file
    // layer has said why), rather than being taken for gone.
    if (status == read_status::unreadable) fatal_error(status);
    if (status != read_status::found) return -1;
    if (record == table->record) continue;
    table->record = std::move(record);
    table_release_values(*table);
    block_release_values(block);
    result = 1;
  }
  return result;
}

int scan_group_mode(query_block& block) {
  if (block.union_tree || !sql_settings().optimscan || !TX_active) return 0;
  if (const plan_step* first = block.join_plan.get()) {
    table_ref* table = first->table;
    if (!table || !table->open_file || !isolation_of(block, *table).isolation_locks) return 0;
  }
  if (block.sql_statement) return 4;
  const bool sorted = block.stmt && (block.stmt->options & stmt_option::sorted) != 0;
  if (block.grouping != 0 || (sorted && !block.next)) return 8;
  return 16;
}

int scan_locks_mark(query_block& block, bool nested) {
  const int mode = scan_group_mode(block);
  if (mode == 0) return 0;
  // The groups of the outermost table delimit the sub-transactions: a group begun again then
  // gives every row that it gave before. An inner scan's groups could not: the rows of the outer
  // rows before would be lost.
  if (!block.join_plan || !is_file_scan(*block.join_plan) || is_view(*block.join_plan->table)) return 0;
  GroupReplayState& state = replay_of(block);
  bool any = false;
  for (plan_step* step : plan_steps(block)) {
    if (!is_file_scan(*step)) continue;
    // A view's rows come from its own query, whose scans this block cannot stop at a group.
    if (is_view(*step->table)) {
      if (!nested) scan_locks_unmark(block);
      return 0;
    }
    FDESC& file = *step->table->open_file;
    ScanMarks& marks = marks_for(state, step);
    if (!(file.flags & scan_file_flag::quiet_busy))
      marks.saved_stop = (file.flags & scan_file_flag::one_group) != 0;
    set_flags(file, scan_file_flag::no_wait | scan_file_flag::quiet_busy, true);
    any = true;
  }
  return any ? mode : 0;
}

void scan_locks_set(query_block& block, bool on) {
  for (plan_step* step : plan_steps(block)) {
    if (!is_file_scan(*step) || is_view(*step->table)) continue;
    FDESC& file = *step->table->open_file;
    if (on) {
      set_flags(file, scan_file_flag::no_wait | scan_file_flag::quiet_busy, true);
    } else {
      set_flags(file, scan_file_flag::quiet_busy, false);
      set_flags(file, scan_file_flag::no_wait, srverrflg.no_wait);
    }
  }
}

void scan_locks_unmark(query_block& block) {
  scan_locks_set(block, false);
  for (const ScanMarks& marks : replay_of(block).marks)
    if (marks.step && is_file_scan(*marks.step))
      set_flags(*marks.step->table->open_file, scan_file_flag::one_group | scan_file_flag::restart_group,
                false);
  replay_of(block).marks.clear();
}

int scan_restart_mark(query_block& block, plan_step*& anchor, int mode) {
  GroupReplayState& state = replay_of(block);
  plan_step* first = block.join_plan.get();
  if (!first || !is_file_scan(*first)) return msg::exec_lock_abort.number;
  for (plan_step* step : plan_steps(block)) {
    if (!is_file_scan(*step)) continue;
    if (mode != 1 && step->status != StepStatus::stopped) continue;
    // A stopped scan goes on where it stopped; it must not hold the latch of that group.
    if (mode == 0 && step->scan && step->scan->holds_latch()) {
      warning(msg::exec_group_latch_held, step->table->open_file->path());
      table_scans_end(block);
      return msg::exec_group_latch_held.number;
    }
    // The outermost scan is the anchor, whichever scan stopped.
    ScanMarks& marks = marks_for(state, first);
    marks.anchor = true;
    marks.iso_conflict = false;
    if (mode == 1) marks.anchor_keep = true;
    set_flags(*first->table->open_file, scan_file_flag::one_group, true);
    anchor = first;
    return 0;
  }
  return msg::exec_lock_abort.number;
}

int join_lock_flags(query_block& block, int kind, int carry) {
  GroupReplayState& state = replay_of(block);
  int result = 2;
  bool found = false;
  for (plan_step* step : plan_steps(block)) {
    ScanMarks* marks = marks_of(state, step);
    const bool scan = is_file_scan(*step);
    if (!found) {
      if (!scan) continue;
      if (kind == 2) {
        if (step->status != StepStatus::stopped) continue;
        const bool anchor = marks && marks->anchor;
        result = anchor ? 0 : 1;
        if (anchor && !marks->anchor_keep) marks->anchor = false;
      } else if (!marks || !marks->anchor) {
        continue;
      }
      found = true;
    }
    if (!scan) {
      // A table read by another access method after the anchor starts again with it.
      if (kind != 2) {
        step->status = StepStatus::unpositioned;
        if (kind == 1 && step->table && sql_demote_row_lock(block, *step->table) != 0) return -1;
      }
      continue;
    }
    FDESC& file = *step->table->open_file;
    if (kind == 2) {
      // The scan stops at group ends again only when the next group is marked for it.
      if (result == 0 || !(carry & 1)) {
        const bool saved = marks && marks->saved_stop;
        state.stop_seen = saved;
        set_flags(file, scan_file_flag::one_group, saved);
      }
      set_flags(file, scan_file_flag::restart_group, false);
      break;
    }
    const bool anchor = marks && marks->anchor;
    if (kind == 0 && marks && marks->iso_conflict) result = 0;
    if (!anchor) {
      step->status = StepStatus::unpositioned;
      set_flags(file, scan_file_flag::restart_group, false);
      if (kind == 0 && step->scan) step->scan->end();
    } else {
      // The anchor begins its group again when it resumes.
      step->status = StepStatus::stopped;
      set_flags(file, scan_file_flag::restart_group, true);
      if (kind == 0) scan_release(*step);
    }
    if (kind == 1 && sql_demote_row_lock(block, *step->table) != 0) return -1;
    if (kind == 1) result = 0;
  }
  return result;
}

void subtx_begin(query_block& block, int mode, std::int64_t& group_start) {
  (void)mode;
  GroupReplayState& state = replay_of(block);
  if (state.list_open) {
    table_scans_end(block);
    fatal(msg::exec_group_list_open);
  }
  state.list_open = true;
  state.rows.clear();
  state.next_row = 0;
  state.saved_interval = block.sample_interval;
  state.saved_counter = block.sample_counter;
  group_start = block.rows_taken;
  TXbegin(group_transaction_kind, default_isolation);
  state.transaction_word += 2;
}

int subtx_end(query_block& block, int mode, bool commit) {
  (void)mode;
  GroupReplayState& state = replay_of(block);
  int result = 0;
  if (state.transaction_word >= 2) {
    state.transaction_word -= 2;
    result = static_cast<int>(commit ? TXcommit(TX_active) : TXrollback(TX_active));
  }
  if (commit) {
    block.sample_counter = state.saved_counter;
    block.sample_interval = state.saved_interval;
  }
  state.rows.clear();
  state.next_row = 0;
  state.list_open = false;
  state.rows_pending = false;
  if (result != 0) table_scans_end(block);
  return result;
}

void group_replay_prepare(query_block& block) {
  replay_of(block).next_row = 0;
  for (const std::unique_ptr<table_ref>& table : block.tables) table->key.clear();
}

int group_replay_row(query_block& block, int mode) {
  GroupReplayState& state = replay_of(block);
  row_image_load(block, state.rows[state.next_row++]);
  // The row passed the WHERE tree as it was gathered.
  QueryNodePtr where = std::move(block.where);
  int result = 0;
  try {
    result = process_selected_row(block);
  } catch (...) {
    block.where = std::move(where);
    throw;
  }
  block.where = std::move(where);
  if (result != 0) {
    (void)subtx_end(block, mode, false);
    table_scans_end(block);
  }
  return result;
}

int onegroup(query_block& block, int mode, int restart, bool row_per_call) {
  GroupReplayState& state = replay_of(block);
  const std::int32_t rows_taken = block.rows_taken;
  StatementRun& run = statement_of(block);
  const std::int64_t selected = run.row_count;
  plan_step* anchor = nullptr;
  if (const int failed = scan_restart_mark(block, anchor, restart); failed != 0) return failed;
  std::int64_t group_start = 0;
  subtx_begin(block, mode, group_start);
  if (const int failed = gather_group(block, mode, group_start, anchor); failed != 0) return failed;
  block.rows_taken = rows_taken;
  run.row_count = selected;
  if (!state.rows.empty()) {
    // Sampling was applied as the rows were gathered.
    block.sample_counter = 0;
    block.sample_interval = 1;
    group_replay_prepare(block);
    while (state.next_row < state.rows.size()) {
      run.delivered = false;
      if (const int failed = group_replay_row(block, mode); failed != 0) return failed;
      if (row_per_call && run.delivered && state.next_row < state.rows.size()) {
        state.rows_pending = true;
        return 0;
      }
    }
  }
  return subtx_end(block, mode, true);
}

int group_replay_run(query_block& block, int mode) {
  GroupReplayState& state = replay_of(block);
  state.finished = false;
  int restart = 1;
  while (!state.finished) {
    if (block.first_limit != 0 && block.rows_taken >= block.first_limit) break;
    if (const int failed = onegroup(block, mode, restart, false); failed != 0) {
      optimscan_trace("    qengine " + std::to_string(failed) + " error exit");
      return failed;
    }
    restart = 0;
  }
  return 0;
}

void group_replay_close(query_block& block) {
  GroupReplayState& state = replay_of(block);
  if (state.list_open) (void)subtx_end(block, state.mode, true);
  scan_locks_unmark(block);
  state.mode = 0;
}

void group_replay_abandon(query_block& block) {
  GroupReplayState& state = replay_of(block);
  while (state.transaction_word >= 2 && TX_active) {
    state.transaction_word -= 2;
    static_cast<void>(TXrollback(TX_active));  // a level is active: the rollback ends it
  }
  state.transaction_word = 0;
  state.rows.clear();
  state.list_open = false;
  state.rows_pending = false;
}

}  // namespace kestrune
