#include "command/run/program_run.h"

#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "interp/code/gci.h"
#include "interp/code/loader.h"
#include "interp/machine/common.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "interp/run/debugger.h"
#include "interp/run/sentences.h"

namespace kestrune {

namespace {

namespace kw {
inline constexpr int no_page = 30, printer = 33, keep_common = 216, debug_on_fatal = 226;
}  // namespace kw

void terminal_pause_off() {
  if (Pctrl[0].unit) Pctrl[0].unit->flags &= ~pu::pause;
}

}  // namespace

ProgramKeywords program_keywords(STR sentence) {
  ProgramKeywords keywords;
  const bool stop_at_other =
      Flavor == flavour::information || Flavor == flavour::piopen || Flavor == flavour::ideal;
  if (!start_sentence_words(sentence)) return keywords;
  while (const std::optional<STR> word = verb_word()) {
    switch (getkey(*word)) {
      case kw::no_page: terminal_pause_off(); break;
      case keyword::no_warn: Warnmode |= 2; break;
      case kw::printer: keywords.printer = true; break;
      case kw::keep_common: keywords.keep_common = true; break;
      case kw::debug_on_fatal: keywords.debug_on_fatal = true; break;
      default:
        if (stop_at_other) return keywords;
        break;
    }
  }
  return keywords;
}

PrinterScope::PrinterScope(bool to_printer)
    : to_printer_(to_printer), printer_(Printer), channel_(print_channel) {
  if (to_printer_) Printer = print_channel = 1;
}

PrinterScope::~PrinterScope() {
  if (!to_printer_) return;
  Printer = printer_;
  print_channel = channel_;
}

int run_object_file(STR name, STR object_path, STR directory, std::optional<std::string>& next) {
  const ProgramRef program = load_program_file(object_path, directory, name);
  if (program == nullptr) {
    // A procedure that cannot be loaded fails the CALL: the loader has said why.
    if (procedure_arguments) fatal(msg::subroutine_not_loaded, name);
    return -1;
  }
  // These flavours page a program's output only when it asks for it.
  if (Flavor == flavour::pick || Flavor == flavour::reality || Flavor == flavour::in2) terminal_pause_off();
  std::optional<std::string> chained;
  note_procedure_action();
  if (std::vector<VAR>* arguments = procedure_arguments) {
    // The procedure of an SQL CALL takes the call's arguments, one variable each.
    if (program->argument_count != arguments->size())
      fatal(msg::procedure_argument_count, name, static_cast<int>(arguments->size()),
            static_cast<int>(program->argument_count));
    std::vector<VAR*> bound;
    bound.reserve(arguments->size());
    for (VAR& argument : *arguments) bound.push_back(&argument);
    (void)execute(program, 0, &chained, bound, false);
  } else {
    (void)execute(program, 0, &chained, {}, true);
  }
  if (chained) next = std::move(chained);
  return 0;
}

int run_catalogued(STR name, std::optional<std::string>& next) {
  if (const int function = findgci(name)) return callgci(function, {});
  std::string path, directory;
  int kind = 0;
  if (read_catalog_program(name, path, directory, kind) != 0) {
    warning(msg::program_not_found, name);
    return -1;
  }
  return run_object_file(name, path, directory, next);
}

void exec_unload_common() {
  if (Flavor == flavour::ideal || Flavor == flavour::information || Flavor == flavour::piopen) return;
  int which;
  if (EXElevel != 0 && PERlevel != 0) {
    which = 1;
    for (const Layer* layer = Layer::innermost(); layer; layer = layer->next()) {
      if (layer->kind() == LayerKind::perform) {
        which = 0;
        break;
      }
      if (layer->kind() == LayerKind::execute) break;
    }
  } else {
    which = PERlevel == 0 ? 1 : 0;
  }
  unloadcommon(which);
}

namespace {

// RUN [file] program: the object code is the record of that name in the file's companion
// object file ("BP.O" for BP); the file is BP when only the program is named.
int run_verb(std::optional<std::string>& next) {
  // A redirecting verb reads its words from the sentence, which the executor keeps in @SENTENCE.
  const std::string sentence = str_load(ATvar[at::sentence]).take();
  std::vector<std::string> words;
  if (start_sentence_words(sentence))
    while (const std::optional<STR> word = verb_word()) words.emplace_back(*word);
  if (words.empty()) {
    warning(msg::run_needs_program);
    return -1;
  }
  const std::string file = words.size() >= 2 ? words[0] : "BP";
  const std::string name = words.size() >= 2 ? words[1] : words[0];
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    warning(msg::program_not_found, name);
    return -1;
  }
  const KeyFile object_file = DBkeyfile(VOC, "", file + ".O");
  if (!object_file.path || object_file.path->empty()) {
    warning(msg::no_object_file, file, file);
    return -1;
  }
  exec_unload_common();
  str_store(name, ATvar[at::command]);
  return run_object_file(name, *object_file.path + "/" + name, *object_file.path, next);
}

// RAID [file] program: RUN, stopped before the program's first instruction.
int raid_verb(std::optional<std::string>& next) {
  RAIDint();
  const int result = run_verb(next);
  raid_pop_all();
  return result;
}

int clearcommon_verb() {
  unloadcommon(0);
  return 0;
}

const VerbRows program_verbs{{
    {12, "CLEARCOMMON", clearcommon_verb},
    {53, "RAID", raid_verb},
    {56, "RUN", run_verb},
}};

}  // namespace
}  // namespace kestrune
