#pragma once
// Phantoms and background jobs, as the account and job verbs start and list them.

#include <string>

namespace kestrune {

/// Set by a host program: when the configuration allows it (`phantom_info`), phantoms run this
/// command line instead of the engine's shell.
extern std::string info_command;

/// Starts the rest of the current sentence as a phantom: its process id, or -1 after a message.
/// A sentence that only asks for the job list gives 0.
int phantom_sentence_start();
/// The same for `sentence`.
int phantom_sentence_start_str(const char* sentence);

/// Shows every background job still running (message 1154). Returns 0.
int list_jobs();

/// Reports and forgets the background jobs that have ended. Returns 0.
int jobcheck();

}  // namespace kestrune
