#pragma once
// The open-file report of a status request: every file this process holds, in the order an
// administrator reads them: the VOC, the files the translations keep open, those that queries
// keep open between statements, those of the programs' variables level by level, of the named
// COMMON blocks and the @-variables, the spill files of the select lists, the assigned devices,
// and the PROC file buffers.

namespace kestrune {

class OpenFileReport;

/// Adds every file the process holds to `report`; stops as soon as the report ends.
void report_process_files(OpenFileReport& report);

}  // namespace kestrune
