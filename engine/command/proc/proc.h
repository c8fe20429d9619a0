#pragma once
// PROCs: VOC records of type PQ, programs of the older command language. Their lines move
// parameters between four buffers, read and write records through ten file buffers, talk to the
// terminal and the printer, branch on tests, and in the end hand the assembled output buffer to
// the command executor as a sentence. The state of the running PROC is process-wide; a PROC
// started by the command executor keeps the state of an outer PROC aside and puts it back when
// it ends.

#include <functional>
#include <optional>
#include <string>

#include "builtins/runtime_host.h"

namespace kestrune {

struct FDESC;

/// Runs the PROC `proc_text` for `sentence`, the sentence that named it (a transfer replaces
/// it). `new_level` is true when the command executor starts it (fresh buffers, made from
/// @SENTENCE); false for a PROC called with return, which shares the caller's buffers.
/// `start_label` is a label to start at, or -1 for the PROC's second line. When the PROC hands
/// a record back (a transfer to a record that is not a PROC), `next_record` holds it and the
/// caller runs it as a VOC entry with `sentence`. Returns the value that RTN set, 0 otherwise.
/// Every failure inside unwinds past it with its code, after the state is restored.
int proc_run(std::string& proc_text, std::string& sentence, std::optional<std::string>& next_record,
             bool new_level, int start_label);

/// True when a PQ record met now is a transfer: a sentence run by the PROC of this execution
/// level has led to it, so it takes that PROC's place instead of nesting.
bool proc_transfer_due();
/// Hands `record` and its sentence to the running PROC and unwinds to it (code 50007).
[[noreturn]] void proc_transfer(STR record, STR sentence);

/// Calls `visit` with the open files of the PROC file buffers put aside by each saved level,
/// outermost first, and of the running PROC's, until it returns false.
void proc_open_files(const std::function<bool(const FDESC&)>& visit);

/// The primary input buffer of the running PROC (none when no PROC runs), for PROCREAD,
/// PROCWRITE and SYSTEM(16).
ProcInput proc_input();

}  // namespace kestrune
