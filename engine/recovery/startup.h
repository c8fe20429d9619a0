#pragma once
// The roll-forward runs once for every system segment made anew, in the first engine process
// that starts with transaction logging on; the others wait until it is done.

#include <string>

namespace kestrune {

/// The log directory of the installation in `home`.
std::string recovery_log_directory(const std::string& home);

/// Rolls the logs forward unless that was done for this segment (or logging is off); waits
/// while another process does it, and takes over from one that died at it. True when the files
/// may be used: the roll-forward is done, whatever it reported.
bool recover_once(const std::string& home);

}  // namespace kestrune
