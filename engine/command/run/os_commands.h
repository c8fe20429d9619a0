#pragma once
// Verbs that run something outside the engine: an operating-system command through a shell, or
// a program that the verb record names. The child gets an argument vector built from the
// record and the sentence; its exit status is the command's result.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The flags that a verb's options give the process runner.
namespace runner {
inline constexpr int option_i = 0x1;
inline constexpr int give_data = 0x2;        // always: the child reads the pending DATA lines
inline constexpr int capture = 0x4;          // option C
inline constexpr int keep_return = 0x8;      // option N
inline constexpr int engine_program = 0x10;  // dispatch E
inline constexpr int plain_words = 0x20;     // option Q: split at blanks only
inline constexpr int reset_terminal = 0x40;  // option T
}  // namespace runner

/// True when the last child that a verb started ended with a failure (a status other than 0),
/// or could not be started.
extern bool last_child_failed;

/// Which configured shell runs an operating-system command.
enum class Shell {
  command,  // dispatch D: the shell is given "-c" and one command text
  second,   // dispatch S: the shell is given the processor and the words as its arguments
};

/// Runs the sentence's words after the first as an operating-system command of `processor`
/// through the configured shell. The exit status, or -1 when the sentence cannot be split.
/// Fatal 16000 when that shell is not configured.
int os_command_run(STR sentence, const std::string& processor, Shell shell, bool raw, int flags);

/// Runs `program` with the sentence's words; argument 0 is the first word, or the verb's option
/// text with `v_option`. A non-empty `extra` follows argument 0; with `s_option` select list 0
/// is handed over as "-S" and its file, or "-N" when none is active. The exit status, or -1.
/// Fatal 16000 for an empty program path.
int run_external_verb(STR sentence, const std::string& program, STR extra, bool v_option, bool s_option,
                      bool raw, int flags);

/// Runs the program line of a verb (its program and any arguments) followed by the sentence's
/// words after the first. The exit status, or -1.
int external_program_run(STR sentence, const std::string& program_line, bool raw, int flags);

/// The directory of the system's own programs: $SystemRoot when it is set, else /usr/bin.
std::string system_program_directory();

}  // namespace kestrune
