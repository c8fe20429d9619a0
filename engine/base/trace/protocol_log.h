#pragma once
// The protocol log: one text file per process into which the socket layer, the HTTP and SOAP
// client, the XML functions and the security services write trace lines. Nothing is written
// until a caller opens it, and a line only when its level is at or below the level set.
//
// Levels the callers keep to: 1 call traces, 2 errors, 3 invalid arguments replaced by
// defaults, 4 objects made and freed and the steps of an exchange, 5 and 6 data. Styles: 1
// starts a new line, 2 starts a new line with the process id, any other (0) continues the line,
// so a style-0 text ends with its own "\n".
//
// The file is created with mode 0600: it holds the data exchanged with peers. Passwords and
// credentials are masked before they reach it.

#include <cstdio>
#include <string>

#include <fmt/printf.h>

#include "base/str.h"

namespace kestrune {

/// Log styles.
inline constexpr int log_continue = 0, log_new_line = 1, log_with_pid = 2;

/// Opens (`on` non-zero) or closes the log, and sets its level. An empty path is "http.log" in
/// the current directory; a path is cut to its first 255 bytes. The settings hook, when one is
/// registered, sees the path, `on` and `level` before anything changes. The same path as the open
/// log only changes the level; another closes it and opens the new one. Closing sets the level
/// to 0. Returns 0, or 1 when the file cannot be opened: the log is then closed and the level
/// is still `level`.
int Z_setupLogging(STR path, int on, int level);

/// What the log is: its path (empty when closed), whether it is open, and its level.
struct LogInfo {
  std::string path;
  int open = 0;
  int level = 0;
};
LogInfo getLogInfo();

/// The one settings hook: called by every Z_setupLogging. A later registration replaces it;
/// null removes it.
using LogChangeHook = void (*)(STR path, int on, int level);
void setLogChangeHook(LogChangeHook hook);

/// The open log's stream, or null.
std::FILE* getLogFile();
/// The open flag (1 or 0) and the level.
void getLogState(int& open, int& level);
/// The log's path (empty when closed).
std::string getLogPath();

/// True when a message of `level` would be written: the log is open and `level` is at or below
/// its level. Callers that build costly arguments test it first.
bool log_writes(int level);

/// Writes the time stamp, the prefix of `style` and `text`, and flushes. Nothing when closed.
void write_log_message(int style, STR text);

/// Formats `format` by the printf rules (fmt's checked form) and writes it when `level` passes.
/// With the log closed or the level above it, nothing is formatted. Returns 0.
template <typename... Args>
int Z_logmsg(int style, int level, const char* format, const Args&... args) {
  if (!log_writes(level)) return 0;
  write_log_message(style, fmt::sprintf(format, args...));
  return 0;
}

}  // namespace kestrune
