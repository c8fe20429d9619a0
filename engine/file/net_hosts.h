#pragma once
// The process's table of remote hosts: the hosts that remote file names have named, each with
// its connection. Files on other hosts are not served, so a host is entered but never
// connected: its handle stays -1 and its level 0.

#include "base/str.h"

namespace kestrune {

/// The usable slots of the table, numbered from 1.
inline constexpr int net_host_slots = 254;

/// What `net_host_lookup` answers for a host.
enum class NetHostAnswer { slot = 1200, handle = 1201, level = 1202 };

/// Looks up host `name`, matched as a whole name. A host not in the table gives 0 for `level`
/// and is entered, unconnected, for `slot` (its slot number) and `handle` (-1); with no free slot
/// warning 80023 and 0.
int net_host_lookup(STR name, NetHostAnswer answer);
/// The status that the last remote-file operation left; 0, since none is carried out.
extern int net_last_status;
/// Empties the table.
void net_hosts_clear();

}  // namespace kestrune
