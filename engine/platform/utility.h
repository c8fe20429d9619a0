#pragma once
// The installation's utility services that the platform layer relies on: the diagnostic and event
// log, and the access given to the objects that the engine's processes share.

#include <string>
#include <string_view>

namespace kestrune {

/// Where diagnostics go: the event log file of the home (`<home>/ze_event.log`) once `init` has
/// named it, standard error before that.
void set_event_log(const std::string& path);

/// The kind of an event-log entry.
enum class EventKind { error, information };

/// Writes a diagnostic text from the part of the engine named `source`.
void log_diagnostic(std::string_view source, std::string_view text);
/// Writes an event-log entry of `kind`.
void log_event(std::string_view source, EventKind kind, std::string_view text);
/// Writes an error entry as `log_event` does, from inside a fault handler: it allocates nothing,
/// takes no lock and asks no time-zone rule (local time is the offset in force when the log was
/// named), since the fault may have come from inside any of those. The entry is cut at 512 bytes.
void log_event_in_fault(std::string_view source, std::string_view text);

/// The permission bits of files and segments that every engine process of the installation must
/// be able to open. Every engine user can write them, so they protect nothing among those users.
inline constexpr int shared_object_mode = 0666;

}  // namespace kestrune
