#pragma once
// One request to a host's remote-file service and its reply: the items go out as one message
// to the procedure " ", and the reply is read part by part until its last item is the reply
// code the request expects. The request and reply vectors are the process's own and reused, so
// a request allocates nothing once they have grown.

#include <cstdint>
#include <string>
#include <string_view>

#include "file/remote/requests.h"
#include "rpc/item.h"

namespace kestrune {

/// The process's request under construction: integers and byte strings (item types 0 and 3).
/// Byte strings view the caller's bytes, which must live until the exchange returns.
class NetRequest {
 public:
  NetRequest& start();
  NetRequest& integer(std::int32_t value);
  NetRequest& bytes(std::string_view data);
  /// A 64-bit value: decimal text for servers from 38177, else its low 32 bits.
  NetRequest& wide(std::int64_t value, int server_protocol);
  RpcItems& items() { return items_; }

 private:
  RpcItems items_;
  std::string texts_[4];  // the decimal texts of `wide` values of the request
  int texts_used_ = 0;
};

NetRequest& net_request();
/// The reply of the last exchange, its reply code taken off. Views the connection's buffer.
RpcItems& net_reply();

/// Sends `net_request()` with `code` appended to host `index` and collects the reply until
/// `reply_code`, waiting for each part the host's time limit, or NETWAIT seconds when it has none. 0, or the
/// transport's status (81002 also when the host is not connected; the connection is then closed and marked
/// so), or 80001 for a reply without a reply code.
int net_exchange(int index, NetCode code, NetCode reply_code);

/// The reply's shape: one letter an item, 'i' an integer, 's' a byte string, 'w' a 64-bit value
/// (an integer, or decimal text), '.' anything. On a mismatch warning 80001, errno 0, false.
bool net_reply_shape(std::string_view shape);
std::int32_t net_int(int item);
std::string_view net_bytes(int item);
/// A 64-bit value: decimal text, or an integer sign-extended. Text that is no number gives
/// `bad` set.
std::int64_t net_wide(int item, bool& bad);

/// The server's error word: 1 to 80000 into errno; above it a warning of that number and errno 0.
/// True when the word was 0.
bool net_error_word(std::int32_t word);
/// A warning of message `number`, whichever table holds it.
void net_warn(int number);

}  // namespace kestrune
