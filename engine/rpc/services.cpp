#include "rpc/services.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "os/sockets/socket.h"
#include "platform/segments/kernel_names.h"
#include "platform/utility.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

void trace(int level, int at_least, std::string_view text) {
  if (level >= at_least) log_diagnostic("rpc_srvfil", text);
}

struct ServiceLine {
  std::string service, program, hosts, transport;
  int number1 = 0, number2 = 0;
};

// A line of the six fields; nothing when it has fewer or its numbers are not numbers.
std::optional<ServiceLine> parse_line(std::string line) {
  if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  std::istringstream fields(line);
  ServiceLine parsed;
  if (!(fields >> parsed.service >> parsed.program >> parsed.hosts >> parsed.transport >> parsed.number1 >>
        parsed.number2))
    return std::nullopt;
  return parsed;
}

bool hosts_match(const std::string& hosts, std::uint32_t address, int trace_level) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = hosts.find(',', start);
    const std::string pattern =
        hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    trace(trace_level, 2, fmt::format("Checking host: {}", pattern));
    if (!pattern.empty() && rpc_host_match(pattern, address)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

std::optional<std::string> rpc_directory() {
  const std::optional<std::string> shared = getpelshared(0);
  if (!shared) return std::nullopt;
  return *shared + "/pelrpc";
}

std::optional<std::string> rpc_services_path() {
  const std::optional<std::string> directory = rpc_directory();
  if (!directory) return std::nullopt;
  return *directory + "/pelrpcservices";
}

int rpc_find_service(STR service, std::optional<std::uint32_t> address, int trace_level, RpcService& found) {
  const std::optional<std::string> path = rpc_services_path();
  if (!path) return rpc_status::services_unreadable;
  std::ifstream file(*path);
  if (!file) return rpc_status::services_unreadable;
  trace(trace_level, 5, fmt::format("looking for service {}", service));
  std::string line;
  while (std::getline(file, line)) {
    const std::optional<ServiceLine> parsed = parse_line(line);
    if (!parsed || parsed->service != service) continue;
    trace(trace_level, 2, fmt::format("Found service={}", parsed->service));
    if (address && !hosts_match(parsed->hosts, *address, trace_level)) continue;
    found.program = parsed->program;
    found.number1 = parsed->number1;
    found.number2 = parsed->number2;
    found.transport = parsed->transport == "LAN" ? RpcTransport::lan : RpcTransport::tcp;
    return rpc_status::ok;
  }
  if (file.bad()) return rpc_status::services_unreadable;
  trace(trace_level, 1, "did not find service");
  return rpc_status::service_not_listed;
}

bool rpc_usable_service_name(STR service) {
  return !service.empty() && service != "." && service != ".." && service.find('/') == STR::npos &&
         service.find('\0') == STR::npos;
}

// A dotted pattern is read by the resolver without a look-up.
bool rpc_host_match(STR pattern, std::uint32_t address) {
  if (pattern == "*" || pattern == "default") return true;
  return os::first_address(std::string(pattern)) == address;
}

}  // namespace kestrune
