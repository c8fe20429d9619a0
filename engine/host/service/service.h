#pragma once
// The service: the one process that owns an installation's lifetime. It lays the system segment
// out, starts the daemons (the log daemon, the deadlock daemon when its configuration switches it
// on, the replication daemons when replication is on) and holds the shared catalog and NLS
// segments for the installation; at the end it asks the daemons to stop.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

/// The deadlock daemon's settings, from "zedlockd.config" in the home: one setting a line, the
/// first character naming it and the value after the first "=".
struct DeadlockSettings {
  int timeout = 0;       // t: seconds between searches, at least 15
  int mode = 0;          // r: how the victim is chosen, 0 to 2
  int start = 0;         // s: 1 starts the daemon with the service
  std::string log_path;  // l: where the daemon writes what it did
};
/// Reads the settings over `into` (lines that are absent leave their value); false after
/// printing when the file cannot be opened.
bool LK_read_config(const std::string& home, DeadlockSettings& into);

/// The word that holds the deadlock daemon's process id while it runs (0 for none); null when
/// not attached.
std::atomic<std::int32_t>* deadlock_daemon_word();

/// The directory of the installation's programs: "<home>/bin" when it holds `zebootd`, else the
/// directory of the running program.
std::string service_bin_directory(const std::string& home);

/// Records the service and starts the daemons: 1, or 0 after reporting. The segment is laid out
/// again only when no other engine process is attached to it.
int ze_service_init(std::int32_t pid, std::uint64_t routine);
/// 1 takes the catalog segment, 2 drops it, 3 and 4 the same for the NLS segment: 1 or 0.
int ze_service_request(int n);
/// Asks the daemons to stop and drops the held segments: 0, or -1 when none was held.
int ze_service_fin();

}  // namespace kestrune
