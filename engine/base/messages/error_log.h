#pragma once
// The error log: every fatal error and warning that a process prints is also recorded, one line
// per message, in a circular file of the home directory that administrators read.
//
// The file is a sequence of 256-byte slots. Slot 0 begins with the number of the slot that the
// next entry goes to, as decimal text and a line feed, NUL-padded to ten bytes. Slot n (n >= 1)
// holds one entry, NUL-padded: a line feed, the local time as "Mon Dec 28 17:58:29 " and a
// blank, the user number and a blank, the login name and a blank, then the message with each
// line end turned into a blank. After the last slot of the configured count comes slot 1 again.
// Writers in several processes take an exclusive lock on the file for the counter and the entry.
// The engine never creates the file: an installation without one logs nothing.

#include <span>
#include <string>

#include "base/messages/message.h"
#include "base/str.h"

namespace kestrune {

/// Set by the raisers just before a message prints: the printer then writes an entry.
extern bool errlog_pending;

/// Opens the error log of `home` ("errlog", or "zdrerrlog" in a replication daemon) and notes
/// the user number and login name for its entries. Without a home or a log, nothing is logged.
/// Raises fatal 36999 when the login name cannot be found.
void errlog_open(const std::string& home, bool replication);
/// Closes it (tests, and a process that gives up its home).
void errlog_close();
bool errlog_is_open();

/// Starts an entry (clearing the switch when the log is not open), adds pieces of the message
/// and writes it. Pieces that would make the entry reach 256 bytes are left out.
void errlog_begin();
bool errlog_entry_open();
void errlog_add(STR piece);
void errlog_add_line_end();
void errlog_end();

/// Writes one formatted entry (catalogue directives) to the log only.
void write_trace_entry(STR format, std::span<const MessageArg> args);
template <class... A>
void dbtrace_printf(STR format, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  write_trace_entry(format, std::span<const MessageArg>(list, sizeof...(A)));
}

}  // namespace kestrune
