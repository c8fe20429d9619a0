#pragma once
// zeadmin log on|off: making the logs and the register of logged files, and switching logging
// on and off for the files of an account.

#include <string>
#include <vector>

namespace kestrune {

/// `zeadmin log on ACCOUNT FILE...`: 0 or 1.
int log_on(const std::string& account, const std::vector<std::string>& files, bool ask);
/// `zeadmin log off ACCOUNT FILE...`: 0 or 1.
int log_off(const std::string& account, const std::vector<std::string>& files, bool ask);

/// Which part of a file a name means.
enum class LogPart { data = 0, dict = 1, pdict = 2 };

/// Switches logging on (off) for one file of one account and its index files. Changes the
/// working directory: runs in a process of its own.
void log_act(const std::string& account, const std::string& file, LogPart part, bool ask);
void log_deact(const std::string& account, const std::string& file, LogPart part, bool ask);

/// The process that `log on` and `log off` run for each file: an engine process that switches
/// one file ("DICT NAME" or "PDICT NAME" for a dictionary) and ends.
[[noreturn]] int log_switch_process(const std::string& account, const std::string& name, bool ask, bool on);

}  // namespace kestrune
