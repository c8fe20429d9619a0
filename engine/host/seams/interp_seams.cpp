#include "host/seams/interp_seams.h"

#include "base/values/var.h"
#include "command/command.h"
#include "command/session/account.h"
#include "command/session/prompts.h"
#include "fileorg/distributed/parts.h"
#include "interp/code/gci.h"
#include "interp/code/itype.h"
#include "interp/machine/levels.h"
#include "interp/machine/opcodes.h"
#include "interp/run/sentences.h"
#include "nls/session/hooks.h"
#include "security/saved/admin_calls.h"

namespace kestrune {
namespace {

class CommandSentences final : public SentenceRunner {
 public:
  void run_lines(std::string& lines) override { clexec(lines, ClexecMode::lines); }
  void clear_prompts() override { (void)clearilprompt(); }
};

class DictionaryPartAlgorithm final : public PartAlgorithm {
 public:
  std::optional<std::string> evaluate(STR algorithm, STR id) override {
    return evaluate_part_algorithm(algorithm, id);
  }
};

void* library_function(STR name) { return find_library_function(name); }

// The built-in administration library: its functions are the security calls from their first
// entry on.
int call_administration(int function, int count, VAR** arguments) {
  return gci_builtin_admin(first_admin_entry + function,
                           std::span<VAR* const>(arguments, static_cast<std::size_t>(count)));
}

}  // namespace

void plug_interpreter_seams() {
  static CommandSentences sentences;
  static ProgramVariableNames names;
  static DictionaryPartAlgorithm algorithm;
  install_opcode_handlers();
  set_sentence_runner(&sentences);
  set_variable_names(&names);
  set_function_lookup(library_function);
  set_part_algorithm(&algorithm);
  set_builtin_gci_library(admin_function_names(), call_administration);
  set_directory_leave_hook(make_held_paths_absolute);
}

}  // namespace kestrune
