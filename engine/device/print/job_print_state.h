#pragma once
// The print channels of a job, as its processes hand them to each other. An engine child of the
// job goes on printing where its parent stopped: into the same hold files and devices, on the
// same page, with the same headings, HUSH and DIVERT.OUT; and the parent goes on from where the
// child left them. The channels are copied into the job's process segment when one process
// gives way to another, and taken up from there.

namespace kestrune {

/// Lays the job's print state out empty: the job leader, as the job starts.
void job_print_state_clear();
/// Copies this process's channels and output switches into the job's process segment, after
/// sending what is buffered. Before a child starts, and as an engine child ends.
void job_print_state_publish();
/// Takes the channels last copied into the segment, reopening their hold files and devices for
/// appending; a channel that the segment shows closed is closed here too. Nothing when no
/// process has copied them. As an engine child starts, and after a child has ended.
void job_print_state_adopt();

}  // namespace kestrune
