#pragma once
// The log control block and the circular log buffer in the system segment. Engine processes put
// log records into the buffer; the log daemon drains it into the numbered log files and moves the
// written and synced positions on, which is how a writer knows that its record is on disk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "os/shared/shared.h"

namespace kestrune {

/// The daemon's states as the engine treats them.
namespace log_state {
inline constexpr std::int32_t laid_out = 1;   // no daemon yet: writers wait
inline constexpr std::int32_t off = 2;        // logging off: records are dropped
inline constexpr std::int32_t starting = 3;   // transitional
inline constexpr std::int32_t switching = 4;  // transitional, counts as active
inline constexpr std::int32_t accepting = 5;
inline constexpr std::int32_t stopping = 6;  // transitional
inline constexpr std::int32_t full = 8;      // every log file is full
inline constexpr std::int32_t gone = 9;      // the daemon died
inline constexpr std::int32_t down = 10;     // the daemon shut down
// Reported by `lg_daemon_state` only: a live daemon that is acting on a request.
inline constexpr std::int32_t stopping_on_request = 11;
inline constexpr std::int32_t shutting_down = 12;
}  // namespace log_state

namespace log_flag {
inline constexpr std::uint32_t keep_released = 0x1;  // a released log is marked "F", not reused
inline constexpr std::uint32_t structural = 0x2;     // structural changes of logged files are logged
inline constexpr std::uint32_t writers_wait = 0x4;   // the current log file is full: writers wait
inline constexpr std::uint32_t piecewise = 0x40;     // a writer puts a record in pieces
inline constexpr std::uint32_t tape = 0x80;          // the log goes to tape (see below)
inline constexpr std::uint32_t durable = 0x100;      // a commit waits until its record is synced
inline constexpr std::uint32_t no_space = 0x200;     // full, and no checkpoint can release a log
}  // namespace log_flag
// While flag `tape` is set the log is archived to tape: a log's header goes to its tape as well
// as its file. A log that no file holds (a `filesize` of 0) has no capacity to check; a log that
// files hold keeps their capacity, since the files stay what commits wait for and what a crash's
// roll-forward reads.

/// Requests to the daemon.
namespace log_request {
inline constexpr std::int32_t none = 0, checkpoint = 6, shut_down = 10;
}

/// The size of the header in front of every record, in the buffer and in a log file.
inline constexpr std::uint32_t log_record_header = 20;

/// The shared control block. The engine writes `bytes_put`, `prev_bp`, the flags 0x4 and 0x40,
/// `state` (only "gone") and `request` (only while it is 0); the daemon writes the rest.
struct LGCTL {
  std::atomic<std::int32_t> state;
  std::atomic<std::uint32_t> flags;
  std::atomic<std::int32_t> daemon_pid;
  std::atomic<std::int32_t> chkpt_mark;
  std::atomic<std::int32_t> request;
  std::atomic<std::int32_t> active_log;
  std::atomic<std::int32_t> lowtx;
  std::atomic<std::int32_t> stale_tx;
  std::uint32_t buf_size;
  std::uint32_t block_size;
  std::atomic<std::uint32_t> prev_bp;
  std::atomic<std::uint32_t> bytes_put;
  // The record being put, from its start to its end; `pending_end` 0 when none is. A writer that
  // takes the buffer lock from a dead holder finishes the dead one's bookkeeping from these.
  std::atomic<std::uint32_t> pending_start, pending_end;
  std::atomic<std::uint32_t> bytes_wr;
  std::atomic<std::uint32_t> filesize;
  // How far the daemon has written and synced: the log and the position within it. A writer
  // waits until these have passed its own record, never for a signal an earlier flush left.
  std::atomic<std::uint32_t> written_log, written_to;
  std::atomic<std::uint32_t> synced_log, synced_to;
  // Bumped by a writer that wants a flush, and by the daemon whenever a position moves; both
  // sides sleep on them.
  std::atomic<std::uint32_t> flush_requests;
  std::atomic<std::uint32_t> progress;
  os::RobustMutex buffer_lock;
  // The roll-forward of a segment made anew: 0 not yet run, 1 running in `recovery_pid`, 2 done.
  // No process uses a logged file before it is done.
  std::atomic<std::int32_t> recovery_state;
  std::atomic<std::int32_t> recovery_pid;
  // The files nobody may use until a start has rolled the log forward into them, by identity:
  // those the roll-forward could not repair, and those a process died changing (a dead WRITE
  // latch that another process took over). Appended to under the buffer lock; the roll-forward
  // empties the table as it starts.
  std::atomic<std::int32_t> unrepaired_count;
  struct FileIdentity {
    std::uint64_t device, inode;
    std::int32_t reason;  // a FileRefusal
  } unrepaired[32];
};

/// The control block of the attached installation; null when not attached (or the segment has
/// no log area).
LGCTL* log_control();
/// The circular buffer, `buf_size` bytes.
std::span<std::byte> log_buffer();

/// Non-zero in a process that rolls the log forward into the data files: it logs nothing.
extern int LG_rollf_process;

/// The latest record this process started to put: {log number, position}.
struct LogPosition {
  std::int32_t log = 0;
  std::uint32_t position = 0;
};
extern LogPosition lg_last_position;

/// The daemon's state, after marking a daemon that no longer exists as gone. A live daemon that
/// is stopping on a request reports 11 (checkpoint) or 12 (shut down).
std::int32_t lg_daemon_state();
/// Posts a request to the daemon; false while one is pending.
bool lg_post_request(std::int32_t value);
/// `chkpt_mark` while the daemon is active, else 0.
std::int32_t lg_state_value();
/// True when transaction `id` was handed out before the current daemon started (`lowtx`, the
/// last id handed out before it, is -1 until a daemon starts).
bool lg_tx_before_daemon(std::int32_t id);
/// 0 when a logged update may proceed, -1 when not; waits while the daemon is in transition or
/// the logs are full. The wait delivers signals as they come (an interrupt ends the command),
/// and inside a critical section it gives up for them; a wait for log space gives up, after its
/// message, once the daemon has said for a while that no checkpoint can release a log.
int LG_daemon_ok();
/// For a writer waiting while the logs are full: true once the daemon has found, for long enough,
/// that no checkpoint can release a log. `since` keeps when the caller first saw it so.
bool lg_log_space_given_up(std::chrono::steady_clock::time_point& since);

/// Why nobody may use a file.
enum class FileRefusal : std::int32_t {
  none = 0,
  unrepaired = 1,   // the roll-forward could not repair it
  dead_writer = 2,  // a process died while changing it
};
/// Notes a file that the roll-forward left unrepaired; false when the table is full.
bool lg_mark_unrepaired(std::uint64_t device, std::uint64_t inode);
/// Notes a file that a process died changing; false when the table is full.
bool lg_mark_dead_writer(std::uint64_t device, std::uint64_t inode);
/// Why the file may not be used (always `none` in the process that rolls the log forward).
FileRefusal lg_refusal(std::uint64_t device, std::uint64_t inode);
/// True when the file may not be used.
bool lg_unrepaired(std::uint64_t device, std::uint64_t inode);
/// Forgets every file noted.
void lg_clear_unrepaired();

/// Takes and releases the log-buffer lock, deferring signals while it is held.
void LG_logbuf_lock();
void LG_logbuf_unlock();

}  // namespace kestrune
