#include "file/remote/net_hosts.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/remote/hosts.h"

namespace kestrune {

int net_last_status = 0;

namespace {

int answer_of(const NetHost& host, int slot, NetHostAnswer answer) {
  switch (answer) {
    case NetHostAnswer::slot: return slot;
    case NetHostAnswer::handle: return host.connection;
    case NetHostAnswer::level: return host.timeout;
  }
  return 0;
}

}  // namespace

int net_host_lookup(STR name, NetHostAnswer answer) {
  // Whole names only: "db" is not the host "db2".
  for (int i = 1; i < net_host_entries; ++i) {
    const NetHost& host = net_host(i);
    if (host.in_use && host.host_name == name) return answer_of(host, i, answer);
  }
  if (answer == NetHostAnswer::level) return 0;
  for (int i = 1; i <= net_host_last_new; ++i) {
    NetHost& host = net_host(i);
    if (host.in_use) continue;
    host = NetHost{};
    host.in_use = true;
    host.host_name = std::string(name);
    return answer_of(host, i, answer);
  }
  warning(msg::net_host_table_full, name);
  return 0;
}

void net_hosts_clear() {
  for (int i = 0; i < net_host_entries; ++i) net_host_drop(i), net_host(i) = NetHost{};
}

}  // namespace kestrune
