#pragma once
// Phantoms and background jobs, as the account and job verbs start and list them.

#include <cstddef>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Set by a host program: when the configuration allows it (`phantom_info`), phantoms run this
/// command line instead of the engine's shell.
extern std::string info_command;

/// Starts the rest of the current sentence as a phantom: its process id, or -1 after a message.
/// A sentence that only asks for the job list gives 0.
int phantom_sentence_start();
/// The same for `sentence`.
int phantom_sentence_start_str(const char* sentence);

/// A phantom's sentence and the log-on it asks for with " -U user password".
struct PhantomLogon {
  std::string sentence;
  std::string user;
  std::string password;
};
/// Cuts `sentence` at the first " -U " or " -u " that stands outside quotes: the next word is
/// the user name, and what follows it and its blanks the password.
PhantomLogon phantom_logon(STR sentence);

/// The next name to try for a phantom's output record "verb_seconds_day" while one of that name
/// exists: the character at `at` (starting at the last one of the seconds) is raised by one,
/// and `at` moves one to the left, back to `seconds_end` after the first character. Dots and
/// slashes are passed over.
void phantom_next_name(std::string& name, std::size_t seconds_end, std::size_t& at);

/// Shows every background job still running (message 1154). Returns 0.
int list_jobs();

/// Reports and forgets the background jobs that have ended. Returns 0.
int jobcheck();

}  // namespace kestrune
