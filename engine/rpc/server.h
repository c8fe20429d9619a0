#pragma once
// The server half of the RPC library: listeners on a service's Unix socket and on a TCP port,
// and a dispatcher that answers each request with the procedure of its name.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/str.h"
#include "rpc/item.h"

namespace kestrune {

/// What a procedure answers: parts sent at once with `send_part`, and the last part, `items`,
/// sent when the procedure returns. `keep` holds bytes that the items view until then.
class RpcReplies {
 public:
  explicit RpcReplies(int connection) : connection_(connection) {}
  RpcItems items;
  STR keep(std::string bytes) { return kept_.emplace_back(std::move(bytes)); }
  /// Sends `items` as one part and empties it; the status of the send.
  [[nodiscard]] int send_part();

 private:
  int connection_;
  std::deque<std::string> kept_;
};

/// A procedure: the client's connection, its request's items and the reply to fill.
using RpcProcedure = std::function<void(int connection, const RpcItems& request, RpcReplies& reply)>;

class RpcDispatcher {
 public:
  void add(std::string name, RpcProcedure procedure);
  /// Answers one request; the status of reading it or of sending its reply.
  [[nodiscard]] int serve_one(int connection) const;
  /// Answers requests until the client closes the connection or it fails; the final status
  /// (81002 also when the client just closed).
  int serve(int connection) const;

 private:
  std::map<std::string, RpcProcedure, std::less<>> procedures_;
};

/// A listener: the descriptor, or -1 with `status` set to the system's error number.
[[nodiscard]] int rpc_listen_unix(STR service, int& status);
[[nodiscard]] int rpc_listen_tcp(std::uint32_t address, int port, int& status);
/// The next client of a listener as a connection number; 0 with `status` set when it failed.
[[nodiscard]] int rpc_accept(int listener, int& status);

/// Serves `client` in a child of its own: this executable again, run as `program --serve` in a
/// session of its own, so that each client is a job of its own. The client's descriptor is
/// closed here; the child's process id joins `children` when it started.
void rpc_serve_in_child(int client, const std::string& program, std::vector<int>& children);
/// Drops from `children` those that have ended.
void rpc_reap_children(std::vector<int>& children);

}  // namespace kestrune
