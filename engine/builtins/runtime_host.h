#pragma once
// What the run-time statements, SYSTEM and ASSIGN need of the command level: the in-line prompt
// answers, the running PROC's input buffers, the sentence stack, the users' processes and the
// log-in and case switches. The host plugs it in; absent, no prompt is ever asked (the text
// stands as it is), no PROC is running, the stack and the process list are empty, the log-in
// entry runs and sentences are not upper-cased.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// The primary input buffer of the running PROC, which PROCREAD and PROCWRITE reach.
struct ProcInput {
  std::string* primary = nullptr;  // the buffer: parameters separated by field marks
  int* selector = nullptr;         // the input selector: 0 primary, 1 secondary
  bool pqn = false;                // the PROC is in PQN mode
};

class RuntimeHost {
 public:
  virtual ~RuntimeHost() = default;
  /// Asks the user for each in-line prompt of `text` and replaces it by the answer.
  virtual void ilprompt_expand(std::string& text) = 0;
  /// Forgets every in-line prompt answer.
  virtual void clear_prompts() = 0;
  /// The running PROC's buffers; `primary` null when no PROC runs.
  virtual ProcInput proc_input() = 0;
  /// The sentence stack, most recent first, sentences separated by field marks.
  virtual std::string history() = 0;
  /// One entry per user process: group, log-in name, process id and kind, each entry ending
  /// in a field mark.
  virtual std::string user_processes() = 0;
  /// The log-in entry is suppressed (RunLOGIN does nothing).
  virtual bool login_suppressed() = 0;
  virtual void set_login_suppressed(bool on) = 0;
  /// CASE OFF is in force: the command level upper-cases the sentences it reads.
  virtual bool sentences_upper_cased() = 0;
  /// A sentence cut into words as the command level cuts it; nothing when it cannot be (the
  /// warning given).
  virtual std::optional<std::vector<std::string>> sentence_words(STR sentence) = 0;
  /// The command prompt text before any is set: the main prompt, a field mark, the
  /// continuation and main prompts, a field mark, the command-line prompt.
  virtual std::string default_prompt_text() = 0;
};

void set_runtime_host(RuntimeHost* host);
RuntimeHost* runtime_host();

/// The prompt character that INPUT shows (a code point with NLS on), 0 for none.
extern std::uint32_t Prompt;

/// Appends `text` to a PROC buffer as a sentence's words: outside quotes a run of blanks and tabs
/// becomes one field mark; a double quote, apostrophe or backslash opens a section copied as it
/// stands up to and including the same character again. `quote` (may be null) holds the quote of
/// a section still open at the end, so that the next text added continues it; 0 when none.
void proc_buffer_insert(std::string& buffer, STR text, char* quote = nullptr);

/// PROCREAD's sentence of a plain PROC's primary buffer: parameters separated by blanks, an
/// empty one read as a backslash.
std::string proc_buffer_sentence(STR buffer);
/// PROCWRITE's buffer of a plain PROC from a sentence: the inverse of `proc_buffer_sentence`.
std::string proc_sentence_buffer(STR text);

}  // namespace kestrune
