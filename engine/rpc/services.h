#pragma once
// The RPC services file, `<shared>/pelrpc/pelrpcservices`: one service a line, as the six
// white-space separated fields
//
//   service  program  host-patterns  transport  number1  number2
//
// A "#" starts a comment. The host patterns are separated by commas; "*" and "default" match
// every host, a dotted address the host of that address, a name the host of its first address.
// A service may stand on several lines for different hosts: the first line whose patterns
// match is taken. Number 1 is the service's TCP port.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The transports of a services line.
enum class RpcTransport { tcp = 1, lan = 2 };

struct RpcService {
  std::string program;
  int number1 = 0;
  int number2 = 0;
  RpcTransport transport = RpcTransport::tcp;
};

/// The path of the services file; nothing when there is no shared directory.
std::optional<std::string> rpc_services_path();
/// The directory of the services file and the services' Unix sockets.
std::optional<std::string> rpc_directory();

/// Looks `service` up for the host at `address` (any host when none is given). The status is
/// 0, 81013 (no shared directory, or the file cannot be read) or 81014 (no line matches). With
/// `trace_level` 1 or more the look-up writes what it checks to the diagnostic log.
[[nodiscard]] int rpc_find_service(STR service, std::optional<std::uint32_t> address, int trace_level,
                                   RpcService& found);

/// True when `service` can name a file of the RPC directory: not empty, no "/" and not a
/// name of a directory.
bool rpc_usable_service_name(STR service);

/// True when `pattern` names the host at `address`.
bool rpc_host_match(STR pattern, std::uint32_t address);

}  // namespace kestrune
