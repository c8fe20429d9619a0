#include "rpc/server.h"

#include <cerrno>

#include "os/file.h"
#include "os/files/directory.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/services.h"
#include "rpc/status.h"

namespace kestrune {

int RpcReplies::send_part() {
  const int status = rpc_send_reply(connection_, items);
  items.clear();
  return status;
}

void RpcDispatcher::add(std::string name, RpcProcedure procedure) {
  procedures_[std::move(name)] = std::move(procedure);
}

int RpcDispatcher::serve_one(int connection) const {
  std::string_view name;
  RpcItems request;
  if (const int status = rpc_receive_request(connection, name, request)) return status;
  const auto found = procedures_.find(name);
  if (found == procedures_.end()) return rpc_send_reply(connection, {}, rpc_status::no_such_procedure);
  RpcReplies reply(connection);
  found->second(connection, request, reply);
  return rpc_send_reply(connection, reply.items);
}

int RpcDispatcher::serve(int connection) const {
  for (;;)
    if (const int status = serve_one(connection)) return status;
}

int rpc_listen_unix(STR service, int& status) {
  const std::optional<std::string> directory = rpc_directory();
  if (!directory || !rpc_usable_service_name(service)) {
    status = directory ? EINVAL : ENOENT;
    return -1;
  }
  (void)os::make_directory(*directory, 0755);
  const os::Result listener = os::listen_unix(*directory + "/" + std::string(service) + ".sock");
  status = listener.error;
  return listener.ok() ? static_cast<int>(listener.value) : -1;
}

int rpc_listen_tcp(std::uint32_t address, int port, int& status) {
  const os::Result listener = os::listen_tcp({address, static_cast<std::uint16_t>(port)});
  status = listener.error;
  return listener.ok() ? static_cast<int>(listener.value) : -1;
}

int rpc_accept(int listener, int& status) {
  const os::Result accepted = os::accept_connection(listener);
  status = accepted.error;
  if (!accepted.ok()) return 0;
  return rpc_adopt(static_cast<int>(accepted.value));
}

void rpc_serve_in_child(int client, const std::string& program, std::vector<int>& children) {
  os::SpawnOptions options;
  options.input = client;
  options.new_session = true;
  options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
  const os::Result child = os::spawn(os::executable_path(), {program, "--serve"}, options);
  (void)os::close_file(client);
  if (child.ok()) children.push_back(static_cast<int>(child.value));
}

void rpc_reap_children(std::vector<int>& children) {
  std::erase_if(children, [](int pid) { return os::wait_child(pid, false).ended; });
}

}  // namespace kestrune
