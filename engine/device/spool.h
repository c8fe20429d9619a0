#pragma once
// Printing through the print service: a unit in mode 1 is one job on a queue, from the channel's
// open to its close. The writers of the channels hand it text, line ends and page ends; the job
// applies the page range, line numbers, carriage control and, for a text job, tabs, before the
// bytes leave.
//
// A job is raw (the bytes reach the device unchanged, banner and form feeds included) or text
// (the service's text filter prints it in its monospaced font). Force-GDI makes a text job,
// force-raw a raw one; otherwise a queue that takes text and is not a raw queue gets a text job.

#include "base/str.h"

namespace kestrune {

/// The running job of a channel; lives in its `ChannelEntry`.
struct SpoolJob;
struct SpoolJobDeleter {
  void operator()(SpoolJob* job) const;
};

/// Starts the job of the mode-1 unit on `channel`: the queue named by the printer name, else the
/// form name, else "ZEDEFAULT" (the service's default queue when no queue has that name), with
/// the unit's copies, form, priority, deferred time, hold and font size. Prints the banner unless
/// the unit has none. Fatal 15101 (no queue), 15102 (no service), 15155 (no such form) or 15114
/// (the job refused), with nothing left on the service.
void spool_open(int channel);
/// Ends the job: the final form feed of a raw job when asked for, then the document. -1 after
/// the error's message, when the service did not take the end; the job is then cancelled.
/// Message 1467 reports the job id when the unit asks for it.
int spool_close(int channel);
/// The writers' paths into the job. A failure cancels the job and is fatal 15170.
void spool_formfeed(int channel);
void spool_newline(int channel);
void spool_write(int channel, STR text);

/// True when the channel cannot take output: a spooled unit without its job, or a device or hold
/// file whose stream is not open; never for a unit that prints nowhere.
bool spool_check(int channel);
/// True when the channel's job was started by another process (a child that inherited it).
bool spool_job_foreign(int channel);

/// Turns a unit's priority (1 to 255, 0 for none) into the service's job priority (1 to 100).
int spool_job_priority(int priority);

}  // namespace kestrune
