#pragma once
// What the transaction calls that can be refused answer.

#include "base/messages/message.h"

namespace kestrune {

/// What a transaction call that can be refused answers: `done`, or the number of the message that
/// refuses it (`tx_refusal`), which the caller raises with `tx_fatal`, warns with or hands on.
/// The numbers are the messages' own: programs and users see them. A look-up of the cache also
/// answers `not_found`, and a walk of it `stopped` when its visitor ended it early.
enum class [[nodiscard]] TxStatus : int{
    done = 0,
    not_found = -1,
    stopped = 1,
};
/// The status that refuses with `message`.
constexpr TxStatus tx_refusal(const Message& message) { return static_cast<TxStatus>(message.number); }
/// Whether `status` refuses with a message, and so is neither `done` nor an answer of a walk or
/// a look-up.
constexpr bool is_refusal(TxStatus status) {
  return static_cast<int>(status) > static_cast<int>(TxStatus::stopped);
}
/// The message number of a refusal.
constexpr int message_number(TxStatus status) { return static_cast<int>(status); }

}  // namespace kestrune
