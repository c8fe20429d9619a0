// EXECUTE, PERFORM and CHAIN.
#include <utility>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "interp/machine/common.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"
#include "interp/run/sentences.h"

namespace kestrune {

std::optional<std::string> pending_chain;
std::vector<VAR>* procedure_arguments = nullptr;

namespace {

SentenceRunner* sentence_runner = nullptr;

// One more level of command nesting, undone however the sentence ends.
class NestedCommand {
 public:
  explicit NestedCommand(bool perform) : perform_(perform) {
    ++ALLlevel;
    ++(perform_ ? PERlevel : EXElevel);
    ++output_switches.execution_level;
  }
  ~NestedCommand() {
    --output_switches.execution_level;
    --(perform_ ? PERlevel : EXElevel);
    --ALLlevel;
  }
  NestedCommand(const NestedCommand&) = delete;
  NestedCommand& operator=(const NestedCommand&) = delete;

 private:
  bool perform_;
};

void run_lines(std::string& lines) {
  if (sentence_runner == nullptr) fatal(msg::sentences_unavailable);
  sentence_runner->run_lines(lines);
}

void forget_prompts() {
  if (sentence_runner) sentence_runner->clear_prompts();
}

void run_executed(std::string& lines) {
  ExecuteState state;
  // The nested sentence starts with the terminal's own key bindings; the program's come back.
  const KeyTable saved_keys = Key_control;
  sinit();
  UnnamedCommonScope common;
  {
    Layer layer(LayerKind::execute, &state);
    NestedCommand nested(false);
    try {
      run_lines(lines);
    } catch (const FatalUnwind&) {
      forget_prompts();
      throw;
    }
  }
  forget_prompts();
  if (state.exe_key_rebuild != 0)
    sinit();
  else
    Key_control = saved_keys;
}

void run_performed(std::string& lines) {
  Layer layer(LayerKind::perform);
  NestedCommand nested(true);
  run_lines(lines);
}

}  // namespace

void set_sentence_runner(SentenceRunner* runner) { sentence_runner = runner; }

void execute_sentence(std::string sentence, bool perform, std::vector<VAR>* arguments) {
  if (Domain && Domain->program->is_itype) fatal(msg::itype_ran_sentence);
  struct ArgumentsScope {
    std::vector<VAR>* saved;
    explicit ArgumentsScope(std::vector<VAR>* given) : saved(std::exchange(procedure_arguments, given)) {}
    ~ArgumentsScope() { procedure_arguments = saved; }
  } scope(arguments);
  if (perform)
    run_performed(sentence);
  else
    run_executed(sentence);
}

void op_execute() { execute_sentence(string_coercion(next_operand()).take(), false); }

void op_perform() { execute_sentence(string_coercion(next_operand()).take(), true); }

// CHAIN: the program ends, from however deep a subroutine, and the command level runs the
// sentence in its place.
void op_chain() {
  if (Domain->program->is_itype) fatal(msg::itype_ran_sentence);
  pending_chain = string_coercion(next_operand()).take();
  stop_program();
}

}  // namespace kestrune
