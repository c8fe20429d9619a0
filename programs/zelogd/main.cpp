// zelogd: the log daemon. Drains the log buffer of the system segment into the numbered logs (the
// log files of the log directory, or the areas of the raw log device that record LOGS.RAWDIR of
// D_ZE_LOGS names), syncs each batch once, moves the written and synced positions on so that
// waiting writers go on, and goes to the next fresh log when the current one is full. Each time
// it leaves a log (and when asked to, or while the logs are full) it takes a checkpoint: the
// data files changed in the logs that the roll-forward no longer needs are synced, the
// checkpoint moves past those logs, and they are given back as fresh logs under new numbers.
//
//   zelogd [-d LOGDIR]     the log directory (default: the installation's, record LOGS.DIR
//                          of D_ZE_LOGS; without that record the daemon does not start)
//
// Once it runs, what it reports goes to the trace file "lgterr" of the log directory.
//
// When the ARCHIVE record of D_ZE_LOGS is on and lists devices of &DEVICE&, the daemon also logs
// to tape (flag `log_flag::tape`): each log it opens goes on the next free device of the list,
// its header first, then its records in blocks of 512 bytes as they are drained, going on on the
// next device when one fills. The log files stay the log: a commit waits for its file to be
// synced, never for the tape, and a crash's roll-forward reads the files. So the part of a block
// that a batch leaves over waits in the daemon for the next batch, and is written, padded with
// zeros, when the log is left or the daemon stops; a reader of the tape meets the padding as the
// end of the log's records.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "log/control.h"
#include "log/log_file.h"
#include "log/raw_device.h"
#include "log/trace.h"
#include "os/file.h"
#include "os/process/signal.h"
#include "os/shared/futex.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"
#include "recovery/checkpoint.h"
#include "recovery/log_status.h"
#include "recovery/log_tape.h"
#include "txn/transaction.h"

using namespace kestrune;

namespace {

// SIGTERM, SIGINT and SIGHUP stop the daemon as a shut-down request does.
std::atomic<std::int32_t> signals_seen{0};

void moved(LGCTL& control) {
  control.progress.fetch_add(1);
  os::futex_wake_all(control.progress);
}

/// The next log to write: the lowest-numbered fresh one (a log is marked in use as soon as the
/// daemon opens it); 0 when there is none.
std::int32_t next_fresh(const std::string& dir) {
  std::int32_t number = 0;
  return LG_next_log(dir, 1, number) == 0 ? number : 0;
}

/// The log written to the archive devices; off unless ARCHIVE is on and lists devices.
class Archive {
 public:
  explicit Archive(LGCTL& control) : control_(control) {}
  ~Archive() { set_log_header_tape(nullptr); }

  /// Reads the ARCHIVE record and, when it is on with devices, sets flag `tape`.
  void configure() {
    int bits = 0;
    on_ = LG_get_logging_attr(bits) == 0 && (bits & 1) && (bits & 4);
    if (!on_) {
      control_.flags.fetch_and(~log_flag::tape);
      return;
    }
    Archive_Devicelist = LG_archive_devices({}, false);
    set_log_tape_header_writer(log_tape_header);
    set_log_header_tape(&tape_);
    control_.flags.fetch_or(log_flag::tape);
  }

  /// Starts log `log` on the next free device, with its header.
  void begin(const LGFILE& log) {
    if (!on_) return;
    pending_.clear();
    const int opened = LG_opentape(log.number, tape_, log_tape_mode::write);
    if (opened != 0) return stop(opened == 8 ? "every archive device is in use or full" : "no device opened");
    tape_->log.nls_mode = log.nls_mode;
    tape_->log.state = log.state;
    if (LG_write_header(tape_->log) != 0) stop("the log's header cannot be written");
  }

  /// Takes the bytes of the log that follow those already taken, and writes its whole blocks.
  void add(std::span<const char> bytes) {
    if (!on_ || !tape_ || !tape_->tape) return;
    pending_.append(bytes.data(), bytes.size());
  }
  void write_whole_blocks() {
    if (!on_ || !tape_ || !tape_->tape) return;
    const std::size_t whole = pending_.size() / log_header_size * log_header_size;
    if (whole == 0) return;
    const int written = LG_writetape(tape_, std::string_view(pending_).substr(0, whole));
    if (written != 0) return stop(written == 8 ? "every archive device is in use or full" : "a write failed");
    pending_.erase(0, whole);
  }

  /// Writes the rest of the log's last block, padded, and gives the device back as full.
  void end() {
    if (!on_ || !tape_ || !tape_->tape) return;
    write_whole_blocks();
    if (!pending_.empty() && tape_ && tape_->tape) {
      pending_.resize(log_header_size, '\0');
      if (LG_writetape(tape_, pending_) != 0) return stop("a write failed");
    }
    pending_.clear();
    (void)lg_tape_finished(tape_);
  }

 private:
  // Archiving ends, with its reason in the trace; the log files go on as before.
  void stop(const char* why) {
    std::fprintf(stderr, "zelogd: logging to tape stops: %s\n", why);
    if (tape_ && tape_->tape) (void)lg_tape_finished(tape_);
    tape_.reset();
    pending_.clear();
    Tape_laststate = 0;
    on_ = false;
    control_.flags.fetch_and(~log_flag::tape);
  }

  LGCTL& control_;
  bool on_ = false;
  std::unique_ptr<LogTape> tape_;
  std::string pending_;  // the bytes of the log short of a whole block
};

// The records that the daemon writes are those of the installation's engine processes, under the
// language switch they start with.
InstallationLogs installation{[] { return DBshmseg && DBshmseg->config.nls_on ? 1 : 0; }};

class Daemon {
 public:
  Daemon(LGCTL& control, std::string home, std::string dir)
      : control_(control), home_(std::move(home)), dir_(std::move(dir)), archive_(control) {}
  ~Daemon() { (void)LG_close(log_); }

  /// Leaves the current log (its records all written) for the next fresh one and starts its
  /// counts; false when the logs are full. Holds the buffer lock while it switches, so that no
  /// record can slip in between the last drain and the new counts.
  bool open_next() {
    LG_logbuf_lock();
    const bool leaving = log_.fd >= 0;
    if (leaving) {
      while (control_.bytes_put.load() != control_.bytes_wr.load()) {
        if (!drain()) break;
      }
      log_.end_mark = control_.bytes_wr.load();
      log_.state &= ~log_file_state::fresh;
      log_.header_dirty = true;
      (void)os::sync_file(log_.fd);
      (void)LG_close(log_);
    }
    const std::int32_t number = next_fresh(dir_);
    if (number == 0 || lg_open_log(dir_, number, log_) != 0 || !mark_in_use()) {
      // Writers see the full state, say so once and wait for a fresh log.
      control_.state.store(log_state::full);
      control_.flags.fetch_and(~log_flag::writers_wait);
      LG_logbuf_unlock();
      moved(control_);
      if (leaving) archive_.end();
      return false;
    }
    // The header gets its end mark when the log is left; until then a reader reads as far as
    // the records chain.
    control_.active_log.store(number);
    control_.bytes_put.store(log_header_size);
    control_.bytes_wr.store(log_header_size);
    control_.prev_bp.store(0);
    control_.filesize.store(log_.size);
    control_.flags.fetch_and(~log_flag::writers_wait);
    control_.state.store(log_state::accepting);
    LG_logbuf_unlock();
    moved(control_);
    // Only this thread drains, so nothing of the new log is written before its tape is ready;
    // the devices' records are read and written without holding the writers back.
    if (leaving) archive_.end();
    archive_.begin(log_);
    return true;
  }

  /// Takes the fresh mark off the log just opened, before any record goes into it, so that a
  /// daemon started after this one died never chooses it again, and records the language switch
  /// its records are written under.
  bool mark_in_use() {
    log_.state &= ~log_file_state::fresh;
    // The records come from the installation's engine processes: their language switch is the
    // one a roll-forward must run under to read them.
    log_.nls_mode = DBshmseg && DBshmseg->config.nls_on ? 1 : 0;
    if (LG_write_header(log_) == 0 && (log_.write_through || os::sync_file(log_.fd).ok())) return true;
    std::fprintf(stderr, "zelogd: the header of log %d cannot be written\n", static_cast<int>(log_.number));
    (void)LG_close(log_);
    return false;
  }

  /// Moves the checkpoint as far as it may go and gives the logs it passed back for reuse. While
  /// the logs are full nothing is being written, so the active log itself may be passed.
  /// Returns the number of logs given back for reuse. `stopping`: the daemon is leaving, and every
  /// file changed in the logs is synced, so that the next start redoes only what a transaction
  /// left open still needs.
  int checkpoint(bool idle, bool stopping = false) {
    const auto before = LG_stat(dir_);
    // While nothing is being written every log in use may be passed, the last one written too;
    // otherwise the log being written is the first one needed.
    std::int32_t written_last = 0;
    for (const LGSTATENT& log : before.value_or(std::vector<LGSTATENT>{}))
      if (!(log.state & log_file_state::fresh)) written_last = std::max(written_last, log.number);
    const std::int32_t active = idle ? written_last + 1 : control_.active_log.load();
    const CheckpointResult moved_to = take_checkpoint(home_, dir_, active, stopping);
    // Also the logs that a roll-forward's checkpoint passed.
    const auto logs = moved_to.after > 0 ? LG_stat(dir_) : std::nullopt;
    int given_back = 0;
    for (const LGSTATENT& log : logs.value_or(std::vector<LGSTATENT>{})) {
      if (log.number >= moved_to.after) break;
      // A log kept rather than reused (the keep flag) is handed over once.
      if ((log.state & log_file_state::fresh) || !handed_over_.insert(log.number).second) continue;
      if (LG_reuse(log.number, 0) != 0)
        std::fprintf(stderr, "zelogd: log %d could not be reused\n", static_cast<int>(log.number));
      else
        ++given_back;
    }
    // Moved once the checkpoint is taken and its logs given back.
    control_.chkpt_mark.fetch_add(1);
    return given_back;
  }

  /// Writes what the buffer holds, syncs it, and moves the positions on.
  bool drain() {
    const std::uint32_t from = control_.bytes_wr.load();
    const std::uint32_t to = control_.bytes_put.load();
    if (to == from || log_.fd < 0) return to == from;
    const std::span<std::byte> buffer = log_buffer();
    std::uint32_t at = from;
    while (at < to) {
      const std::uint32_t place = at % control_.buf_size;
      const std::uint32_t piece = std::min(to - at, control_.buf_size - place);
      const auto bytes = std::span(reinterpret_cast<const char*>(buffer.data()) + place, piece);
      if (lg_write(log_, bytes, at) != 0) return false;
      archive_.add(bytes);
      at += piece;
    }
    const auto number = static_cast<std::uint32_t>(log_.number);
    control_.bytes_wr.store(to);
    control_.written_to.store(to);
    control_.written_log.store(number);
    moved(control_);
    // A log opened write-through (durable commits) is on disk once written.
    if (!log_.write_through && !os::sync_file(log_.fd).ok()) return false;
    control_.synced_to.store(to);
    control_.synced_log.store(number);
    moved(control_);
    // Behind the commits that waited for the sync.
    archive_.write_whole_blocks();
    return true;
  }

  int run() {
    // Transactions handed out until now sent their records to an earlier daemon, or to none:
    // they may not commit through this one.
    control_.lowtx.store(peek_transaction_id() - 1);
    control_.daemon_pid.store(os::process_id());
    // Structural changes of logged files (splits, merges, overflow buffers, B-tree pages) go
    // into the log too, with their warm-start records: a writer killed in the middle of one
    // leaves the file for the next start to repair from its record, instead of half changed
    // with nothing that repairs it.
    control_.flags.fetch_or(log_flag::structural);
    control_.state.store(log_state::starting);
    archive_.configure();
    if (!open_next()) std::fputs("zelogd: no fresh log file in the log directory\n", stderr);
    for (;;) {
      const std::uint32_t seen = control_.flush_requests.load();
      if (control_.state.load() == log_state::accepting && !drain()) {
        std::fputs("zelogd: the log file cannot be written\n", stderr);
        control_.state.store(log_state::gone);
        moved(control_);
        return 1;
      }
      if (control_.flags.load() & log_flag::writers_wait) {
        // The checkpoint taken when the last log was left could not pass a log that a
        // transaction then open had written to; that transaction has mostly ended since. Before
        // the logs are called full, a checkpoint taken now gives such a log back.
        if (next_fresh(dir_) == 0) (void)checkpoint(false);
        if (open_next()) (void)checkpoint(false);
        continue;
      }
      if (control_.state.load() == log_state::full) {
        // Writers that wait for log space are told when no checkpoint can give a log back: then
        // only the administrator can (more logs, or an end to the transactions that hold them).
        const bool freed = checkpoint(true) > 0 || next_fresh(dir_) != 0;
        if (freed) {
          control_.flags.fetch_and(~log_flag::no_space);
        } else if (!(control_.flags.fetch_or(log_flag::no_space) & log_flag::no_space)) {
          std::fputs("zelogd: the log files are full and no checkpoint can release one\n", stderr);
          moved(control_);
        }
        if (next_fresh(dir_) == 0)
          os::futex_wait(control_.flush_requests, seen, std::chrono::milliseconds(1000));
        if (next_fresh(dir_) != 0) (void)open_next();
        if (control_.state.load() == log_state::full &&
            (signals_seen.load() != 0 || control_.request.load() != 0)) {
          control_.state.store(log_state::down);
          control_.daemon_pid.store(0);
          control_.request.store(log_request::none);
          moved(control_);
          return 0;
        }
        continue;
      }
      const std::int32_t request = control_.request.load();
      if (signals_seen.load() != 0 || request == log_request::shut_down) {
        control_.state.store(log_state::stopping);
        (void)drain();
        log_.end_mark = control_.bytes_wr.load();
        log_.header_dirty = true;
        (void)os::sync_file(log_.fd);
        (void)LG_close(log_);
        archive_.end();
        // A clean stop leaves a checkpoint past everything written, so that the next start
        // reads back only what came after it. A transaction still open (its shell killed) keeps
        // its logs, but what ended before the stop is on disk and is not redone.
        (void)checkpoint(true, true);
        control_.state.store(log_state::down);
        control_.request.store(log_request::none);
        control_.daemon_pid.store(0);
        moved(control_);
        return 0;
      }
      if (request == log_request::checkpoint) {
        (void)checkpoint(false);
        control_.request.store(log_request::none);
      }
      os::futex_wait(control_.flush_requests, seen, std::chrono::milliseconds(10));
    }
  }

 private:
  LGCTL& control_;
  std::string home_;
  std::string dir_;
  std::set<std::int32_t> handed_over_;
  LGFILE log_;
  Archive archive_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string home;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zelogd [-d LOGDIR]\n");
      return 2;
    }
  }
  os::use_engine_file_modes();  // its trace: the owner's and the group's only
  if (library_attach() != AttachStatus::ok) return 1;
  // The log layer reads where the installation keeps its logs: the raw device of LOGS.RAWDIR,
  // when it names one.
  set_log_installation(&installation);
  if (const auto found = getzehome(1)) home = std::string(*found);
  if (dir.empty()) {
    // Only where the starts of the engine look for the logs to roll them forward.
    int status = 0;
    dir = lg_log_dir_path({}, true, status);
    if (status != 0 || dir.empty()) {
      std::fputs("zelogd: the log directory is not known: record LOGS.DIR of D_ZE_LOGS cannot be read\n",
                 stderr);
      return 1;
    }
  }
  LGCTL* control = log_control();
  if (!control) {
    std::fputs("zelogd: the system segment has no log area\n", stderr);
    return 1;
  }
  const std::int32_t pid = control->daemon_pid.load();
  if (pid != 0 && pid != os::process_id() && os::process_alive(pid)) {
    std::fprintf(stderr, "zelogd: the log daemon already runs as process %d\n", pid);
    return 1;
  }
  if (LG_init_trace(dir, "lgterr") != 0)
    std::fprintf(stderr, "zelogd: the trace file cannot be opened in %s\n", dir.c_str());
  os::start_signal_forwarding(&signals_seen, -1);
  // On a raw device every log that has not been released is listed, whatever its state letter.
  if (LG_rawinit(1) != 0) std::fputs("zelogd: the logs of the raw log device cannot be listed\n", stderr);
  // A daemon killed while it gave a log back leaves the reuse to finish from its journal, before
  // any log is chosen: otherwise the next number is taken and no log is given back again.
  if (LG_recovery_reuse() != 0)
    std::fputs("zelogd: an interrupted reuse of a log could not be finished\n", stderr);
  Daemon daemon(*control, home, dir);
  const int rc = daemon.run();
  set_log_installation(nullptr);
  library_detach();
  return rc;
}
