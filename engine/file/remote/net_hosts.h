#pragma once
// What SYSTEM(1200) to SYSTEM(1202) ask of the process's table of remote hosts
// (`file/remote/hosts.h`): a host's slot, its connection and its time limit.

#include "base/str.h"

namespace kestrune {

/// The usable slots of the table, numbered from 1.
inline constexpr int net_host_slots = 254;

/// What `net_host_lookup` answers for a host.
enum class NetHostAnswer { slot = 1200, handle = 1201, level = 1202 };  // level: the time limit

/// Looks up host `name`, matched as a whole name. A host not in the table gives 0 for `level`
/// and is entered, unconnected, for `slot` (its slot number) and `handle` (-1); with no free slot
/// warning 80023 and 0.
int net_host_lookup(STR name, NetHostAnswer answer);
/// The status that the last remote-file operation left.
extern int net_last_status;
/// Closes every connection and empties the table.
void net_hosts_clear();

}  // namespace kestrune
