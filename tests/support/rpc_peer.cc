// A server of the RPC library for tests: `rpc_peer [ADDRESS:]PORT` listens on TCP (port 0 takes
// a free one), prints the port it got on its first line, and serves one client at a time:
//   echo  its items back, as they came;
//   many  n items for the integer n, cycling through the four types: the integer i, the
//         number i + 0.5, the string "s<i>", the binary block "b<i>" (i from 1).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/server.h"

namespace {

using namespace kestrune;

RpcDispatcher procedures() {
  RpcDispatcher dispatcher;
  dispatcher.add("echo", [](int, const RpcItems& request, RpcReplies& reply) { reply.items = request; });
  dispatcher.add("many", [](int, const RpcItems& request, RpcReplies& reply) {
    const int n = request.empty() ? 0 : request.front().integer;
    for (int i = 1; i <= n; ++i) {
      switch (i % 4) {
        case 1: reply.items.push_back(RpcItem::of_integer(i)); break;
        case 2: reply.items.push_back(RpcItem::of_number(i + 0.5)); break;
        case 3: reply.items.push_back(RpcItem::of_string(reply.keep("s" + std::to_string(i)))); break;
        case 0: reply.items.push_back(RpcItem::of_binary(reply.keep("b" + std::to_string(i)))); break;
      }
    }
  });
  return dispatcher;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string where = argc > 1 ? argv[1] : "0";
  const std::size_t colon = where.rfind(':');
  const std::string host = colon == std::string::npos ? "127.0.0.1" : where.substr(0, colon);
  const int port = std::atoi(where.c_str() + (colon == std::string::npos ? 0 : colon + 1));
  const std::optional<std::uint32_t> address = os::parse_address(host);
  int status = 0;
  const int listener = address ? rpc_listen_tcp(*address, port, status) : -1;
  if (listener < 0) {
    std::fprintf(stderr, "rpc_peer: cannot listen on %s (%d)\n", where.c_str(), status);
    return 1;
  }
  std::printf("%d\n", static_cast<int>(os::bound_port(listener).value));
  std::fflush(stdout);
  const RpcDispatcher dispatcher = procedures();
  for (;;) {
    const int connection = rpc_accept(listener, status);
    if (connection == 0) continue;
    (void)dispatcher.serve(connection);
    (void)rpc_close(connection);
  }
}
