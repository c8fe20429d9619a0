#pragma once
// Running compiled programs from the command level: verbs of dispatch B, catalogued programs
// named directly, and the RUN verb.

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// Loads the object file `object_path` (relative to `directory`) and runs it as a main program
/// named `name`. 0 when it ran to its end; -1 when it could not be loaded (the loader has said
/// why). A sentence it hands back is stored in `next`.
int run_object_file(STR name, STR object_path, STR directory, std::optional<std::string>& next);

/// Runs a catalogued program (a name beginning "*", "-", "!" or "$", or any catalogued name):
/// a user-library function or an object file. -1 after a message when there is none.
int run_catalogued(STR name, std::optional<std::string>& next);

/// What the words after a program's verb ask of its run. NO.PAGE and NO.WARN act as they are
/// read: the terminal stops pausing at page ends, and warnings are off until the command ends.
struct ProgramKeywords {
  bool printer = false;         // LPTR: the program's output goes to the printer
  bool keep_common = false;     // KEEP.COMMON: COMMON is not released before the run
  bool debug_on_fatal = false;  // DEBUG.ON.FATAL: a fatal error opens the debugger
};
/// Scans the words after the verb of `sentence`. In the flavours IDEAL, INFORMATION and PI/Open
/// the scan ends at the first word that is none of these keywords; in the others it reads all.
ProgramKeywords program_keywords(STR sentence);

/// With LPTR, sends print statements to the printer while the program runs, and gives back the
/// channel they used when it ends: LPTR is for that program, not for the commands after it.
class PrinterScope {
 public:
  explicit PrinterScope(bool to_printer);
  ~PrinterScope();
  PrinterScope(const PrinterScope&) = delete;
  PrinterScope& operator=(const PrinterScope&) = delete;

 private:
  bool to_printer_;
  int printer_;
  int channel_;
};

/// COMMON before a program runs, as the account's flavour keeps it: kept in IDEAL,
/// INFORMATION and PI/Open; otherwise released as the innermost EXECUTE or PERFORM decides.
void exec_unload_common();

}  // namespace kestrune
