#pragma once
// In-line prompts: questions written between "<<" and ">>" in a sentence, replaced by their
// answers before the sentence is used. Answers are kept for the session.

#include <list>
#include <string>

namespace kestrune {

/// How an answer replaces its prompt.
enum class PromptFraming {
  as_is = 0,        // the answer as it is
  field_marks = 1,  // framed by a field mark on each side (the paragraph IF reads them as quotes)
};

/// One cached answer.
struct ilprompt_answer {
  std::string prompt;  // the prompt text, as written
  std::string answer;
  bool keep = false;  // survives `ilprompt_prune` (option P)
};
/// The answers of the session, newest first.
extern std::list<ilprompt_answer> Ilprompt_head;

/// Expands every in-line prompt of `text` in place. A failure ends the command (fatal).
void ilprompt_expand(std::string& text, PromptFraming framing);

/// Forgets every cached answer. Returns 0 (the CLEARPROMPTS verb).
int clearilprompt();

/// Forgets the cached answers that are not marked to be kept. Returns 0.
int ilprompt_prune();

}  // namespace kestrune
