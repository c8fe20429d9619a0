// zenetd: the server of the remote-file service "zenet". Run in an installation (ZEHOME), it
// listens on TCP and serves each client in a child process of its own: an engine process that
// speaks TLS with the client, logs it in through PAM, and then acts only as that user.
//
//   zenetd [--listen ADDRESS:PORT]
//
// Without --listen it listens on 127.0.0.1 at the port of the services file's "zenet" line;
// only --listen puts it on another address. Port 0 takes a free one. The first line of output
// is the port. The server presents <shared>/pelrpc/zenetd.pem with the key zenetd.key, and does
// not start when the key may be read by others than its owner. `zenetd --serve` is the child:
// its standard input is the client's connection.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command/accounts/setup.h"
#include "file/access/serve.h"
#include "file/remote/requests.h"
#include "host/files/net_served.h"
#include "host/life/init.h"
#include "host/seams/command_seams.h"
#include "nls/session/session.h"
#include "os/process/process.h"
#include "os/process/signal.h"
#include "os/process_ids.h"
#include "os/sockets/socket.h"
#include "platform/home.h"
#include "platform/terminal/terminal_type.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/services.h"
#include "rpc/tls.h"

namespace kestrune {
namespace {

// The child: TLS with the client on standard input, then a new engine process that serves it
// and ends with it, its files closed and its locks released.
int serve_child() {
  const os::Result socket = os::duplicate(0);
  if (!socket.ok()) return 1;
  int status = 0;
  const int connection = rpc_adopt_tls(static_cast<int>(socket.value), status);
  if (connection == 0) return 1;
  set_own_ttytype(tty_bit::rpc_server);
  init(static_cast<int>(InitMode::exit));
  ze_init_global_function_pointers();
  ze_init_runtime_environment();
  plug_net_served_calls();
  NetServeOptions options;
  options.nls = NLSon != 0;  // announced at log-in, for the client to check against its own
  (void)net_serve(connection, options);
  ze_cleanup_runtime_environment();
  fin(0);
}

std::optional<int> open_listener(const std::string& listen, int& port) {
  std::optional<std::uint32_t> address = os::parse_address("127.0.0.1");
  if (!listen.empty()) {
    const std::size_t colon = listen.rfind(':');
    address = os::parse_dotted_quad(listen.substr(0, colon));
    port = colon == std::string::npos ? -1 : std::atoi(listen.c_str() + colon + 1);
    if (!address || port < 0 || port > 65535) {
      std::fprintf(stderr, "zenetd: --listen takes ADDRESS:PORT with the address in digits\n");
      return std::nullopt;
    }
  } else {
    RpcService service;
    if (rpc_find_service(net_service, std::nullopt, 0, service) != 0) {
      std::fprintf(stderr, "zenetd: the services file has no \"zenet\" line\n");
      return std::nullopt;
    }
    port = service.number1;
  }
  int status = 0;
  const int listener = rpc_listen_tcp(*address, port, status);
  if (listener < 0) {
    std::fprintf(stderr, "zenetd: cannot listen on TCP port %d (error %d)\n", port, status);
    return std::nullopt;
  }
  port = static_cast<int>(os::bound_port(listener).value);
  return listener;
}

int listen_main(const std::string& listen) {
  if (!getzehome(0)) {
    std::fprintf(stderr, "zenetd: no installation: set ZEHOME\n");
    return 1;
  }
  std::string reason;
  if (tls_load_server_identity(reason) != 0) {
    std::fprintf(stderr, "zenetd: %s\n", reason.c_str());
    return 1;
  }
  int port = 0;
  const std::optional<int> listener = open_listener(listen, port);
  if (!listener) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::vector<int> children;
  for (;;) {
    const os::WaitResult ready = os::wait_for(*listener, -1, 1000);
    rpc_reap_children(children);
    if (ready != os::WaitResult::ready) continue;
    const os::Result client = os::accept_connection(*listener);
    if (client.ok()) rpc_serve_in_child(static_cast<int>(client.value), "zenetd", children);
  }
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"The server of the remote-file service of an installation (ZEHOME)."};
  std::string listen;
  bool serve = false;
  app.add_option("--listen", listen,
                 "The TCP address and port to listen on, as ADDRESS:PORT (port 0: a free one)");
  app.add_flag("--serve", serve, "Serve the client on standard input (the server's own child)");
  CLI11_PARSE(app, argc, argv);
  return serve ? kestrune::serve_child() : kestrune::listen_main(listen);
}
