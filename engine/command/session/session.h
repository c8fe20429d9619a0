#pragma once
// The state of the session that the command processor keeps: the account's VOC, the prompts,
// the case of sentences, the time of log-in. The @-variables and the flavours are in
// base/values/at_variables.h; the select lists in the record layer.

#include <cstdint>
#include <ctime>
#include <string>

#include "file/descriptor.h"

namespace kestrune {

/// The account's VOC file, opened by `clattach`.
extern FDESC VOC;

/// The current directory as the operating system gives it, set at attach and by account moves.
extern std::string Cwd;

/// The command prompt, the secondary prompt and the continuation prompt, as characters; 0 means
/// no prompt. The host reads them.
extern std::uint32_t ZEMprompt;
extern std::uint32_t ZESprompt;
extern std::uint32_t ZECprompt;

/// 0 when sentences keep their case, 1 while CASE OFF is in force.
extern int case_upper_count;

/// The time of log-in, in seconds since 1970.
extern std::time_t LOGINtime;

/// "&TEMP<user number>&": the default record name of the saved-list verbs.
extern std::string temp_list_name;

/// Opens VOC in the current directory when it is not open. False when it cannot be opened.
bool voc_ready();

/// Puts "WHO=", "TERM=" and "BELL=" with the current @WHO, @TERM.TYPE and @SYS.BELL into the
/// process environment, for the children the engine starts.
void set_session_env();

/// Opens the account's VOC in the current directory and takes the flavour from it. `flag` 0
/// takes it from RELLEVEL; otherwise STACKWRITE is consulted and the saved sentence stack may
/// be loaded. Returns 1 when VOC cannot be opened, else 0.
int clattach(int flag);

}  // namespace kestrune
