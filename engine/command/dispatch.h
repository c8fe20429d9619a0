#pragma once
// The parts of the command executor that live in several files: one command's state, the
// dispatch of a VOC record by its type, verbs, paragraphs. Only the executor includes this.

#include <optional>
#include <string>

#include "base/str.h"
#include "command/command.h"

namespace kestrune {

/// One call of `clexec`: the sentence it works on and what it must put back.
struct CommandRun {
  std::string& sentence;
  ClexecMode mode;
  /// Set by a keyword substitution: the sentence as typed, which a query gets back and which
  /// the sentence is put back to when the command ends.
  std::optional<std::string> typed;
  /// Substitutions made since something last ran; bounded, so that records that lead back to
  /// themselves end.
  int substitutions = 0;
  /// True when the command is a line of a paragraph (its DATA lines belong to the paragraph).
  bool in_paragraph = false;
  /// The transaction level when the command began: 0 outside any transaction.
  int transaction_level = 0;
};

/// What a record's dispatch leaves to do.
enum class Next {
  done,      // the command is over
  sentence,  // the sentence was replaced: look its first word up again
};

/// The type of a VOC record: the first byte of field 1 in upper case, or "PA" and "PQ".
std::string voc_type(STR record);

/// Runs a record read for `word`.
Next dispatch_record(CommandRun& run, STR word, const std::string& record);

/// Runs a verb record.
Next run_verb(CommandRun& run, STR word, const std::string& record);

/// Runs a paragraph: a PA record's lines (`record` from its second field), or the lines of
/// `clexec` mode 2 (`record` is the body itself).
void run_paragraph(CommandRun& run, const std::string& record);
/// Whether a paragraph is running.
bool paragraph_running();
/// Takes the next line (its continuations joined) of the innermost running paragraph, which
/// goes on after it: an SQL statement on a paragraph's line goes on over the lines that follow
/// it. Nothing while no paragraph runs, or at the paragraph's end.
std::optional<std::string> paragraph_line();

/// Runs one command line of a paragraph.
void clexec_paragraph_line(std::string& line);

/// Counts one substitution made without running anything; false, after warning 20049 naming
/// `word` and return code -1, once the bound is passed.
bool count_substitution(CommandRun& run, STR word);

/// The first word of a sentence: up to the first blank or tab.
STR first_word(STR sentence);
/// The rest of a sentence after its first word, blanks included.
STR after_first_word(STR sentence);

/// The execution level of programs: 0 at the command level, while no program runs.
int command_level();

/// Stores the command's result as @SYSTEM.RETURN.CODE.
void set_return_code(int code);

}  // namespace kestrune
