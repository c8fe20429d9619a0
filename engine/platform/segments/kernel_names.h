#pragma once
// Small platform services: names of the installation's shared objects, file identity, path
// comparison and splitting, the root path, the text of OS errors, wide text, and the report
// of a fatal machine fault.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/messages/message.h"
#include "base/str.h"

namespace kestrune {

/// The name under which one of the engine's shared objects ("ZE_MUTEX_00001",
/// "kestrune.proclock", "kestrune.sigevent.123", ...) is known. Every name is made private to
/// the installation by a prefix naming the home directory's identity (device and inode), so
/// that two homes never share an object.
std::string kernel_object_name(std::string_view name);

/// The identity of the home directory, "kestrune-<device>-<inode>" in hexadecimal; empty when
/// there is no home.
std::string home_identity();

/// A file's identity: device and inode of the file itself (links are the same file).
struct FileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};
/// The identity of the file at `path`, or nothing when it does not exist.
std::optional<FileIdentity> nt_inode(const std::string& path);

/// Asks the service process to keep the installation's segments: a service process holds every
/// segment it opened for as long as it runs, so there is nothing more to run in it. 0 while a
/// service process is recorded in the system segment; otherwise warning 15037 and -1.
int nt_inform_service(std::int64_t argument);

/// The name of a fault code, as the fault report shows it.
std::string_view nt_exception_name(std::uint32_t code);

/// What the fault report knows of a machine fault.
struct FaultReport {
  std::uint32_t code = 0;      // one of the codes `nt_exception_name` knows
  std::uintptr_t address = 0;  // the instruction that faulted
  std::uintptr_t target = 0;   // for an access violation, the address touched
  bool write = false;          // for an access violation: a write, not a read
};
/// The lines the report prints on the standard error stream when it is a terminal; with
/// `in_locale_hook`, the fault came from inside a locale's hook function.
std::string fault_report_text(const FaultReport& report, bool in_locale_hook = false);
/// The text of the fault's entry in the event log.
std::string fault_event_text(const FaultReport& report);
/// Installs the fault report for this process: a fault is entered in the event log, prints the
/// report (when standard input is a terminal), records exit status -1 and ends the process; with
/// ZE_CRASH_DUMP set the system's own handling runs instead, after the report. `in_locale_hook`,
/// when given, tells whether the fault came from inside a locale's hook and clears that mark.
void install_fault_report(void (*record_exit_status)(int status), bool (*in_locale_hook)() = nullptr);
/// Takes the fault report away again: the faults are handled as before it was installed.
void remove_fault_report();

/// The OS's text for an error number; empty when it has none.
std::string nt_error_text(int code);
/// Prints it on standard output and ends the line.
void nt_printerr(int code);
/// Writes it to `out` without a line end.
void nt_fprinterr(std::FILE* out, int code);
/// Prints `message` with the OS error `code` as its argument, then the error's text.
void nt_win32err(const Message& message, int code);

/// Engine text to UTF-16: with national language support on, the internal UTF-8 is decoded;
/// otherwise each byte is one character. A byte sequence that is not UTF-8 is fatal (15038).
std::u16string STRtWSTR(STR text);
/// UTF-16 to engine text, the reverse of `STRtWSTR`.
std::string WSTRtstr(std::u16string_view text);
/// Whether wide-text conversion decodes UTF-8; follows the configuration's NLS switch.
void set_wide_text_utf8(bool on);

/// Path comparison: 0 when the first `n` bytes of both are the same path text, -1 otherwise
/// (also when either is shorter than `n`). Paths are case-sensitive on this platform.
int STRpathncmp(STR left, STR right, std::size_t n);
/// 0 when both are the same path text, -1 otherwise.
int STRpathcmp(STR left, STR right);

/// Where a path lies in the database's directory files.
struct DirectoryPart {
  int type = -1;     // 1 a type-1 directory file, 30 a dynamic file, 19 any other directory
  std::string dir;   // the file's directory
  std::string rest;  // the rest of the path below it
};
/// Finds the directory-type database file that holds `path`: the first prefix that is a
/// type-1 or type-30 file's directory, else the path's parent (type 19). Type -1 when a prefix
/// does not exist.
DirectoryPart getdirnam(std::string_view path);

/// The engine root path: the home directory followed by "/".
std::string nt_zerptr();
/// The root path followed by `name`.
std::string nt_ze_root(std::string_view name);

/// The directory of shared components (under the home); with `flag` 0 nothing when there is
/// no home, else "" then.
std::optional<std::string> getpelshared(int flag);

}  // namespace kestrune
