#pragma once
// The lines that continue an SQL statement at the prompt SQL+.

#include <string>

namespace kestrune {

/// Prints "SQL" and reads one continuation line with the prompt `prompt`, at most `maximum`
/// bytes. At a terminal the first continuation line of a sentence is preceded by a line that
/// says how the statement ends and how to leave it, and Ctrl-D on an empty line abandons the
/// statement: it says so and ends the command (unwind code 50001).
std::string read_continuation_line(char prompt, int maximum);

}  // namespace kestrune
