#pragma once
// The log configuration (D_ZE_LOGS: LOG.NEXT, LOGS.DIR, LOGS.RAWDIR, ARCHIVE, CHECKPOINT) and the
// status record of each log (ZE_LOGS, by log number: dates and times it became current and
// full, its size, its state letter), and the reuse of a released log under the next log number
// with the journal "logreuse" in the log directory that lets an interrupted reuse be finished.
// Both files lie in the home of the attached installation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/log_file.h"

namespace kestrune {

/// The state letters of a status record.
namespace log_letter {
inline constexpr char available = 'A', current = 'C', full = 'F', closed = 'N', released = 'R';
inline constexpr char close_request = 'S';  // not stored: a current log becomes full
}  // namespace log_letter

/// Gets (`get`) or sets LOGS.DIR field 2. `status` 0 when the text is there (get) or written.
std::string lg_log_dir_path(const std::string& text, bool get, int& status);
/// The same for LOGS.RAWDIR; on get a missing record gives status 2.
std::string LG_log_dir_rawpath(const std::string& text, bool get, int& status);
/// LOG.NEXT minus 1 into `out` (unchanged when the field is empty): 0, or -1.
int lg_current_log(std::int32_t& out);
/// Takes the next log number under an update lock and advances LOG.NEXT: the number, or -1.
std::int32_t LG_get_log_next();
/// Bit 1: archiving on; bit 4: archive devices listed; bit 2: checkpointing on. 0, or -1.
int LG_get_logging_attr(int& bits);
/// `which` 0 is CHECKPOINT, 1 ARCHIVE: field 2 becomes "TRUE" or "FALSE". 0, or -1.
int LG_set_logging_attr(int which, bool on);
/// Sets (`set`) or gets ARCHIVE field 3, the archive devices.
std::string LG_archive_devices(const std::string& list, bool set);
/// Puts `letter` into the status record of log `number`, with the dates and times it implies.
int LG_update_zelogs(std::int32_t number, char letter);
/// Reuses released log `number` under the next log number, in its file or in its area of the raw
/// device. `mode` 0 asked for by the daemon or the administration; 1 a reuse on the raw device
/// without the checks of the log's state and without the journal (`lg_raw_reuse`); 2 the redo
/// of an interrupted reuse. 0, or -1 after its reports.
int LG_reuse(std::int32_t number, int mode);
/// Reuses log `number` on the raw device (mode 1), listing every log of the device that has not
/// been released (raw mode 3).
int lg_raw_reuse(std::int32_t number);
/// Finishes a reuse that the journal shows interrupted: 0, or the reuse's -1.
int LG_recovery_reuse();
/// 1 when log `number` can be opened (in the log directory, or on the raw device), else 0.
int lg_log_exists(std::int32_t number);
/// Makes log `number` of `size` bytes where the installation keeps its logs and enters its status
/// record as available: a file of `dir`, or the area of the raw device after the last one (at
/// offset 0 for the first). 0, or -1 after its report (-8 when the device refuses the place).
int lg_make_log(const std::string& dir, std::int32_t number, std::uint32_t size);

/// What the log layer reads of the installation (see `LogInstallation`): the raw device of
/// LOGS.RAWDIR, empty when the configuration or the record is missing, nothing when the
/// configuration cannot be opened; and the status records of ZE_LOGS.
std::optional<std::string> lg_configured_raw_path();
std::optional<std::vector<LogStatusRecord>> lg_status_records();

/// The installation as the log layer reads it: the log directory of LOGS.DIR, the raw device and
/// the status records above, and the national-language switch that `nls_switch` gives (the
/// process's own, or in the log daemon that of the engine processes whose records it writes).
class InstallationLogs final : public LogInstallation {
 public:
  explicit InstallationLogs(std::int32_t (*nls_switch)()) : nls_switch_(nls_switch) {}
  std::optional<std::string> log_dir() override;
  std::optional<std::string> raw_path() override { return lg_configured_raw_path(); }
  std::optional<std::vector<LogStatusRecord>> status_records() override { return lg_status_records(); }
  std::int32_t nls_switch() override { return nls_switch_(); }

 private:
  std::int32_t (*nls_switch_)();
};
/// The checkpoint in a data file's header, or -1 when it cannot be opened.
std::int32_t lg_file_checkpoint(const std::string& path);
/// Clears a data file's transaction-logging flags: 0, or -1.
int lg_file_tl_off(const std::string& path);

}  // namespace kestrune
