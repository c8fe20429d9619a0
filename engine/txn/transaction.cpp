#include "txn/transaction.h"

#include <algorithm>

#include <atomic>
#include <cassert>
#include <cstring>
#include <ctime>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "base/text/collate.h"
#include "base/trace/trace_ring.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/suspend.h"
#include "lock/lock_file.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "record/index/index_update.h"
#include "txn/internal.h"
#include "txn/listing.h"
#include "txn/log.h"
#include "txn/xa.h"

namespace kestrune {

TXREC* TX_active = nullptr;

namespace {

std::unique_ptr<TXREC> top_level;  // owns the chain; each level owns its child
int process_isolation = 0;
TransactionLog* the_log = nullptr;

/// The installation's transaction-id counter, kept in the system segment.
struct TxCounter {
  std::atomic<std::int32_t> next;
};

const bool counter_registered =
    register_system_area({"txn.counter", [](const ConfigRecord&) { return sizeof(TxCounter); },
                          [](std::byte* area, std::size_t, const ConfigRecord&, bool relayout) {
                            if (!relayout) new (area) TxCounter{};
                          }});

std::int32_t counter_now() {
  const std::span<std::byte> area = DBshmseg ? system_area("txn.counter") : std::span<std::byte>();
  return area.size() < sizeof(TxCounter) ? 0 : reinterpret_cast<TxCounter*>(area.data())->next.load();
}

std::int32_t next_transaction_id() {
  static std::atomic<std::int32_t> private_counter{0};
  // The area is found once for each segment the process attaches.
  static const ShmControlBlock* segment = nullptr;
  static TxCounter* counter = nullptr;
  if (segment != DBshmseg) {
    segment = DBshmseg;
    const std::span<std::byte> area = system_area("txn.counter");
    counter = area.size() < sizeof(TxCounter) ? nullptr : reinterpret_cast<TxCounter*>(area.data());
  }
  return counter ? counter->next.fetch_add(1) : private_counter.fetch_add(1);
}

void show_innermost() {
  if (TX_active) {
    str_store(std::to_string(TX_active->id), ATvar[at::transaction_id]);
    num_store(TX_active->id, ATvar[at::transaction]);
    num_store(TX_active->level, ATvar[at::transaction_level]);
    num_store(TX_active->isolation, ATvar[at::isolation]);
  } else {
    str_store(STR{}, ATvar[at::transaction_id]);
    num_store(0, ATvar[at::transaction]);
    num_store(0, ATvar[at::transaction_level]);
    num_store(process_isolation, ATvar[at::isolation]);
  }
}

bool valid_level(int level) { return level >= 0 && level <= 4; }

/// The isolation of a child level.
TxStatus child_isolation(TXREC& tx, int kind, int level) {
  const int parent = tx.parent->isolation;
  const bool is_default = level == default_isolation;
  if (kind == 258) return tx_refusal(msg::tx_statement_nested);
  if (kind != 1 && kind != 2 && kind != 18 && kind != 34 && kind != 66)
    return tx_refusal(msg::tx_kind_not_allowed);
  if (kind == 1 || kind == 2) {
    tx.isolation = is_default ? parent : std::max(level, parent);
    return TxStatus::done;
  }
  if (!is_default) {
    // An explicit level for a referential action is a trigger's, in a chain of our own.
    const TriggerContext* triggers = tx.top->trigger_ctx.get();
    if (!triggers || triggers->depth == 0) return tx_refusal(msg::tx_level_not_allowed);
    bool own_chain = (tx.begin_flags & begin_flag::no_managers) != 0;
    for (TXREC* up = tx.parent; up; up = up->parent)
      own_chain = own_chain && (up->begin_flags & begin_flag::no_managers);
    if (!own_chain) return tx_refusal(msg::tx_level_not_allowed);
    if (level >= parent && level > 1) {
      tx.isolation = level;
      return TxStatus::done;
    }
  }
  tx.isolation = std::max(parent, 2);
  return TxStatus::done;
}

TxStatus top_isolation(TXREC& tx, int kind, int level) {
  const bool valid = valid_level(level), is_default = level == default_isolation;
  const TxStatus bad = tx_refusal(msg::tx_bad_isolation);
  switch (kind) {
    case 1:
      if (!valid && !is_default) return bad;
      tx.isolation = valid ? level : process_isolation;
      return TxStatus::done;
    case 2:
      if (!valid) return bad;
      tx.isolation = level;
      return TxStatus::done;
    case 18:
    case 34:
    case 66:
      if (!valid && !is_default) return bad;
      tx.isolation = std::max(valid ? level : process_isolation, 2);
      return TxStatus::done;
    case 258:
      if (valid) {
        tx.isolation = std::max(level, 2);
        return TxStatus::done;
      }
      if (!is_default || process_isolation < 2) return bad;
      tx.isolation = process_isolation;
      return TxStatus::done;
    default: return tx_refusal(msg::tx_kind_not_allowed);
  }
}

/// Frees the level: memory only, then makes its parent innermost.
void tx_end_cleanup(TXREC& tx) {
  tx_debug_at_end();
  latch_list_free(tx.pending_latches);
  // Mode 0 frees memory only: it gives no lock back, so it cannot be refused.
  static_cast<void>(TXCleanCache(tx, 0));
  TXREC* parent = tx.parent;
  if (TX_active == &tx) TX_active = parent;
  show_innermost();
  if (parent)
    parent->child.reset();
  else if (top_level.get() == &tx)
    top_level.reset();
}

void rollback_level(TXREC& tx);

/// While lock tracing is on, the lock history marks the calls made by a commit (raised by 20) or a
/// rollback (by 40); the mark is taken off on every way out.
class TraceStep {
 public:
  explicit TraceStep(int raise) : saved_(file_step_code) {
    if (TRACElock) file_step_code += raise;
  }
  ~TraceStep() { file_step_code = saved_; }
  TraceStep(const TraceStep&) = delete;
  TraceStep& operator=(const TraceStep&) = delete;

 private:
  int saved_;
};

/// The level an SQL procedure began at: a level at or below it may not end inside the procedure.
int procedure_level() {
  const VAR& level = ATvar[at::sqlproc_tx_level];
  return level.type() == VarType::unassigned ? 0 : static_cast<int>(num_load(level));
}

/// The level of the newest running trigger of the chain, or 0.
int trigger_level() {
  if (!TX_active || !TX_active->top->trigger_ctx) return 0;
  const auto& frames = TX_active->top->trigger_ctx->frames;
  return frames.empty() ? 0 : frames.back().level;
}

/// Whether the innermost level may end here: a procedure ends only levels it began, and a
/// trigger never ends the level it runs at or an enclosing one.
void check_may_end(const Message& in_procedure, const Message& in_trigger) {
  if (!TX_active) return;
  const int innermost = TX_active->level;
  if (procedure_level() >= innermost) fatal(in_procedure);
  const int trigger = trigger_level();
  if (trigger != 0 && trigger >= innermost) fatal(in_trigger);
}

const Message& message_of(TxStatus refusal) {
  const int number = message_number(refusal);
  static const Message* known[] = {
      &msg::tx_refused,          &msg::tx_bad_isolation,     &msg::tx_kind_not_allowed,
      &msg::tx_statement_nested, &msg::tx_level_not_allowed, &msg::tx_log_down,
      &msg::tx_log_refused,      &msg::tx_cache_name,        &msg::tx_cache_create,
      &msg::tx_cache_open,       &msg::tx_cache_write,       &msg::tx_entry_unreadable,
      &msg::tx_manager_refused,  &msg::tx_begin_failed,      &msg::tx_id_failed};
  for (const Message* m : known)
    if (m->number == number) return *m;
  return msg::tx_refused;
}

}  // namespace

[[noreturn]] void tx_fatal(TxStatus refusal) {
  assert(is_refusal(refusal));
  fatal(message_of(refusal));
}

bool KeyOrder::operator()(const std::string& left, const std::string& right) const {
  const int order = comp(left, right, Justify::left);
  return order != 0 ? order < 0 : left < right;
}

namespace {

template <typename Less>
std::vector<EntryCache::value_type*> sorted_entries(EntryCache& cache, Less less) {
  std::vector<EntryCache::value_type*> order;
  order.reserve(cache.size());
  for (auto& entry : cache) order.push_back(&entry);
  std::sort(order.begin(), order.end(),
            [&](const auto* a, const auto* b) { return less(a->first, b->first); });
  return order;
}

}  // namespace

std::vector<EntryCache::value_type*> in_key_order(EntryCache& cache) {
  return sorted_entries(cache, KeyOrder{});
}

std::vector<EntryCache::value_type*> in_byte_order(EntryCache& cache) {
  return sorted_entries(cache, std::less<std::string>{});
}

void set_transaction_log(TransactionLog* log) { the_log = log; }
TransactionLog* transaction_log() { return the_log; }

bool tx_logging_on() { return shm_config().logging != 0; }

std::int64_t tx_configured_cache_limit() {
  return tx_options().cache_limit >= 0 ? tx_options().cache_limit : shm_config().transaction_cache;
}

int tx_lock_limit() { return tx_options().lock_limit >= 0 ? tx_options().lock_limit : shm_config().maxrlock; }

int tx_check_mode() {
  return tx_options().check_mode >= 0 ? tx_options().check_mode : shm_config().level0_check;
}

TxStatus TXlogdata(TXREC& tx, STR key, STR data, FDESC* file, int kind) {
  // A chain begun while logging was off, or whose logging a refused record ended, sends nothing:
  // the log would hold changes of a transaction it has no begin or end of.
  if (!tx_logging_on() || !(tx.top->state & tx_state::logged)) return TxStatus::done;
  if (file && file->log_id == 0) {
    // Once for the whole transaction, however many levels and rows it has.
    if (!(tx.top->state & tx_state::unlogged_warned)) {
      tx.top->state |= tx_state::unlogged_warned;
      warning(msg::tx_file_not_logged, file->path());
    }
    return TxStatus::done;
  }
  if (tx_trap_now(msg::tx_log_down.number) || !the_log || !the_log->daemon_ok()) {
    tx_trace("TXlogdata");
    return tx_refusal(msg::tx_log_down);
  }
  if (tx_trap_now(msg::tx_log_refused.number)) {
    tx_trace("TXlogdata");
    return tx_refusal(msg::tx_log_refused);
  }
  const int rc = the_log->send(key, data, file ? file->log_id : 0, kind, tx.id, tx.top->id);
  if (rc == 0) return TxStatus::done;
  if (rc != -4 && rc != -5 && rc != -7) tx.top->state &= ~tx_state::logged;
  tx_trace("TXlogdata");
  return tx_refusal(msg::tx_log_refused);
}

std::int32_t tx_logged_id() {
  if (!TX_active || !(TX_active->top->state & tx_state::logged) || (TX_active->state & tx_state::undoing))
    return 0;
  return TX_active->id;
}

int tx_process_isolation() { return process_isolation; }

TxStatus tx_set_process_isolation(int level) {
  if (TX_active) return tx_refusal(msg::tx_isolation_in_transaction);
  if (!valid_level(level)) return tx_refusal(msg::tx_bad_isolation);
  process_isolation = level;
  num_store(level, ATvar[at::isolation]);
  return TxStatus::done;
}

TxStatus TXSetTransactionIsolation(TXREC& tx, int begin_flags, int level) {
  for (const Message* trapped : {&msg::tx_kind_not_allowed, &msg::tx_statement_nested,
                                 &msg::tx_level_not_allowed, &msg::tx_bad_isolation})
    if (tx_options().trap == trapped->number) {
      tx_trace("TXSetTransactionIsolation");
      return tx_refusal(*trapped);
    }
  if (!valid_level(level) && level != default_isolation) return tx_refusal(msg::tx_bad_isolation);
  const int kind = begin_flags & ~begin_flag::no_managers;
  if (tx.parent) {
    if ((kind & 0x8000) || kind == 0) return tx_refusal(msg::tx_kind_not_allowed);
    return child_isolation(tx, kind, level);
  }
  return top_isolation(tx, kind, level);
}

std::unique_ptr<TXREC> TXcreate(std::int32_t id, TXREC* parent) {
  auto tx = std::make_unique<TXREC>();
  tx->id = id;
  tx->begin_flags = begin_flag::created;
  tx->parent = parent;
  if (parent) {
    tx->top = parent->top;
  } else {
    tx->top = tx.get();
    tx->cache_limit = shm_config().transaction_cache;
  }
  return tx;
}

void TXbegin(int begin_flags, int level) {
  // A logged transaction that the log cannot take is refused before anything of it exists, so
  // that the refusal leaves no level open to roll back.
  if (!TX_active && tx_logging_on() && (!the_log || !the_log->daemon_ok())) {
    tx_trace("TXbegin");
    tx_fatal(tx_refusal(msg::tx_log_down));
  }
  CriticalSection critical;
  auto record = std::make_unique<TXREC>();
  TXREC& tx = *record;
  tx.state = tx_state::building;
  tx.parent = TX_active;
  if (TX_active) {
    tx.level = TX_active->level + 1;
    tx.top = TX_active->top;
  } else {
    tx.level = 1;
    tx.top = &tx;
    tx.cache_limit = tx_configured_cache_limit();
    if (tx_logging_on()) tx.state |= tx_state::logged;
  }
  // A child stays linked to its parent even when it fails, so that the recovery rolls it back
  // with the chain.
  TXREC* placed = &tx;
  if (TX_active) TX_active->child = std::move(record);
  auto fail = [&](TxStatus refusal) {
    tx_trace("TXbegin");
    critical.leave();
    tx_fatal(refusal);
  };
  if (tx_trap(msg::tx_begin_failed.number)) fail(tx_refusal(msg::tx_begin_failed));
  tx.id = next_transaction_id();
  if (tx_trap(msg::tx_id_failed.number)) fail(tx_refusal(msg::tx_id_failed));
  const std::string text = std::to_string(tx.id);
  tx.xid.bqual_length = static_cast<std::int32_t>(text.size());
  std::memcpy(tx.xid.data.data(), text.data(), text.size());
  tx.begin_flags = begin_flags;
  if (const TxStatus rc = TXSetTransactionIsolation(tx, begin_flags, level); rc != TxStatus::done) fail(rc);
  if (!tx.parent) top_level = std::move(record);
  TX_active = placed;
  tx.state &= ~tx_state::building;
  if (!(begin_flags & begin_flag::no_managers) && !tx_xa_call(tx, xa_operation::start)) {
    critical.leave();
    fatal(msg::tx_manager_refused);
  }
  show_innermost();
  if (!tx.parent) tx.trigger_ctx = std::make_unique<TriggerContext>();
  critical.leave();
  if (tx.top->state & tx_state::logged) {
    const std::string parent_id = tx.parent ? std::to_string(tx.parent->id) : std::string();
    if (const TxStatus rc = TXlogdata(tx, STR{}, parent_id, nullptr, tx_log_kind::begin);
        rc != TxStatus::done)
      tx_fatal(rc);
  }
}

std::int32_t peek_transaction_id() { return counter_now(); }

std::string TX_get_tlfils(const TXREC& tx) {
  std::string out;
  bool first = true;
  for (const TXREC* level = tx.top ? tx.top : &tx; level; level = level->child.get())
    for (const auto& node : level->files) {
      if (node->ancestor) continue;
      if (!first) out += mark::field;
      out += std::to_string(node->log_number);
      first = false;
    }
  return out;
}

TxEnd TXcommit(TXREC* tx_pointer) {
  if (!tx_pointer) {
    warning(msg::tx_commit_none);
    return TxEnd::none;
  }
  check_may_end(msg::tx_commit_outside_procedure, msg::tx_commit_in_trigger);
  TXREC& tx = *tx_pointer;
  tx_debug_at_commit();
  tx.end_time = std::time(nullptr);
  const bool managers = tx.xa_mask != 0 && !(tx.begin_flags & begin_flag::no_managers);
  if (managers && !tx_xa_call(tx, xa_operation::end)) fatal(msg::tx_manager_refused);
  const TraceStep step(20);
  const bool logged = (tx.top->state & tx_state::logged) != 0;
  if (logged && transaction_log() && transaction_log()->before_daemon(tx.top->id))
    fatal(msg::tx_before_daemon, tx.top->id);
  CriticalSection critical;
  auto fail = [&](TxStatus refusal) {
    tx_trace("TXcommit");
    critical.leave();
    tx_fatal(refusal);
  };
  if (tx.xa_mask != 0) {
    if (managers && !tx_xa_call(tx, xa_operation::commit)) fail(tx_refusal(msg::tx_manager_refused));
    tx.state |= tx_state::managers_done;
  }
  if (tx.parent) {
    if (const TxStatus rc = TXCommitChild(tx); rc != TxStatus::done) fail(rc);
  } else {
    // Nothing is written while the installation has updates suspended; a commit made while
    // indexes are being updated is part of an update that has passed that wait already.
    wait_while_updates_suspended();
    // A failed commit's rollback puts the flag back as it was before the commit.
    tx.update_flag_before = AK_update;
    ++AK_update;
    if (const TxStatus rc = TXprepare(tx); rc != TxStatus::done) fail(rc);
    AK_update = *tx.update_flag_before;
    tx.update_flag_before.reset();
    tx.state |= tx_state::written;
    if (const TxStatus rc = TXCleanCache(tx, 2); rc != TxStatus::done) fail(rc);
  }
  tx_debug_at_commit();
  if (logged) {
    if (const TxStatus rc = TXlogdata(tx, STR{}, STR{}, nullptr, tx_log_kind::commit); rc != TxStatus::done)
      fail(rc);
  }
  tx_end_cleanup(tx);
  critical.leave();
  return TxEnd::ended;
}

TxEnd TXrollback(TXREC* tx_pointer) {
  if (!tx_pointer) {
    warning(msg::tx_rollback_none);
    return TxEnd::none;
  }
  check_may_end(msg::tx_rollback_outside_procedure, msg::tx_rollback_in_trigger);
  rollback_level(*tx_pointer);
  return TxEnd::ended;
}

namespace {

void rollback_level(TXREC& tx) {
  CriticalSection critical;
  note_changes_given_up();
  tx_debug_at_rollback();
  const TraceStep step(40);
  if (tx.applied != 0 && !(tx.state & tx_state::written)) {
    // A top-level commit stopped half-way: its writes are undone first, once.
    if (tx.state & tx_state::undoing)
      latch_list_release(tx.pending_latches);
    else
      TXuncommit(tx);
    tx.applied = 0;
  } else {
    latch_list_release(tx.pending_latches);
  }
  if (tx.update_flag_before) {
    AK_update = *tx.update_flag_before;
    tx.update_flag_before.reset();
  }
  if (!(tx.state & tx_state::rolling_back)) {
    tx.state |= tx_state::rolling_back;
    if (tx.end_time == 0 && tx.xa_mask != 0 && !(tx.begin_flags & begin_flag::no_managers) &&
        !tx_xa_call(tx, xa_operation::end)) {
      critical.leave();
      fatal(msg::tx_manager_refused);
    }
  }
  tx.end_time = std::time(nullptr);
  if (!(tx.state & tx_state::cleaned)) {
    tx.state |= tx_state::cleaned;
    if (const TxStatus rc = TXCleanCache(tx, tx.parent ? 1 : 2); rc != TxStatus::done) {
      tx_trace("TXrollback");
      critical.leave();
      tx_fatal(rc);
    }
  }
  TxStatus log_failure = TxStatus::done;
  if ((tx.top->state & tx_state::logged) && !(tx.state & (tx_state::end_logged | tx_state::building))) {
    tx.state |= tx_state::end_logged;
    const int kind = tx.state & tx_state::written ? tx_log_kind::commit : tx_log_kind::rollback;
    log_failure = TXlogdata(tx, STR{}, STR{}, nullptr, kind);
  }
  if (tx.xa_mask != 0 && !(tx.begin_flags & begin_flag::no_managers) &&
      !(tx.state & tx_state::managers_done)) {
    tx.state |= tx_state::managers_done;
    // A rollback is always taken: a manager that fails it has been warned of already.
    static_cast<void>(tx_xa_call(tx, xa_operation::rollback));
  }
  tx_end_cleanup(tx);
  critical.leave();
  if (log_failure != TxStatus::done) tx_fatal(log_failure);
}

}  // namespace

void TXErrorRecovery(TXREC* tx) {
  if (!tx) return;
  tx_options().trap = 0;
  const int critical_on_entry = Icritical;
  // A failure inside a rollback starts again from the top: then the whole chain goes.
  bool whole = false;
  while (TX_active) {
    const TXREC* stop = whole ? nullptr : tx;
    const std::optional<int> failed = run_in_layer(LayerKind::transaction, [&] {
      while (TX_active) {
        TXREC* innermost = TX_active;
        const bool last = innermost == stop;
        // The recovery unwinds whatever the procedure or trigger began: their checks would
        // stop it for good.
        rollback_level(*innermost);
        if (last) return;
      }
    });
    if (!failed) break;
    Icritical = critical_on_entry;
    whole = true;
  }
  tx_options().warn_trap = 0;
}

void transactions_fin() {
  if (TX_active) TXErrorRecovery(TX_active->top);
}

const TriggerContext::Frame* running_trigger() {
  const TriggerContext* ctx = TX_active && TX_active->top ? TX_active->top->trigger_ctx.get() : nullptr;
  return ctx && !ctx->frames.empty() ? &ctx->frames.back() : nullptr;
}

}  // namespace kestrune
