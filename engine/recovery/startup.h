#pragma once
// The roll-forward runs once for every system segment made anew, in the first engine process
// that starts with transaction logging on; the others wait until it is done.

#include <string>

namespace kestrune {

/// The log directory that a new installation's logs are made in, and that record LOGS.DIR then
/// names.
std::string recovery_log_directory(const std::string& home);

/// Rolls the logs forward unless that was done for this segment (or logging is off); waits
/// while another process does it, and takes over from one that died at it. The logs are those
/// that `LG_open` opens: of the log directory, or of the raw log device. True when the files may
/// be used: the roll-forward is done, whatever it reported. False when the log directory is not
/// known, or the logs of the raw device cannot be listed: that is reported, and the roll-forward
/// is left to the next process that starts.
bool recover_once(const std::string& home);

}  // namespace kestrune
