#pragma once
// The sentence editor: how the host reads one command sentence.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The settings of the sentence editor, as programs set them: whether it is used, the prompts of
/// the command level (fields: the prompt, the secondary prompt, the continuation prompt), and
/// whether editing starts in overwrite mode.
struct SentenceEditorSettings {
  bool on = false;
  std::string prompts = ">\xFE>>\xFE+";
  bool overwrite = false;
};
extern SentenceEditorSettings sentence_editor;

/// The texts that the editor keeps between reads: the last search string.
extern std::string editor_search_string;

/// Runs "HELP " followed by the line being edited as a sentence (the editor's help key).
void editor_help(STR line);

/// Reads one sentence. On a terminal with the editor switched on and no DATA pending it uses
/// the line editor with keys that walk the sentence stack; otherwise plain terminal input.
/// `prompt` is the field of the prompt text to show (0: none), `max_length` the longest line
/// (0: 4096), `mode` the mode bits of terminal input. `continued` is the host's flag that this
/// line continues the previous one; the editor clears it when the user leaves the line.
std::string perf_edit(int prompt, int max_length, int mode, bool& continued);

}  // namespace kestrune
