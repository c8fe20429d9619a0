#include "command/command.h"
#include "command/run/editor.h"

namespace kestrune {

void editor_help(STR line) {
  std::string sentence = "HELP " + std::string(line);
  clexec(sentence, ClexecMode::sentence);
}

}  // namespace kestrune
