// zeserver: the server of the remote SQL procedures. Run in an installation (ZEHOME), it listens
// on the Unix socket of the service "zeserver" and on TCP, and serves each client in a child
// process of its own, an engine process that logs the client on and then acts only as that user.
//
//   zeserver [--listen ADDRESS:PORT]
//
// Without --listen the TCP listener is 127.0.0.1 at the port of the services file's line for
// zeserver (none without one); the password of a TCP log-on travels only complemented, so only
// --listen puts the server on another address. Port 0 takes a free one. The first line of
// output is the TCP port (0 for none). `zeserver --serve` is the child: its standard input is
// the client's connection.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command/accounts/setup.h"
#include "host/life/init.h"
#include "host/seams/command_seams.h"
#include "os/process/process.h"
#include "os/process/signal.h"
#include "os/process_ids.h"
#include "os/sockets/socket.h"
#include "platform/home.h"
#include "platform/terminal/terminal_type.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/services.h"
#include "sqlapi/remote/remote_server.h"

namespace kestrune {
namespace {

constexpr const char* service_name = "zeserver";

// The child: a new engine process for the client on standard input, which ends with it.
int serve_child() {
  const os::Result connection = os::duplicate(0);
  if (!connection.ok()) return 1;
  set_own_ttytype(tty_bit::rpc_server);
  init(static_cast<int>(InitMode::exit));
  ze_init_global_function_pointers();
  ze_init_runtime_environment();
  ze_init_SQL_environment();
  // The process's own connection is opened as the client's user, once it has logged on.
  (void)sql_remote_serve(rpc_adopt(static_cast<int>(connection.value)),
                         [] { (void)ze_init_local_connect(); });
  ze_cleanup_runtime_environment();
  fin(0);
}

struct Listeners {
  int unix_socket = -1;
  int tcp = -1;
  int port = 0;
};

std::optional<Listeners> open_listeners(const std::string& listen) {
  Listeners l;
  int status = 0;
  l.unix_socket = rpc_listen_unix(service_name, status);
  if (l.unix_socket < 0) {
    std::fprintf(stderr, "zeserver: cannot listen on the Unix socket of %s (error %d)\n", service_name,
                 status);
    return std::nullopt;
  }
  std::optional<std::uint32_t> address = os::parse_address("127.0.0.1");
  int port = 0;
  if (!listen.empty()) {
    const std::size_t colon = listen.rfind(':');
    address = os::parse_dotted_quad(listen.substr(0, colon));
    port = colon == std::string::npos ? -1 : std::atoi(listen.c_str() + colon + 1);
    if (!address || port < 0 || port > 65535) {
      std::fprintf(stderr, "zeserver: --listen takes ADDRESS:PORT with the address in digits\n");
      return std::nullopt;
    }
  } else {
    RpcService service;
    if (rpc_find_service(service_name, std::nullopt, 0, service) != 0) return l;
    port = service.number1;
  }
  l.tcp = rpc_listen_tcp(*address, port, status);
  if (l.tcp < 0) {
    std::fprintf(stderr, "zeserver: cannot listen on TCP port %d (error %d)\n", port, status);
    return std::nullopt;
  }
  l.port = static_cast<int>(os::bound_port(l.tcp).value);
  return l;
}

int listen_main(const std::string& listen) {
  if (!getzehome(0)) {
    std::fprintf(stderr, "zeserver: no installation: set ZEHOME\n");
    return 1;
  }
  const std::optional<Listeners> l = open_listeners(listen);
  if (!l) return 1;
  std::printf("%d\n", l->port);
  std::fflush(stdout);
  std::vector<int> children;
  for (;;) {
    // One wait serves both listeners: the Unix one stands in the place of the wake-up.
    const os::WaitResult ready = os::wait_for(l->tcp, l->unix_socket, 1000);
    rpc_reap_children(children);
    int listener = -1;
    if (ready == os::WaitResult::ready) listener = l->tcp;
    if (ready == os::WaitResult::woken) listener = l->unix_socket;
    if (listener < 0) continue;
    const os::Result client = os::accept_connection(listener);
    if (client.ok()) rpc_serve_in_child(static_cast<int>(client.value), "zeserver", children);
  }
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"The server of the remote SQL procedures of an installation (ZEHOME)."};
  std::string listen;
  bool serve = false;
  app.add_option("--listen", listen,
                 "The TCP address and port to listen on, as ADDRESS:PORT (port 0: a free one)");
  app.add_flag("--serve", serve, "Serve the client on standard input (the server's own child)");
  CLI11_PARSE(app, argc, argv);
  return serve ? kestrune::serve_child() : kestrune::listen_main(listen);
}
