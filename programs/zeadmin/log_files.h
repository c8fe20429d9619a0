#pragma once
// zeadmin log on|off: making the logs and the register of logged files, and switching logging
// on and off for the files of an account.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

/// `zeadmin log on ACCOUNT FILE... [--device PATH]`: 0 or 1. The logs, when they are made, lie
/// on the block device `device` when one is given (and the configuration names none yet).
int log_on(const std::string& account, const std::vector<std::string>& files, bool ask,
           const std::string& device = {});
/// `zeadmin log off ACCOUNT FILE...`: 0 or 1.
int log_off(const std::string& account, const std::vector<std::string>& files, bool ask);

/// Which part of a file a name means.
enum class LogPart { data = 0, dict = 1, pdict = 2 };

/// Switches logging on (off) for one file of one account and its index files; false when the
/// file was refused. Changes the working directory: runs in a process of its own.
bool log_act(const std::string& account, const std::string& file, LogPart part, bool ask);
bool log_deact(const std::string& account, const std::string& file, LogPart part, bool ask);

/// What the process of one file does: switch it on or off, or only check that it can be.
enum class LogSwitch { on, off, check };

/// The process that `log on` and `log off` run for each file: an engine process that switches
/// (or checks) one file ("DICT NAME" or "PDICT NAME" for a dictionary) and ends, with status 1
/// when the file was refused.
[[noreturn]] int log_switch_process(const std::string& account, const std::string& name, bool ask,
                                    LogSwitch how);

/// `zeadmin log checkpoint`: asks the log daemon for a checkpoint, which releases the logs that
/// no roll-forward needs any more, and says what the logs hold then. 0 or 1.
int log_checkpoint();
/// `zeadmin log add COUNT`: makes COUNT more logs of `size` bytes each, in the log directory or
/// after the last log of the raw device. 0 or 1.
int log_add(int count, std::uint32_t size);

}  // namespace kestrune
