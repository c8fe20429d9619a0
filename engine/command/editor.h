#pragma once
// The sentence editor: how the host reads one command sentence.

#include <string>

namespace kestrune {

/// Reads one sentence. On a terminal with the editor switched on and no DATA pending it uses
/// the line editor with keys that walk the sentence stack; otherwise plain terminal input.
/// `prompt` is the field of the prompt text to show (0: none), `max_length` the longest line
/// (0: 4096), `mode` the mode bits of terminal input. `continued` is the host's flag that this
/// line continues the previous one; the editor clears it when the user leaves the line.
std::string perf_edit(int prompt, int max_length, int mode, bool& continued);

}  // namespace kestrune
