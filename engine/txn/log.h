#pragma once
// The transaction log as transactions see it: the records a logged chain sends (its begin,
// changes, pre-images, the start of its commit's writes and its end). The log plugs itself in;
// absent, logging is off, and a chain that the installation wants logged is refused.

#include <cstdint>

#include "base/str.h"

namespace kestrune {

/// Kinds of the transaction records.
namespace tx_log_kind {
inline constexpr int begin = 5, commit = 6, rollback = 7, write = 8, remove = 9;
inline constexpr int pre_image = 11, commit_start = 12, no_pre_image = 15;
}  // namespace tx_log_kind

class TransactionLog {
 public:
  virtual ~TransactionLog() = default;
  /// Whether the log daemon is there to take records.
  virtual bool daemon_ok() = 0;
  /// Sends one record: 0, or the log's failure status (-4, -5 and -7 leave the chain logged).
  virtual int send(STR key, STR data, int log_number, int kind, std::int32_t tx_id, std::int32_t top_id) = 0;
  /// Whether transaction `id` was handed out before the log daemon now running started: its
  /// earlier records went to a daemon that is gone, so it may not commit.
  virtual bool before_daemon(std::int32_t id) = 0;
};
void set_transaction_log(TransactionLog* log);
TransactionLog* transaction_log();

}  // namespace kestrune
