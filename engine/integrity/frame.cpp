// The integrity order of a write, a delete and a change of key, and the frame of a change that
// referential actions follow.

#include "integrity/frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "integrity/actions.h"
#include "integrity/lock_chain.h"
#include "integrity/references.h"
#include "integrity/row_checks.h"
#include "integrity/triggers.h"
#include "interp/machine/program.h"
#include "lock/records/release.h"
#include "platform/segments/process_segment.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"
#include "txn/index_deltas.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

// Bits of the event and action word.
namespace event {
inline constexpr std::uint32_t before_insert = 0x1, before_update = 0x2, before_delete = 0x4;
inline constexpr std::uint32_t after_insert = 0x8, after_update = 0x10, after_delete = 0x20;
inline constexpr std::uint32_t insert_triggers = 0x9, update_triggers = 0x12, delete_triggers = 0x24;
inline constexpr std::uint32_t update_actions = 0x7000;
inline constexpr std::uint32_t delete_actions = 0x38000;
}  // namespace event

// The kinds of the sub-transactions a frame begins.
constexpr int update_frame_kind = begin_flag::no_managers | 0x12;
constexpr int delete_frame_kind = begin_flag::no_managers | 0x22;
constexpr int trigger_frame_kind = begin_flag::no_managers | 0x01;

int transaction_depth() {
  int depth = 0;
  for (const TXREC* tx = TX_active; tx; tx = tx->parent) ++depth;
  return depth;
}

// A violation waiting for the SQL row changes to show it.
bool violation_pending = false;

int refuse(int& status) {
  status = -3;
  violation_pending = true;
  free_lockchain();
  return 1;
}

// The file's name in messages: a dynamic file's directory rather than its data part.
std::string file_name(const FDESC& file) {
  std::string path = file.path();
  if (path.ends_with("/DATA.30")) path.resize(path.size() - 8);
  return path;
}

// Where a frame failed, for its message.
enum class FramePhase { checks, triggers, actions, commit };

// The process flag that says an integrity frame is open.
constexpr std::int32_t frame_open_flag = 0x40;
// The frames open in this process.
int open_frames = 0;

// One frame: the @CASCADE and transaction level it began with, and the sub-transaction it opens.
// While the outermost is open, @SQL.DATE and @SQL.TIME hold the moment it opened.
class Frame {
 public:
  Frame(FDESC& file, char cascade)
      : file_(file), saved_cascade_(cascade_char()), saved_depth_(transaction_depth()) {
    set_cascade(cascade);
    if (open_frames++ == 0) todaytime(ATvar[at::sql_date], ATvar[at::sql_time]);
    if (Pshmseg) saved_flag_ = Pshmseg->layer_flags.fetch_or(frame_open_flag) & frame_open_flag;
  }
  ~Frame() {
    set_cascade(saved_cascade_);
    if (Pshmseg && !saved_flag_) Pshmseg->layer_flags.fetch_and(~frame_open_flag);
    if (--open_frames == 0) {
      ATvar[at::sql_date].release();
      ATvar[at::sql_time].release();
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  /// Begins the sub-transaction that holds the row and the actions' changes.
  void begin(int kind) {
    TXbegin(kind, default_isolation);
    // Only kinds 1 and 2 can leave a level below 2, and both take any valid level: raising it
    // is never refused.
    if (TX_active && TX_active->isolation < 2)
      static_cast<void>(TXSetTransactionIsolation(*TX_active, kind, 2));
  }
  /// Begins the sub-transaction of a change with triggers, at the level around it.
  void begin_triggers() { TXbegin(trigger_frame_kind, default_isolation); }
  /// Puts a change of this file into the sub-transaction.
  [[nodiscard]] bool change(STR key, std::optional<STR> record) {
    PendingChanges* changes = pending_changes();
    return changes && changes->change(file_, key, record);
  }
  /// Commits the sub-transaction.
  [[nodiscard]] bool commit() {
    return TX_active && transaction_depth() > saved_depth_ && TXcommit(TX_active) == TxEnd::ended;
  }
  /// Rolls back every level above the one the frame began at, with the message of the phase;
  /// a violation found inside the frame gives none.
  /// `name_every_failure`: a violation and a failed commit name the file too, as they do for a
  /// new row that an SQL statement inserts into a table with triggers.
  int fail(FramePhase where, const std::optional<std::string>& statement, int& status,
           bool name_every_failure) {
    // A level is active while the depth is above the frame's: each rollback ends one.
    while (transaction_depth() > saved_depth_) static_cast<void>(TXrollback(TX_active));
    if (name_every_failure && !statement) {
      if (status == 0) status = -4;
      warning(msg::trigger_phase_failed, file_name(file_));
      free_lockchain();
      return 1;
    }
    if (status == -3) {
      free_lockchain();
      return 1;
    }
    if (status == 0) status = -4;
    if (statement)
      warning(msg::action_statement_failed, *statement);
    else if (where == FramePhase::actions)
      warning(msg::action_phase_failed, file_name(file_));
    else if (where == FramePhase::triggers)
      warning(msg::trigger_phase_failed, file_name(file_));
    free_lockchain();
    return 1;
  }
  /// After the commit: outside any transaction the rows' own locks go, unless kept.
  void release(STR key, int write_flags) {
    free_lockchain();
    if (TX_active || (write_flags & write_flag::keep_lock)) return;
    int released = 0;
    (void)DBrelease(file_.lock, key, released);
  }

 private:
  FDESC& file_;
  char saved_cascade_;
  int saved_depth_;
  std::int32_t saved_flag_ = 0;
};

// How far a frame's work went: the result once it is done, the statement of a failed action,
// and the phase it was in.
struct FrameOutcome {
  std::optional<int> result;
  std::optional<std::string> statement;
  FramePhase where = FramePhase::checks;
};

// The status of an unwind that the frame passes on to its own caller's layer.
constexpr int passed_on_unwind = 50003;

// Runs the actions of `entries` on the children, checks the foreign keys they leave, and
// commits the frame's sub-transaction. `deleting`: the ON DELETE actions, for a row that goes or
// a rewrite that takes association rows out; else the ON UPDATE actions.
void act_and_commit(FDESC& file, Frame& frame, const ParentChange& change, STR old_record,
                    const std::vector<const sica_refer*>& entries, bool deleting, int& status,
                    FrameOutcome& outcome) {
  outcome.where = FramePhase::actions;
  DeferredForeignKeys children;
  for (const sica_refer* entry : entries) {
    const ActionMode mode = !deleting                                       ? ActionMode::on_update
                            : on_delete(*entry) == StoredRefAction::cascade ? ActionMode::remove
                                                                            : ActionMode::delete_sets;
    outcome.statement = sql_ref_actions(file, change, old_record, *entry, mode);
    if (outcome.statement) return;
  }
  if (children.check() != 0) {
    (void)refuse(status);
    return;
  }
  outcome.where = FramePhase::commit;
  if (frame.commit()) outcome.result = 0;
}

// The end of a frame that did not complete: everything above its level is rolled back with the
// phase's message, and an unwind of status 50003 goes on to the caller's layer.
int frame_failed(Frame& frame, const FrameOutcome& outcome, std::optional<int> unwound, int& status,
                 bool name_every_failure = false) {
  const int result =
      frame.fail(outcome.where, outcome.where == FramePhase::commit ? std::nullopt : outcome.statement,
                 status, name_every_failure);
  if (unwound == passed_on_unwind) fatal_error(passed_on_unwind);
  return result;
}

// The entries whose actions a change runs: those of its ON UPDATE actions, or with `deleting`
// its ON DELETE actions, whose referenced columns the change gives values of up.
std::vector<const sica_refer*> action_entries(const sql_state& state, STR key, STR old_record,
                                              std::optional<STR> new_key, STR new_record,
                                              bool deleting = false) {
  std::vector<const sica_refer*> entries;
  for (const sica_refer& e : state.refers)
    if ((e.flags & refer_flag::referenced_by) &&
        (deleting ? on_delete(e) : on_update(e)) != StoredRefAction::none &&
        referenced_columns_change(e, state, key, old_record, new_key, new_record, new_key.has_value()))
      entries.push_back(&e);
  return entries;
}

// A rewrite that an SQL DELETE of rows of an association makes: the values of those rows are
// given up as a delete gives them up, so the ON DELETE actions follow it, not the ON UPDATE ones.
bool deletes_rows(const SqlRowCause* cause) {
  return cause && cause->statement == 2 && !cause->association.empty();
}
// A rewrite that an SQL INSERT of rows of an association makes gives nothing up: no action.
bool adds_rows(const SqlRowCause* cause) {
  return cause && cause->statement == 0 && !cause->association.empty();
}

// The references of a rewrite that no action follows: with `deleting` checked as a delete's,
// otherwise as an update's, even inside an ON DELETE action (a child that the action sets to
// null or to its default is updated, and what names it follows the ON UPDATE rules).
int check_rewrite_references(FDESC& file, STR key, STR old_record, STR new_record, bool deleting) {
  const char saved = cascade_char();
  if (deleting)
    set_cascade('D');
  else if (saved == 'D')
    set_cascade('U');
  const int refused =
      sql_check_references(file, {key, old_record, std::nullopt, new_record, false}, -1, nullptr);
  set_cascade(saved);
  return refused;
}

// The frame of a row that changes with actions (and, with `new_key`, moves): its ON UPDATE
// actions, or with `deleting` its ON DELETE actions.
int update_frame(FDESC& file, STR key, STR old_record, std::optional<STR> new_key, STR new_record,
                 const std::vector<const sica_refer*>& entries, int write_flags, int& status,
                 bool deleting = false) {
  status = 0;
  const STR target = new_key.value_or(key);
  FrameOutcome outcome;
  Frame frame(file, deleting ? 'D' : 'U');
  const std::optional<int> unwound = run_in_layer(LayerKind::transaction, [&] {
    const ParentChange change{key, old_record, new_key, new_record, false};
    // Opening the sub-transaction and taking the row into it belong to the action phase: a
    // failure there is named as one; a violation found between them is not.
    outcome.where = FramePhase::actions;
    frame.begin(deleting ? delete_frame_kind : update_frame_kind);
    // The old row goes first, so that the new one may take the values it held.
    if (new_key && !frame.change(key, std::nullopt)) return;
    if (sql_check_references(file, change, -1, nullptr) != 0 ||
        sql_check_row(file, target, new_record, -1, nullptr) != 0) {
      (void)refuse(status);
      return;
    }
    if (!frame.change(target, new_record)) return;
    act_and_commit(file, frame, change, old_record, entries, deleting, status, outcome);
  });
  if (outcome.result && !unwound) {
    frame.release(target, write_flags);
    if (new_key) frame.release(key, write_flags);
    return 0;
  }
  return frame_failed(frame, outcome, unwound, status);
}

// A change of a table with triggers: the BEFORE trigger, the change with its checks (and its
// actions in a frame of their own), and the AFTER trigger, in one sub-transaction.
template <class Change>
int trigger_frame(FDESC& file, int event_kind, const TriggerRows& rows, bool before, bool after,
                  int write_flags, int& status, bool name_every_failure, Change change) {
  status = 0;
  FrameOutcome outcome;
  Frame frame(file, cascade_char());
  const std::optional<int> unwound = run_in_layer(LayerKind::transaction, [&] {
    outcome.where = FramePhase::triggers;
    frame.begin_triggers();
    if (before && trigger_run(file, trigger_time::before, event_kind, rows) != 0) return;
    outcome.where = FramePhase::checks;
    if (!change()) {
      // A violation, or an inner frame's failure, has set the status and said what it is; a
      // change that the sub-transaction did not take fails the triggers' frame.
      if (status == 0) outcome.where = FramePhase::triggers;
      return;
    }
    outcome.where = FramePhase::triggers;
    if (after && trigger_run(file, trigger_time::after, event_kind, rows) != 0) return;
    outcome.where = FramePhase::commit;
    if (frame.commit()) outcome.result = 0;
  });
  if (outcome.result && !unwound) {
    frame.release(rows.old_key.empty() ? rows.new_key : rows.old_key, write_flags);
    return 0;
  }
  return frame_failed(frame, outcome, unwound, status, name_every_failure);
}

constexpr STR statement_words[] = {"INSERT", "UPDATE", "DELETE"};

// What a rewrite of a row by SQL tells its triggers (arguments 10 and 11): the association whose
// row changes, with the kind of the statement that changes it; nothing for a row of the table.
STR cause_key(const SqlRowCause* cause) { return cause ? cause->association : STR(); }
STR cause_kind(const SqlRowCause* cause) {
  if (!cause || cause->association.empty() || cause->statement < 0 || cause->statement > 2) return {};
  return statement_words[cause->statement];
}

int triggered_write(FDESC& file, STR key, std::optional<STR> old_record, STR new_record, int flags,
                    int& status, const SqlRowCause* cause) {
  const bool update = old_record.has_value();
  const std::uint32_t events = file.sql_events;
  std::string record(new_record);
  const TriggerRows rows{key,
                         record,
                         update ? key : STR(),
                         old_record.value_or(STR()),
                         update ? cause_key(cause) : STR(),
                         update ? cause_kind(cause) : STR()};
  return trigger_frame(
      file, update ? trigger_event::update : trigger_event::insert, rows,
      events & (update ? event::before_update : event::before_insert),
      events & (update ? event::after_update : event::after_insert), flags, status, cause && !update, [&] {
        sql_state* state = checked_state(file);
        const bool deleting = deletes_rows(cause);
        if (update && state && !adds_rows(cause) &&
            (events & (deleting ? event::delete_actions : event::update_actions))) {
          const std::vector<const sica_refer*> entries =
              action_entries(*state, key, *old_record, std::nullopt, record, deleting);
          if (!entries.empty()) {
            int inner = 0;
            const int done = update_frame(file, key, *old_record, std::nullopt, record, entries,
                                          flags | write_flag::keep_lock, inner, deleting);
            if (inner != 0) status = inner;
            return done == 0;
          }
        }
        if (update && check_rewrite_references(file, key, *old_record, record, deleting) != 0) {
          (void)refuse(status);
          return false;
        }
        if (sql_check_row(file, key, record, -1, nullptr) != 0) {
          (void)refuse(status);
          return false;
        }
        PendingChanges* changes = pending_changes();
        return changes && changes->change(file, key, STR(record));
      });
}

int triggered_delete(FDESC& file, STR key, const std::string& old, int flags, int& status) {
  const std::uint32_t events = file.sql_events;
  std::string none;
  const TriggerRows rows{STR(), none, key, old, {}, {}};
  return trigger_frame(file, trigger_event::remove, rows, events & event::before_delete,
                       events & event::after_delete, flags, status, false, [&] {
                         if (events & event::delete_actions) {
                           int inner = 0;
                           const int done =
                               trigger_delete(file, key, old, flags | write_flag::keep_lock, inner);
                           if (inner != 0) status = inner;
                           if (done >= 0) return done == 0;
                         }
                         const char saved = cascade_char();
                         set_cascade('D');
                         const int refused = sql_check_references(
                             file, {key, old, std::nullopt, std::nullopt, true}, -1, nullptr);
                         set_cascade(saved);
                         if (refused != 0) {
                           (void)refuse(status);
                           return false;
                         }
                         PendingChanges* changes = pending_changes();
                         return changes && changes->change(file, key, std::nullopt);
                       });
}

// Switching a descriptor's checks off leaves its rows unchecked (the checks themselves see the
// flag), not its triggers and referential actions, which still run.
int plain_write(FDESC& file, STR key, STR record, int flags, int& status, const SqlRowCause* cause) {
  sql_state* state = checked_state(file);
  if (!state || !state->built)
    return sql_check_row(file, key, record, -1, nullptr) != 0 ? refuse(status) : -1;
  // A key that an SQL INSERT has just claimed as new is known not to be there.
  int read = read_status::not_found;
  const std::string old = cause && cause->claimed_new ? std::string() : DBread(file, key, read);
  if (read != read_status::found && read != read_status::not_found) {
    status = -4;
    return read;
  }
  // Read under the transaction's own lock on the key, a record that is not there cannot appear
  // before the transaction ends: its absence is the version a failed commit goes back to, and the
  // write need not read the group again to learn it.
  if (read == read_status::not_found && !(cause && cause->claimed_new) && TX_active &&
      tx_keeps_record(file, key))
    if (PendingChanges* changes = pending_changes(file)) changes->read_for_update(file, key, {}, false);
  if (read == read_status::not_found && (file.sql_events & event::insert_triggers))
    return triggered_write(file, key, std::nullopt, record, flags, status, cause);
  if (read == read_status::found && (file.sql_events & event::update_triggers))
    return triggered_write(file, key, STR(old), record, flags, status, cause);
  if (read == read_status::found) {
    const bool deleting = deletes_rows(cause);
    if (!adds_rows(cause) && (file.sql_events & (deleting ? event::delete_actions : event::update_actions))) {
      const std::vector<const sica_refer*> entries =
          action_entries(*state, key, old, std::nullopt, record, deleting);
      if (!entries.empty())
        return update_frame(file, key, old, std::nullopt, record, entries, flags, status, deleting);
    }
    if (check_rewrite_references(file, key, old, record, deleting) != 0) return refuse(status);
  }
  if (sql_check_row(file, key, record, -1, nullptr) != 0) return refuse(status);
  return -1;
}

int plain_delete(FDESC& file, STR key, int flags) {
  sql_state* state = checked_state(file);
  if (!state || !state->built) return -1;
  int read = 0;
  const std::string old = DBread(file, key, read);
  // A row that is not there is deleted by the plain path, which finds nothing; a row that
  // cannot be read is not deleted unchecked.
  if (read == read_status::not_found) return -1;
  if (read != read_status::found) return read;
  int status = 0;
  if (file.sql_events & event::delete_triggers) return triggered_delete(file, key, old, flags, status);
  if (file.sql_events & event::delete_actions) {
    const int done = trigger_delete(file, key, old, flags, status);
    if (done >= 0) return done;
  }
  const char saved = cascade_char();
  set_cascade('D');
  const int refused = sql_check_references(file, {key, old, std::nullopt, std::nullopt, true}, -1, nullptr);
  set_cascade(saved);
  return refused != 0 ? refuse(status) : -1;
}

// What the entries answer, as the file layer takes it: -1, nothing done, lets the plain path go
// on; any other number is the change's result.
std::optional<WriteResult> rules_result(int done) {
  if (done == -1) return std::nullopt;
  return write_result_of(done);
}

class IntegrityRules final : public WriteRules {
 public:
  std::optional<WriteResult> write(FDESC& file, STR key, STR record, int flags, int& status,
                                   const SqlRowCause* cause) override {
    violation_pending = false;
    return rules_result(plain_write(file, key, record, flags, status, cause));
  }
  std::optional<WriteResult> remove(FDESC& file, STR key, int flags, const SqlRowCause*) override {
    violation_pending = false;
    return rules_result(plain_delete(file, key, flags));
  }
  void changed() override { free_lockchain(); }
  std::optional<WriteResult> change_key(FDESC& file, STR old_key, STR new_key, STR record, int flags,
                                        int& status) override {
    violation_pending = false;
    return rules_result(integrity_change_key(file, old_key, new_key, record, flags, status));
  }
  bool report_violation(FDESC&) override {
    if (!violation_pending) return false;
    violation_pending = false;
    sql_last_violation_warning();
    return true;
  }
} rules;

// What the transactions must know of an SQL table's UNIQUE columns, so that its checks see the
// values a transaction takes and frees before the commit writes the indexes.
class UniqueColumns final : public SqlTableKeys {
 public:
  std::optional<std::vector<SqlKeyColumn>> key_columns(const FDESC& file) override {
    sql_state* state = checked_state(const_cast<FDESC&>(file));
    if (!state || state->checks_off || !state->built) return std::nullopt;
    std::vector<SqlKeyColumn> columns;
    for (const sica_column& c : state->unique_data_columns)
      columns.push_back({c.name, c.column_number, c.sql_type});
    for (const sica_uniquec& u : state->uniques) {
      const std::vector<int> listed = column_list(u.columns);
      if (u.name.empty() || listed.empty()) continue;
      // A constraint over several columns is kept by an index of their joined values, which the
      // transaction takes from the index's own expression; one over a key part has none.
      if (listed.size() == 1) {
        if (listed[0] >= 1) columns.push_back({u.name, listed[0], 0});
        continue;
      }
      const bool joined = std::any_of(file.indexes.begin(), file.indexes.end(), [&](const auto& index) {
        return index && index->name == u.name && (index->type == 'I' || index->type == 'i');
      });
      if (joined) columns.push_back({u.name, 0, 0});
    }
    return columns;
  }
  std::string column_name(const FDESC& file, int column) override {
    sql_state* state = checked_state(const_cast<FDESC&>(file));
    if (!state) return {};
    const std::optional<sica_column> c = DBget_sica_column(state->area, {.column_number = column});
    return c ? c->name : std::string();
  }
} unique_columns;

ProgramRef load_check(STR code) { return loaditype(code); }

}  // namespace

char cascade_char() {
  const VAR& value = ATvar[at::cascade];
  if (!value.is_string() || value.string().empty()) return ' ';
  return value.string()[0];
}

void set_cascade(char c) { str_store(STR(&c, 1), ATvar[at::cascade]); }

int trigger_write(FDESC& file, STR key, STR old_record, STR new_record, int write_flags, int& status) {
  sql_state* state = checked_state(file);
  if (!state) return -1;
  const std::vector<const sica_refer*> entries =
      action_entries(*state, key, old_record, std::nullopt, new_record);
  if (entries.empty()) return -1;
  return update_frame(file, key, old_record, std::nullopt, new_record, entries, write_flags, status);
}

int trigger_delete(FDESC& file, STR key, STR old_record, int write_flags, int& status) {
  sql_state* state = checked_state(file);
  if (!state) return -1;
  std::vector<const sica_refer*> entries;
  for (const sica_refer& e : state->refers)
    if ((e.flags & refer_flag::referenced_by) && on_delete(e) != StoredRefAction::none) entries.push_back(&e);
  if (entries.empty()) return -1;
  status = 0;
  FrameOutcome outcome;
  Frame frame(file, 'D');
  const ParentChange change{key, old_record, std::nullopt, std::nullopt, true};
  const std::optional<int> unwound = run_in_layer(LayerKind::transaction, [&] {
    if (sql_check_references(file, change, -1, nullptr) != 0) {
      outcome.result = refuse(status);
      return;
    }
    outcome.where = FramePhase::actions;
    frame.begin(delete_frame_kind);
    if (!frame.change(key, std::nullopt)) return;
    act_and_commit(file, frame, change, old_record, entries, true, status, outcome);
  });
  if (outcome.result && !unwound) {
    if (*outcome.result == 0) frame.release(key, write_flags);
    return *outcome.result;
  }
  return frame_failed(frame, outcome, unwound, status);
}

int integrity_change_key(FDESC& file, STR old_key, STR new_key, STR new_record, int write_flags,
                         int& status) {
  status = 0;
  sql_state* state = checked_state(file);
  if (!state || !state->built) return -1;
  int read = 0;
  const std::string old = DBread(file, old_key, read);
  if (read == read_status::not_found) return -1;
  if (read != read_status::found) {
    status = -4;
    return read;
  }
  if (file.sql_events & event::update_triggers) {
    // The move is one update to the triggers: BEFORE UPDATE sees the new key and may change the
    // new row, AFTER UPDATE sees the row as it went in.
    std::string record(new_record);
    const TriggerRows rows{new_key, record, old_key, old, {}, {}};
    const std::uint32_t events = file.sql_events;
    return trigger_frame(file, trigger_event::update, rows, events & event::before_update,
                         events & event::after_update, write_flags, status, false, [&] {
                           const std::vector<const sica_refer*> entries =
                               action_entries(*state, old_key, old, new_key, record);
                           int inner = 0;
                           const int done = update_frame(file, old_key, old, new_key, record, entries,
                                                         write_flags | write_flag::keep_lock, inner);
                           if (inner != 0) status = inner;
                           return done == 0;
                         });
  }
  const std::vector<const sica_refer*> entries = action_entries(*state, old_key, old, new_key, new_record);
  return update_frame(file, old_key, old, new_key, new_record, entries, write_flags, status);
}

WriteRules& integrity_rules() { return rules; }

void plug_integrity() {
  set_write_rules(&rules);
  set_sql_table_keys(&unique_columns);
  set_check_program_loader(load_check);
  plug_triggers();
}

void unplug_integrity() {
  set_write_rules(nullptr);
  set_sql_table_keys(nullptr);
  set_check_program_loader(nullptr);
}

}  // namespace kestrune
