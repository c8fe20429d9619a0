#pragma once
// Log records: their text form, putting them into the log buffer and waiting until the daemon has
// written (or synced) them.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Kinds of log records.
namespace log_kind {
inline constexpr int write = 1, remove = 2, clear = 4, tx_begin = 5, tx_commit = 6, tx_rollback = 7;
inline constexpr int tx_write = 8, tx_delete = 9, pre_image = 11, commit_start = 12, structural = 13;
inline constexpr int no_pre_image = 15;
}  // namespace log_kind

/// Failures of a put.
namespace log_put {
inline constexpr int ok = 0, lock_failed = -1, daemon_gone = -3, before_daemon = -4, too_large = -5;
inline constexpr int flush_failed = -6, outlived_capacity = -7;
}  // namespace log_put

/// The record text: checksum, kind, logging number, tag ("RSVD" for 0), the two lengths joined
/// by "*", data 1 and data 2, each followed by 0xFF.
std::string lg_build_record(STR data1, STR data2, std::int32_t log_number, int kind, std::int32_t tag);

/// Puts a record into the buffer; kinds 12 and 13 then wait for it to be written (and synced,
/// for 13 always, for 12 when durable commits are on). 0 or one of `log_put`.
int lg_put_record(STR record, std::int32_t transaction_id, int kind);

/// A data record (kinds 1, 2, 4, 13 outside a transaction): 0 with logging off or the daemon shut
/// down, -3 when the daemon died.
int LG_log_data(STR data1, STR data2, std::int32_t log_number, int kind);
/// A transaction record: -3 also when the daemon shut down.
int lg_log_tx_send(STR data1, STR data2, std::int32_t log_number, int kind, std::int32_t tag,
                   std::int32_t transaction_id);

/// Asks the daemon to write the buffer and waits until it has written everything this process put
/// so far; `synced` waits until that is synced too. 0, or -6 when the daemon died or stopped.
int lg_wait_written(bool synced);

}  // namespace kestrune
