#pragma once
// The roll-forward after a crash: the logs are read back up to the first damage, unfinished
// structural changes of logged files are repaired, committed transactions are redone, the
// indexes of every file it touched are rebuilt, and those files are synced. It runs alone,
// before any other process uses a logged file, and logs nothing itself.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

struct RecoveryReport {
  bool log_damaged = false;  // reading stopped at a damaged record
  std::int32_t damaged_log = 0;
  std::uint32_t damaged_at = 0;
  int repairs = 0;                   // unfinished structural changes repaired
  int transactions = 0;              // committed transactions redone
  int changes = 0;                   // writes and deletes redone, plain ones included
  std::vector<std::string> touched;  // files written, in the order first touched
  std::vector<std::string> refused;  // files left unrepaired, their changes not redone
  int problems = 0;                  // warnings given
};

/// Rolls the logs of `log_dir` forward into the files that the register in `home` (ZE.TRANS)
/// names by logging number.
RecoveryReport roll_forward(const std::string& home, const std::string& log_dir);

}  // namespace kestrune
