#pragma once
// The command executor: the engine's one entry for sentences. The host calls it for every
// sentence typed; paragraphs, menus, EXECUTE, the log-in entry and the sentence editor call it
// again, nested.

#include <string>

namespace kestrune {

/// What `clexec` is given.
enum class ClexecMode {
  sentence = 0,  // a command sentence, edited in place (trimmed, folded, substituted)
  record = 1,    // a VOC record to run as if a word had led to it, with an empty sentence
  lines = 2,     // lines separated by field marks, run like the body of a paragraph
};

/// The current sentence's first 255 bytes.
extern std::string Lcommand;
/// Field 5 of the verb being run, for the programs it starts.
extern std::string verb_option_text;
/// Set when a verb's output is the operating system's text (option M); EXECUTE's capture maps
/// it and clears the flag.
extern bool os_output_flag;

/// Runs one command. Failures are reported by messages and by @SYSTEM.RETURN.CODE; an unwind
/// code raised inside (QUIT, ABORT, a fatal error) is passed on to the caller's layer when the
/// command has been cleaned up.
void clexec(std::string& sentence, ClexecMode mode);

}  // namespace kestrune
