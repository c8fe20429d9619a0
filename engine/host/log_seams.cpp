// The transaction log plugged into transactions and into the structural changes of files.

#include "host/log_seams.h"

#include <array>

#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/structural_change.h"
#include "log/control.h"
#include "log/put.h"
#include "os/file.h"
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
  bool log(FDESC& file, const WarmRecord& record, STR key) override {
    const STR image(reinterpret_cast<const char*>(record.bytes().data()), record.bytes().size());
    const std::int32_t tx = tx_logged_id();
    const int rc = tx != 0 ? lg_log_tx_send(key, image, file.log_id, log_kind::structural, tx, tx)
                           : LG_log_data(key, image, file.log_id, log_kind::structural);
    return rc == 0;
  }
  bool stamp(FDESC& file) override {
    // The change is on disk before the stamp says it is covered.
    if (file.over_handle && !os::sync_file(file.over_handle->fd()).ok()) return false;
    if (!os::sync_file(file.handle.fd()).ok()) return false;
    // The stamp: the log number, then the position of the change's record in it.
    std::array<std::byte, 8> stamp{};
    const auto log = static_cast<std::uint32_t>(lg_last_position.log);
    for (int i = 0; i < 4; ++i) {
      stamp[i] = static_cast<std::byte>(log >> (8 * i));
      stamp[4 + i] = static_cast<std::byte>(lg_last_position.position >> (8 * i));
    }
    if (!write_header_bytes(file, file.handle, header_field::recovery_stamp, stamp)) return false;
    return os::sync_file(file.handle.fd()).ok();
  }
};

LogForTransactions transactions_log;
LogForStructure structure_log;

}  // namespace

void plug_log() {
  set_transaction_log(&transactions_log);
  set_structural_log(&structure_log);
}

void unplug_log() {
  set_transaction_log(nullptr);
  set_structural_log(nullptr);
}

}  // namespace kestrune
