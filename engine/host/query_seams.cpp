#include "host/query_seams.h"

#include "command/os_commands.h"
#include "command/prompts.h"
#include "command/session.h"
#include "command/stack.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/run/query_execute.h"
#include "file/descriptor.h"
#include "platform/home.h"
#include "sqlapi/cursor.h"
#include "sqlapi/prepare.h"

namespace kestrune {

namespace {

class command_services : public query_command_services {
 public:
  FDESC* voc() override { return VOC.in_use ? &VOC : nullptr; }
  std::string expand_prompts(STR text) override {
    std::string expanded(text);
    ilprompt_expand(expanded, PromptFraming::as_is);
    return expanded;
  }
  // An SQL statement runs on over lines read at the prompt SQL+.
  std::optional<std::string> continuation_line() override {
    Pprint(0, "SQL");
    return std::string(input('+', 1000, 0));
  }
  void keep_sentence(STR sentence) override { (void)history_put(sentence); }
};

command_services services_instance;

// A definition statement of the SQL interface runs its outside verb: "bin/" and the program
// below the installation for dispatch E, the program itself for U.
int run_definition(STR text, STR program, char dispatch, STR options) {
  const std::string path = dispatch == 'E' ? std::string(getzehome(1).value_or("")) + "/bin/" + std::string(program)
                                           : std::string(program);
  int flags = 2;  // D: always
  bool v = false, s = false, r = false;
  for (const char c : options) {
    switch (c) {
      case 'C': flags |= 4; break;
      case 'I': flags |= 1; break;
      case 'N': flags |= 8; break;
      case 'Q': flags |= 32; break;
      case 'T': flags |= 64; break;
      case 'V': v = true; break;
      case 'S': s = true; break;
      case 'R': r = true; break;
      default: break;
    }
  }
  if (dispatch == 'E') flags |= 16;
  return run_external_verb(text, path, {}, v, s, r, flags) == 0 ? 0 : -1;
}

}  // namespace

void plug_query_seams() {
  set_query_command_services(&services_instance);
  plug_query_execution();
  plug_sql_cursors();
  set_sql_definition_hook(run_definition);
}

void unplug_query_seams() { set_query_command_services(nullptr); }

}  // namespace kestrune
