// The transaction log plugged into transactions and into the structural changes of files.

#include "host/seams/log_seams.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/input.h"
#include "file/descriptor.h"
#include "file/groups/structural_change.h"
#include "fileorg/warm/warm_start.h"
#include "lock/seams.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/put.h"
#include "nls/session/session.h"
#include "platform/segments/system_segment.h"
#include "recovery/log_status.h"
#include "recovery/log_tape.h"
#include "txn/log.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

class LogForTransactions final : public TransactionLog {
 public:
  bool daemon_ok() override { return LG_daemon_ok() == 0; }
  int send(STR key, STR data, int log_number, int kind, std::int32_t tx_id, std::int32_t top_id) override {
    const int rc = lg_log_tx_send(key, data, log_number, kind, tx_id, top_id);
    // The rollback of a top level whose commit had started writing must be on disk before the
    // failure is reported, or recovery would redo the commit.
    if (rc == 0 && kind == tx_log_kind::rollback && tx_id == top_id) return lg_wait_written(false);
    return rc;
  }
  bool before_daemon(std::int32_t id) override { return lg_tx_before_daemon(id); }
};

class LogForStructure final : public StructuralLog {
 public:
  bool covers(const FDESC& file) override {
    // The roll-forward logs nothing, so it must not stamp files with a position of its own.
    const LGCTL* control = log_control();
    return file.log_id != 0 && !LG_rollf_process && control &&
           (control->flags.load() & log_flag::structural) && control->state.load() != log_state::off;
  }
  LogOutcome log(FDESC& file, const WarmRecord& record, STR key) override {
    const STR image(reinterpret_cast<const char*>(record.bytes().data()), record.bytes().size());
    const std::int32_t tx = tx_logged_id();
    const int rc = tx != 0 ? lg_log_tx_send(key, image, file.log_id, log_kind::structural, tx, tx)
                           : LG_log_data(key, image, file.log_id, log_kind::structural);
    if (rc == 0) return LogOutcome::written;
    // A daemon that ended while the record was in its buffer, or while it was being written, may
    // have written it: the next start can read it though this process heard of no write.
    return rc == log_put::flush_failed ? LogOutcome::unknown : LogOutcome::refused;
  }
  bool stamp(FDESC& file) override {
    // The change is on disk before the stamp says it is covered, and the stamp waits while file
    // updates are suspended; a change whose stamp cannot be written is not covered.
    return filehdr_write_stamp(file);
  }
};

// A process died inside a change of a file. In an installation with logging, the log holds
// what finishes the change, so nobody uses the file until the next start has rolled the log
// forward into it; without logging nothing can repair it, and the error log says so.
void dead_writer_left(std::uint64_t device, std::uint64_t inode, std::uint64_t, int) {
  const LGCTL* control = log_control();
  if (control && DBshmseg && DBshmseg->config.logging != 0 && control->state.load() != log_state::off)
    (void)lg_mark_dead_writer(device, inode);
}

LogForTransactions transactions_log;
InstallationLogs installation_logs{[] { return NLSon; }};
LogForStructure structure_log;

}  // namespace

void plug_log() {
  set_transaction_log(&transactions_log);
  set_structural_log(&structure_log);
  set_log_installation(&installation_logs);
  set_damage_report(dead_writer_left);
  set_log_tape_header_writer(log_tape_header);
  // The archive reader asks the terminal for the next devices.
  set_log_tape_answer([]() -> std::optional<std::string> { return std::string(input(0, 1024, 0)); });
}

void unplug_log() {
  set_transaction_log(nullptr);
  set_structural_log(nullptr);
  set_log_installation(nullptr);
  set_damage_report(nullptr);
  set_log_tape_header_writer(nullptr);
  set_log_tape_answer(nullptr);
}

}  // namespace kestrune
