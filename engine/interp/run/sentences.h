#pragma once
// Running sentences from a program: EXECUTE and PERFORM hand their lines to the command
// processor, which the host plugs in here. Without one, no sentence can be run from a program.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

class SentenceRunner {
 public:
  virtual ~SentenceRunner() = default;
  /// Runs `lines` (sentences separated by field marks) as the body of a paragraph.
  virtual void run_lines(std::string& lines) = 0;
  /// Forgets the answers of in-line prompts.
  virtual void clear_prompts() = 0;
};
void set_sentence_runner(SentenceRunner* runner);

/// The state an EXECUTE keeps in its layer (the context of a layer of the EXECUTE kind): the
/// word that its end tests, which it sets to 0 when it starts. Non-zero at the end: the key
/// bindings are built again from the terminal description; zero: the bindings saved when the
/// EXECUTE started are put back.
struct ExecuteState {
  int exe_key_rebuild = 0;
};

/// Runs `sentence` as the EXECUTE statement does (`perform`: as PERFORM does): a nested command
/// level with its own unnamed COMMON for EXECUTE, the in-line prompt answers forgotten after it.
/// `arguments`, when given, are handed to the program the sentence runs (an SQL CALL's
/// procedure): the command level runs it at a non-main level with them as its arguments.
void execute_sentence(std::string sentence, bool perform, std::vector<VAR>* arguments = nullptr);

/// The arguments an SQL CALL supplies while its sentence runs; null otherwise, and inside any
/// sentence the procedure runs in turn.
extern std::vector<VAR>* procedure_arguments;

/// The sentence handed back by CHAIN while the program ends; taken by the main level.
extern std::optional<std::string> pending_chain;

}  // namespace kestrune
