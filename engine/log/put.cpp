// Putting records into the circular log buffer under the log-buffer lock.

#include "log/put.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "log/control.h"
#include "log/trace.h"
#include "os/shared/futex.h"

namespace kestrune {

namespace {

constexpr auto poll = std::chrono::milliseconds(10);

void sleep_poll() { std::this_thread::sleep_for(poll); }

void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void say_daemon_gone() { say("Cannot log data, Log daemon has shut down or crashed."); }

void put_u32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (8 * i));
}

/// The 20-byte header in front of a record.
std::array<std::byte, log_record_header> record_header(const LGCTL& control, std::uint32_t length, int kind) {
  std::array<std::byte, log_record_header> header{};
  put_u32(header.data(), static_cast<std::uint32_t>(control.active_log.load()));
  put_u32(header.data() + 4, control.prev_bp.load());
  put_u32(header.data() + 8, length);
  header[12] = std::byte{1};
  header[13] = std::byte{' '};
  header[14] = static_cast<std::byte>(kind == log_kind::structural ? 1 : kind == log_kind::tx_commit ? 2 : 0);
  return header;
}

/// Copies bytes into the buffer from position `from` of the stream, wrapping at its end; returns
/// the position after them. The put position is not moved.
std::uint32_t copy_at(LGCTL& control, std::span<std::byte> buffer, std::uint32_t from, const std::byte* bytes,
                      std::size_t count) {
  std::uint32_t at = from % control.buf_size;
  while (count > 0) {
    const std::size_t piece = std::min<std::size_t>(count, control.buf_size - at);
    std::memcpy(buffer.data() + at, bytes, piece);
    bytes += piece;
    count -= piece;
    from += static_cast<std::uint32_t>(piece);
    at = 0;
  }
  return from;
}

/// Copies bytes into the buffer from the put position and moves it past them, piece by piece:
/// the daemon may write each piece as soon as it is there.
void copy_in(LGCTL& control, std::span<std::byte> buffer, const std::byte* bytes, std::size_t count) {
  const std::uint32_t from = control.bytes_put.load();
  control.bytes_put.store(copy_at(control, buffer, from, bytes, count));
}

void ask_for_flush(LGCTL& control) {
  control.flush_requests.fetch_add(1);
  os::futex_wake_all(control.flush_requests);
}

/// True while the daemon can still move the positions on.
bool daemon_there() {
  const std::int32_t state = lg_daemon_state();
  return state != log_state::gone && state != log_state::down && state != log_state::off &&
         state != log_state::shutting_down;
}

/// Waits, holding the buffer lock, until the daemon has drained something of a full buffer.
int wait_for_room(LGCTL& control) {
  const std::uint32_t drained = control.bytes_wr.load();
  ask_for_flush(control);
  while (control.bytes_wr.load() == drained) {
    if (!daemon_there()) return log_put::flush_failed;
    const std::uint32_t seen = control.progress.load();
    if (control.bytes_wr.load() != drained) break;
    os::futex_wait(control.progress, seen, poll);
  }
  return 0;
}

/// Puts bytes in as many pieces as the buffer's free room needs, holding the lock throughout.
int put_in_pieces(LGCTL& control, std::span<std::byte> buffer, const std::byte* bytes, std::size_t count) {
  while (count > 0) {
    const std::uint32_t used = control.bytes_put.load() - control.bytes_wr.load();
    const std::size_t room = control.buf_size - used;
    const std::size_t piece = std::min(room, count);
    copy_in(control, buffer, bytes, piece);
    bytes += piece;
    count -= piece;
    if (count > 0 && wait_for_room(control) != 0) return log_put::flush_failed;
  }
  return 0;
}

bool passed(std::uint32_t log, std::uint32_t to, std::uint32_t want_log, std::uint32_t want_to) {
  return log > want_log || (log == want_log && to >= want_to);
}

/// The end of the latest record this process put.
LogPosition last_end;

/// Whether a writer may go on to take the buffer lock, must wait, or is done (`rc`).
struct Admission {
  enum What { proceed, wait, done } what;
  int rc = 0;
};

/// Waits for an accepting daemon; `warned` keeps the full logs from being said twice.
Admission admission(const LGCTL& control, bool& warned,
                    std::chrono::steady_clock::time_point& no_space_since) {
  const std::int32_t state = lg_daemon_state();
  // With no daemon started at all there is nobody to wait for either.
  if (state == log_state::gone || state == log_state::down ||
      (state == log_state::laid_out && control.daemon_pid.load() == 0)) {
    say_daemon_gone();
    return {Admission::done, log_put::daemon_gone};
  }
  if (state == log_state::off) return {Admission::done, 0};
  if ((control.flags.load() & log_flag::writers_wait) ||
      (state == log_state::accepting && control.filesize.load() == 0))
    return {Admission::wait};
  if (state == log_state::full && !warned) {
    say("Log files are full, contact System Administrator !\n");
    warned = true;
  }
  if (state == log_state::full && lg_log_space_given_up(no_space_since)) {
    LG_error(msg::log_files_full_given_up);
    return {Admission::done, log_put::daemon_gone};
  }
  return {state == log_state::accepting ? Admission::proceed : Admission::wait};
}

/// The refusals of a record, judged under the buffer lock, which a refusal releases: a
/// transaction older than the daemon or than the log's capacity, and a record larger than a
/// log file. 0 when the record may go in.
int refusal(LGCTL& control, STR record, std::uint32_t total, std::int32_t transaction_id, bool tx_end,
            bool on_tape) {
  const bool in_transaction = transaction_id != 0 && !tx_end;
  if (in_transaction && transaction_id <= control.lowtx.load()) {
    LG_logbuf_unlock();
    std::fprintf(stderr, "Transaction %i was started before the current log daemon.\n", transaction_id);
    std::fflush(stderr);
    return log_put::before_daemon;
  }
  if (!on_tape && total > control.filesize.load()) {
    LG_logbuf_unlock();
    LG_error(msg::log_record_too_large,
             transaction_id != 0 ? transaction_id : static_cast<std::int32_t>(record.size()));
    return log_put::too_large;
  }
  if (in_transaction && transaction_id <= control.stale_tx.load()) {
    LG_logbuf_unlock();
    std::fprintf(stderr, "Duration or size of transaction %i exceeded total log file capacity.\n",
                 transaction_id);
    std::fflush(stderr);
    return log_put::outlived_capacity;
  }
  return 0;
}

/// The record appears whole or not at all: the daemon writes up to the put position, and a
/// writer killed while copying must leave no header without its data, or every later reader
/// would stop at the torn record. The put position moves once everything is there; then the
/// record becomes the one the next record links back to.
void put_whole(LGCTL& control, std::span<std::byte> buffer, std::span<const std::byte> header, STR record,
               std::uint32_t start, std::uint32_t total) {
  control.pending_start.store(start);
  control.pending_end.store(start + total);
  const std::uint32_t after = copy_at(control, buffer, start, header.data(), header.size());
  (void)copy_at(control, buffer, after, reinterpret_cast<const std::byte*>(record.data()), record.size());
  control.bytes_put.store(start + total);
  control.prev_bp.store(start);
  control.pending_end.store(0);
}

/// A record larger than the whole buffer goes in piece by piece, the daemon draining the buffer
/// between the pieces.
int put_piecewise(LGCTL& control, std::span<std::byte> buffer, std::span<const std::byte> header, STR record,
                  std::uint32_t start) {
  control.prev_bp.store(start);
  control.flags.fetch_or(log_flag::piecewise);
  int rc = put_in_pieces(control, buffer, header.data(), header.size());
  if (rc == 0)
    rc = put_in_pieces(control, buffer, reinterpret_cast<const std::byte*>(record.data()), record.size());
  control.flags.fetch_and(~log_flag::piecewise);
  return rc;
}

/// Waits, holding the buffer lock, until the buffer's free room holds `total` bytes.
int wait_for_room_for(LGCTL& control, std::uint32_t total) {
  while (control.buf_size - (control.bytes_put.load() - control.bytes_wr.load()) < total) {
    if (wait_for_room(control) != 0) return log_put::flush_failed;
  }
  return 0;
}

/// Puts the record with its header into the buffer, under the buffer lock, which it releases.
/// A record that the whole buffer can hold waits for the room and goes in whole: in pieces, a
/// writer killed between two of them would leave the header and part of the record in the log,
/// where a roll-forward stops. Only a record larger than the buffer goes in pieces.
int put_locked(LGCTL& control, STR record, int kind, std::uint32_t total) {
  if (total <= control.buf_size && wait_for_room_for(control, total) != 0) {
    LG_logbuf_unlock();
    LG_error(msg::log_room_failed);
    return log_put::flush_failed;
  }
  const std::span<std::byte> buffer = log_buffer();
  const auto header = record_header(control, static_cast<std::uint32_t>(record.size()), kind);
  const std::uint32_t start = control.bytes_put.load();
  const std::uint32_t free_room = control.buf_size - (start - control.bytes_wr.load());
  lg_last_position = {control.active_log.load(), start};
  last_end = {control.active_log.load(), start + total};
  if (total <= free_room) {
    put_whole(control, buffer, header, record, start, total);
    LG_logbuf_unlock();
    return 0;
  }
  const int rc = put_piecewise(control, buffer, header, record, start);
  LG_logbuf_unlock();
  if (rc != 0) LG_error(msg::log_piecewise_failed);
  return rc;
}

}  // namespace

std::string lg_build_record(STR data1, STR data2, std::int32_t log_number, int kind, std::int32_t tag) {
  const std::string kind_text = std::to_string(kind);
  const std::string number_text = std::to_string(log_number);
  const std::string tag_text = tag == 0 ? std::string("RSVD") : std::to_string(tag);
  const std::string lengths = std::to_string(data1.size()) + "*" + std::to_string(data2.size());
  std::uint64_t sum = 0;
  for (STR part : {STR(kind_text), STR(number_text), STR(lengths), data1})
    for (unsigned char c : part) sum += c;
  const std::string sum_text = std::to_string(sum);
  std::string record;
  record.reserve(sum_text.size() + kind_text.size() + number_text.size() + tag_text.size() + lengths.size() +
                 data1.size() + data2.size() + 7);
  for (STR part :
       {STR(sum_text), STR(kind_text), STR(number_text), STR(tag_text), STR(lengths), data1, data2}) {
    record.append(part);
    record.push_back('\xFF');
  }
  return record;
}

int lg_wait_written(bool synced) {
  LGCTL* control = log_control();
  if (!control) return log_put::flush_failed;
  const std::uint32_t log = static_cast<std::uint32_t>(last_end.log), to = last_end.position;
  ask_for_flush(*control);
  for (;;) {
    const std::uint32_t seen = control->progress.load();
    const bool done = synced ? passed(control->synced_log.load(), control->synced_to.load(), log, to)
                             : passed(control->written_log.load(), control->written_to.load(), log, to);
    if (done) return 0;
    if (!daemon_there()) {
      LG_error(synced ? msg::log_daemon_fatal_sync : msg::log_daemon_fatal);
      return log_put::flush_failed;
    }
    os::futex_wait(control->progress, seen, poll);
  }
}

int lg_put_record(STR record, std::int32_t transaction_id, int kind) {
  LGCTL* control = log_control();
  if (!control) return 0;
  const std::uint32_t total = static_cast<std::uint32_t>(record.size()) + log_record_header;
  const bool tx_end = kind == log_kind::tx_commit || kind == log_kind::tx_rollback;
  bool warned = false;
  std::chrono::steady_clock::time_point no_space_since{};
  for (;;) {
    const Admission admitted = admission(*control, warned, no_space_since);
    if (admitted.what == Admission::done) return admitted.rc;
    if (admitted.what == Admission::wait) {
      sleep_poll();
      continue;
    }
    LG_logbuf_lock();
    if (control->state.load() != log_state::accepting) {
      LG_logbuf_unlock();
      sleep_poll();
      continue;
    }
    const bool on_tape = (control->flags.load() & log_flag::tape) && control->filesize.load() == 0;
    if (const int refused = refusal(*control, record, total, transaction_id, tx_end, on_tape)) return refused;
    if (!on_tape && total > control->filesize.load() - control->bytes_put.load()) {
      // The record belongs in the next log file: everyone waits while the daemon switches.
      control->flags.fetch_or(log_flag::writers_wait);
      LG_logbuf_unlock();
      ask_for_flush(*control);
      continue;
    }
    if (const int rc = put_locked(*control, record, kind, total); rc != 0) return rc;
    if (kind == log_kind::commit_start || kind == log_kind::structural) {
      const bool synced = kind == log_kind::structural || (control->flags.load() & log_flag::durable);
      if (lg_wait_written(synced) != 0) return log_put::flush_failed;
    }
    return 0;
  }
}

int LG_log_data(STR data1, STR data2, std::int32_t log_number, int kind) {
  if (LG_rollf_process) return 0;
  const std::int32_t state = lg_daemon_state();
  if (state == log_state::off || state == log_state::down) return 0;
  if (state == log_state::gone) {
    say_daemon_gone();
    return log_put::daemon_gone;
  }
  return lg_put_record(lg_build_record(data1, data2, log_number, kind, 0), 0, kind);
}

int lg_log_tx_send(STR data1, STR data2, std::int32_t log_number, int kind, std::int32_t tag,
                   std::int32_t transaction_id) {
  if (LG_rollf_process) return 0;
  const std::int32_t state = lg_daemon_state();
  if (state == log_state::gone || state == log_state::down) {
    say_daemon_gone();
    return log_put::daemon_gone;
  }
  return lg_put_record(lg_build_record(data1, data2, log_number, kind, tag), transaction_id, kind);
}

}  // namespace kestrune
