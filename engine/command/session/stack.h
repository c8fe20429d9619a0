#pragma once
// The sentence stack: a ring of the sentences recently typed, the "." commands that list,
// recall, edit and save them, and saved stacks in &SAVEDLISTS&.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

/// Who keeps the saved entries of the "." commands that save sentences.
enum class StackMode {
  command_level = 0,  // VOC paragraphs and sentences
  editor = 1,         // records of &ED&
};

/// The ring of recent sentences. Sentence n (1 the newest) is the slot `n` places before
/// `current`; an empty slot holds nothing.
struct CommandStack {
  explicit CommandStack(int size = 0);
  std::vector<std::optional<std::string>> slots;
  int current = 0;  // the slot that the next sentence takes (the oldest one when full)
  int count = 0;    // the sentences stored, at most the size

  int size() const { return static_cast<int>(slots.size()); }
  /// The slot of sentence `n`, 1 to the size.
  std::optional<std::string>& sentence(int n);
  /// The number of the oldest stacked sentence: the largest n whose slot holds a text.
  int depth() const;
  /// Stores `text` as the newest sentence, dropping the oldest when the ring is full.
  void push(std::string text);
  /// The stacked sentences, newest first.
  std::vector<std::string> newest_first() const;
  /// Puts `sentences` (newest first, at most the size) back into the ring.
  void assign(const std::vector<std::string>& sentences);
};

/// The process's sentence stack. `sentence_stack` sizes it by the configuration at its first
/// use; a test may put a ring of its own size in its place.
extern CommandStack command_stack;
CommandStack& sentence_stack();

/// True for a sentence that carries a password as one of its words: SET.REMOTE.ID, and
/// PHANTOM with a user given after -U.
bool sentence_has_password(STR sentence);
/// `sentence` with its password, if it carries one, shown as asterisks. Where a sentence is
/// printed or handed back to a program, this is the form to show.
std::string sentence_masked(STR sentence);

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

/// Loads a saved stack (the default id when none is given) after the sentences held. Returns 0,
/// or -1 when the record could not be read, after a warning unless `warn` is false (an attach
/// that loads the default stack says nothing when the account keeps none).
[[nodiscard]] int histload(std::optional<STR> id, bool warn = true);

/// Saves the stack (the default id when none is given); sentences holding a password are left
/// out. Returns 0, or -1 after a warning when the record could not be written.
[[nodiscard]] int histsave(std::optional<STR> id);

/// The default id of the saved stack: "&&S.<logname>.<userno>".
std::string stack_record_id();

}  // namespace kestrune
