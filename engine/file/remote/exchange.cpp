#include "file/remote/exchange.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/remote/hosts.h"
#include "platform/segments/process_segment.h"
#include "rpc/connection.h"
#include "rpc/status.h"

namespace kestrune {

NetRequest& NetRequest::start() {
  items_.clear();
  texts_used_ = 0;
  return *this;
}

NetRequest& NetRequest::integer(std::int32_t value) {
  items_.push_back(RpcItem::of_integer(value));
  return *this;
}

NetRequest& NetRequest::bytes(std::string_view data) {
  items_.push_back(RpcItem::of_binary(data));
  return *this;
}

NetRequest& NetRequest::wide(std::int64_t value, int server_protocol) {
  if (server_protocol < net_protocol::text_numbers || texts_used_ >= 4)
    return integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  std::string& text = texts_[texts_used_++];
  text = std::to_string(value);
  return bytes(text);
}

NetRequest& net_request() {
  static NetRequest request;
  return request;
}

RpcItems& net_reply() {
  static RpcItems reply;
  return reply;
}

int net_exchange(int index, NetCode code, NetCode reply_code) {
  RpcItems& reply = net_reply();
  reply.clear();
  NetRequest& request = net_request();
  request.integer(net_code(code));
  NetHost& host = net_host(index);
  int status = 0;
  if (!host.in_use || host.connection <= 0) {
    status = rpc_status::connection_lost;
  } else {
    // A host without a time limit of its own waits the installation's NETWAIT, so that a server
    // that has stopped answering is left for a new connection, with warning 81015 each time.
    const int seconds = host.timeout > 0 ? host.timeout : std::max(net_default_wait, 0);
    const int limit_ms = static_cast<int>(std::min<std::int64_t>(std::int64_t{seconds} * 1000, INT32_MAX));
    status = rpc_call(host.connection, net_procedure, request.items(), reply, limit_ms);
    while (status == 0) {
      if (reply.empty() || !reply.back().is(RpcType::integer)) {
        status = msg::net_bad_reply.number;
        break;
      }
      if (reply.back().integer == net_code(reply_code)) break;
      status = rpc_next(host.connection, reply, limit_ms);
    }
  }
  request.items().pop_back();
  if (status == 0) {
    reply.pop_back();
    return 0;
  }
  reply.clear();
  if (status == rpc_status::connection_lost || status == rpc_status::time_limit ||
      status == rpc_status::bad_message) {
    // The library has closed the connection: the host must connect anew.
    if (host.connection > 0) {
      (void)rpc_close(host.connection);
      host.connection = -1;
      if (host.locks_held > 0) host.locks_lost = true;
      host.locks_held = 0;
    }
  }
  return status;
}

bool net_reply_shape(std::string_view shape) {
  const RpcItems& reply = net_reply();
  bool good = reply.size() == shape.size();
  for (std::size_t i = 0; good && i < shape.size(); ++i) {
    const RpcItem& item = reply[i];
    switch (shape[i]) {
      case 'i': good = item.is(RpcType::integer); break;
      case 's': good = item.is(RpcType::binary); break;
      case 'w': good = item.is(RpcType::integer) || item.is(RpcType::binary); break;
      default: break;
    }
  }
  if (!good) {
    warning(msg::net_bad_reply);
    errno = 0;
  }
  return good;
}

std::int32_t net_int(int item) { return net_reply()[static_cast<std::size_t>(item)].integer; }

std::string_view net_bytes(int item) { return net_reply()[static_cast<std::size_t>(item)].bytes; }

std::int64_t net_wide(int item, bool& bad) {
  const RpcItem& it = net_reply()[static_cast<std::size_t>(item)];
  if (it.is(RpcType::integer)) return it.integer;
  std::int64_t value = 0;
  const char* end = it.bytes.data() + it.bytes.size();
  const auto [stop, error] = std::from_chars(it.bytes.data(), end, value);
  if (error != std::errc() || stop != end) bad = true;
  return value;
}

bool net_error_word(std::int32_t word) {
  if (word == 0) return true;
  if (word > 0 && word <= 80000) {
    errno = word;
    return false;
  }
  net_warn(word);
  errno = 0;
  return false;
}

void net_warn(int number) {
  const Message message{"", number, "", "", false};
  warning(message);
}

}  // namespace kestrune
