// The log area of the system segment and the daemon's state as the engine sees it.

#include "log/control.h"
#include "log/trace.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

int LG_rollf_process = 0;
LogPosition lg_last_position;

namespace {

constexpr std::string_view area_name = "log";

std::size_t buffer_bytes(const ConfigRecord& config) {
  const std::size_t block =
      config.log_block_size > 0 ? static_cast<std::size_t>(config.log_block_size) : 4096;
  const std::size_t count =
      config.log_block_count > 0 ? static_cast<std::size_t>(config.log_block_count) : 64;
  return block * count;
}

std::size_t control_bytes() { return (sizeof(LGCTL) + 63) / 64 * 64; }

std::size_t area_size(const ConfigRecord& config) { return control_bytes() + buffer_bytes(config); }

void lay_out(std::byte* area, std::size_t size, const ConfigRecord& config, bool relayout) {
  // A re-layout happens only when no other engine process is attached: the buffer, the waiters
  // and the lock then belong to nobody, so the block is laid out whole again.
  (void)relayout;
  auto* control = new (area) LGCTL{};
  control->buf_size = static_cast<std::uint32_t>(size - control_bytes());
  control->block_size = static_cast<std::uint32_t>(config.log_block_size > 0 ? config.log_block_size : 4096);
  // With transaction logging off in the configuration no daemon is needed: records are dropped.
  control->state = (config.logging != 0) ? log_state::laid_out : log_state::off;
  control->lowtx = -1;  // no transaction began before a daemon yet
  control->stale_tx = 0;
  (void)control->buffer_lock.init();
}

const bool registered = register_system_area({area_name, area_size, lay_out});

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

LGCTL* log_control() {
  (void)registered;
  if (!DBshmseg) return nullptr;
  std::span<std::byte> area = system_area(area_name);
  if (area.size() < control_bytes()) return nullptr;
  return reinterpret_cast<LGCTL*>(area.data());
}

std::span<std::byte> log_buffer() {
  LGCTL* control = log_control();
  if (!control) return {};
  return system_area(area_name).subspan(control_bytes(), control->buf_size);
}

namespace {

/// Whether the daemon lives. Asked for every logged change, so a daemon found alive is taken as
/// alive for the next few milliseconds without asking the system again.
bool daemon_alive(std::int32_t pid) {
  static std::int32_t checked_pid = 0;
  static std::chrono::steady_clock::time_point checked_at;
  const auto now = std::chrono::steady_clock::now();
  if (pid == checked_pid && now - checked_at < std::chrono::milliseconds(20)) return true;
  if (!os::process_alive(pid)) return false;
  checked_pid = pid;
  checked_at = now;
  return true;
}

}  // namespace

std::int32_t lg_daemon_state() {
  LGCTL* control = log_control();
  if (!control) return log_state::off;
  const std::int32_t state = control->state.load();
  const std::int32_t pid = control->daemon_pid.load();
  const bool active = state == log_state::starting || state == log_state::switching ||
                      state == log_state::accepting || state == log_state::full;
  if (active && (pid == 0 || !daemon_alive(pid))) {
    control->state.store(log_state::gone);
    return log_state::gone;
  }
  if ((state == log_state::stopping || state == log_state::down) && pid != 0 && os::process_alive(pid)) {
    const std::int32_t request = control->request.load();
    if (request == log_request::shut_down) return log_state::shutting_down;
    if (request == log_request::checkpoint) return log_state::stopping_on_request;
  }
  return state;
}

bool lg_post_request(std::int32_t value) {
  LGCTL* control = log_control();
  if (!control) return false;
  std::int32_t none = log_request::none;
  return control->request.compare_exchange_strong(none, value);
}

std::int32_t lg_state_value() {
  LGCTL* control = log_control();
  if (!control) return 0;
  const std::int32_t state = control->state.load();
  return state == log_state::switching || state == log_state::accepting ? control->chkpt_mark.load() : 0;
}

bool lg_tx_before_daemon(std::int32_t id) {
  LGCTL* control = log_control();
  return control && id <= control->lowtx.load();
}

namespace {

/// One step of a wait for the daemon: false when the wait must end because a signal is pending.
/// Outside a critical section the signal is delivered here (an interrupt ends the command); inside
/// one the wait gives up, so that the section can end and deliver it.
bool wait_step(int ms) {
  if (signals_pending()) {
    if (Icritical != 0) return false;
    Ikill();
    if (signals_pending()) return false;
  }
  sleep_ms(ms);
  return true;
}

}  // namespace

bool lg_log_space_given_up(std::chrono::steady_clock::time_point& since) {
  const LGCTL* control = log_control();
  if (!control || !(control->flags.load() & log_flag::no_space)) {
    since = {};
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (since == std::chrono::steady_clock::time_point{}) since = now;
  // The administrator may still add a log; past this the wait is taken as one that cannot end.
  return now - since >= std::chrono::seconds(30);
}

int LG_daemon_ok() {
  if (LG_rollf_process) return 0;
  LGCTL* control = log_control();
  if (!control) return -1;
  bool warned = false;
  std::chrono::steady_clock::time_point no_space_since{};
  for (;;) {
    const std::int32_t state = lg_daemon_state();
    if (state == log_state::starting || state == log_state::switching || state == log_state::stopping) {
      if (!wait_step(20)) return -1;
      continue;
    }
    if (state == log_state::full) {
      if (lg_log_space_given_up(no_space_since)) {
        LG_error(msg::log_files_full_given_up);
        return -1;
      }
      if (!warned) LG_error(msg::log_files_full_waiting);
      warned = true;
      if (!wait_step(100)) return -1;
      continue;
    }
    return state == log_state::off || state == log_state::accepting || state == log_state::down ? 0 : -1;
  }
}

namespace {

FileRefusal noted(const LGCTL& control, std::uint64_t device, std::uint64_t inode) {
  const std::int32_t n = std::min<std::int32_t>(control.unrepaired_count.load(),
                                                static_cast<std::int32_t>(std::size(control.unrepaired)));
  for (std::int32_t i = 0; i < n; ++i)
    if (control.unrepaired[i].device == device && control.unrepaired[i].inode == inode)
      return static_cast<FileRefusal>(control.unrepaired[i].reason);
  return FileRefusal::none;
}

// Several processes can take dead latches over at once: the table grows under the buffer lock,
// and a slot is filled before the count shows it. Signals stay deferred until the caller's own
// critical section ends.
bool note(std::uint64_t device, std::uint64_t inode, FileRefusal reason) {
  LGCTL* control = log_control();
  if (!control) return false;
  ++Icritical;
  LG_logbuf_lock();
  bool noted_now = noted(*control, device, inode) != FileRefusal::none;
  const std::int32_t n = control->unrepaired_count.load();
  if (!noted_now && n < static_cast<std::int32_t>(std::size(control->unrepaired))) {
    control->unrepaired[n] = {device, inode, static_cast<std::int32_t>(reason)};
    control->unrepaired_count.store(n + 1);
    noted_now = true;
  }
  LG_logbuf_unlock();
  --Icritical;
  return noted_now;
}

}  // namespace

bool lg_mark_unrepaired(std::uint64_t device, std::uint64_t inode) {
  return note(device, inode, FileRefusal::unrepaired);
}

bool lg_mark_dead_writer(std::uint64_t device, std::uint64_t inode) {
  return note(device, inode, FileRefusal::dead_writer);
}

FileRefusal lg_refusal(std::uint64_t device, std::uint64_t inode) {
  LGCTL* control = log_control();
  return control && !LG_rollf_process ? noted(*control, device, inode) : FileRefusal::none;
}

bool lg_unrepaired(std::uint64_t device, std::uint64_t inode) {
  return lg_refusal(device, inode) != FileRefusal::none;
}

void lg_clear_unrepaired() {
  if (LGCTL* control = log_control()) control->unrepaired_count.store(0);
}

void LG_logbuf_lock() {
  ++Icritical;
  LGCTL& control = *log_control();
  if (control.buffer_lock.lock() != os::MutexWait::acquired_from_dead) return;
  // The holder died putting a record. Not yet published, it is dropped; published, it is the
  // record the next one links back to.
  const std::uint32_t end = control.pending_end.load();
  if (end != 0 && control.bytes_put.load() == end) control.prev_bp.store(control.pending_start.load());
  control.pending_end.store(0);
}

void LG_logbuf_unlock() {
  log_control()->buffer_lock.unlock();
  if (--Icritical == 0 && signals_pending()) Ikill();
}

}  // namespace kestrune
