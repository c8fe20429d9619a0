#include "file/net_hosts.h"

#include <array>
#include <string>

#include "base/fatal.h"
#include "base/msg.h"

namespace kestrune {

int net_last_status = 0;

namespace {

struct NetHost {
  bool in_use = false;
  std::string name;
  int handle = -1;
  int level = 0;
};

std::array<NetHost, net_host_slots> hosts;

int answer_of(const NetHost& host, int slot, NetHostAnswer answer) {
  switch (answer) {
    case NetHostAnswer::slot: return slot;
    case NetHostAnswer::handle: return host.handle;
    case NetHostAnswer::level: return host.level;
  }
  return 0;
}

}  // namespace

int net_host_lookup(STR name, NetHostAnswer answer) {
  for (std::size_t i = 0; i < hosts.size(); ++i)
    if (hosts[i].in_use && hosts[i].name == name) return answer_of(hosts[i], static_cast<int>(i) + 1, answer);
  if (answer == NetHostAnswer::level) return 0;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].in_use) continue;
    hosts[i] = NetHost{true, std::string(name), -1, 0};
    return answer_of(hosts[i], static_cast<int>(i) + 1, answer);
  }
  warning(msg::net_host_table_full, name);
  return 0;
}

void net_hosts_clear() { hosts = {}; }

}  // namespace kestrune
