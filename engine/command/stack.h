#pragma once
// The sentence stack: a ring of the sentences recently typed, the "." commands that list,
// recall, edit and save them, and saved stacks in &SAVEDLISTS&.

#include <optional>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

/// Who keeps the saved entries of the "." commands that save sentences.
enum class StackMode {
  command_level = 0,  // VOC paragraphs and sentences
  editor = 1,         // records of &ED&
};

/// Offers a sentence read at the command level to the stack. An ordinary sentence is stored
/// and given back to run; a "." command is carried out and gives what it recalled to run, or
/// nothing. `file` is VOC for `command_level`; for `editor` the stack opens &ED& itself.
std::optional<std::string> history(FDESC& file, std::string text, StackMode mode);

/// Replaces the newest sentence by `text` (continuation lines completed it). Returns 0, or -1
/// when the stack is empty.
int history_put(STR text);

/// Every stacked sentence, newest first, separated by field marks.
std::string history_join();

/// Empties the stack.
void histinit();

/// Loads a saved stack (the default id when none is given). Returns 0, or -1 after a warning
/// when the record could not be read.
[[nodiscard]] int histload(std::optional<STR> id);

/// Saves the stack (the default id when none is given); sentences holding a password are left
/// out. Returns 0, or -1 after a warning when the record could not be written.
[[nodiscard]] int histsave(std::optional<STR> id);

/// The default id of the saved stack: "&&S.<logname>.<userno>".
std::string stack_record_id();

}  // namespace kestrune
