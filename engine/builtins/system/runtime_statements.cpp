// The statements that act on the running program, the terminal and the process: ABORT, BREAK,
// ECHO, HUSH, CLEAR and CLEARCOMMON, the DATA stack, select lists, in-line prompts, task locks,
// PRECISION, PROMPT and the running PROC's primary input buffer. None has a result except
// ILPROMPT, INMAT() and PROCREAD.

#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/values/at_variables.h"
#include "builtins/operand_rules.h"
#include "builtins/runtime_host.h"
#include "builtins/text/folding.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "interp/machine/common.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "nls/text.h"
#include "platform/segments/task_lock.h"
#include "record/select/select.h"

namespace kestrune {

std::uint32_t Prompt = '?';

namespace {

RuntimeHost* host = nullptr;

// The text of a statement's operand: numbers in their decimal forms, a subroutine reference by
// its name, unassigned the empty text after its warning; the null value and other kinds are
// fatal 40022.
LoadedText statement_text(const VAR& value) { return text_not_null(value); }

bool truth_of_switch(const VAR& value) { return truth_coercion(value) == Truth::true_value; }

}  // namespace

void set_runtime_host(RuntimeHost* runtime) { host = runtime; }
RuntimeHost* runtime_host() { return host; }

void op_abort() {
  ATvar[at::abort_code].store_number(1);
  if (opcode_variant()) fatal_error(msg::program_aborted.number);
  fatal(msg::program_aborted);
}

void op_break() {
  int& count = output_switches.break_inhibit;
  count += truth_of_switch(next_operand()) ? -1 : 1;
  if (count < 0) count = 0;
}

void op_echo() {
  const bool on = truth_of_switch(next_operand());
  if (on)
    terminal_settings.echo |= echo_bit::on;
  else
    terminal_settings.echo &= ~echo_bit::on;
  termset();
}

void op_hush() {
  VAR& value = next_operand();
  status_value = output_switches.hush ? 1 : 0;
  output_switches.hush = integer_coercion(value) != 0;
}

// Entry 1 through the locals and the arguments; the arguments are the caller's own variables.
void op_clear() {
  const ProgramRef& program = Domain->program;
  const std::size_t last = std::size_t{program->local_count} + program->argument_count;
  for (std::size_t word = 1; word <= last && word < Domain->vartab.size(); ++word)
    mat_clear(*Domain->vartab[word]);
}

void op_clearcommon() {
  for (VAR& value : Unnamed.variables) mat_clear(value);
}

void op_cleardata() { DATAclear(); }

void op_clearprompts() {
  if (host) host->clear_prompts();
}

void op_clearselect() {
  VAR& operand = next_operand();
  if (operand.type() == VarType::select) {
    operand.release();  // a select-list variable's release closes its list
    return;
  }
  const std::int32_t number = operand.type() == VarType::null ? 0 : integer_coercion(operand);
  if (number == -1) {
    for (SELLIST& list : Select) SELclose(list);
    return;
  }
  if (number < 0 || number >= select_list_count) fatal(msg::clearselect_list_bad, number);
  SELclose(Select[static_cast<std::size_t>(number)]);
}

void op_data() {
  const int count = operand_list_count();
  for (int i = 0; i < count; ++i) DATAadd(statement_text(next_operand()).view());
}

void op_emessage() {
  VAR& value = next_operand();
  if (value.type() != VarType::null) Pprint(0, statement_text(value).view());
  Pcrlf(0);
}

void op_ilprompt() {
  std::string text(statement_text(next_operand()).view());
  if (host) host->ilprompt_expand(text);
  store_text_result(next_operand(), std::move(text));
}

void op_inmat() { store_integer_result(next_operand(), inmat_count); }

void op_lock() { (void)plock(integer_coercion(next_operand()), 1); }

void op_lockelse() { cond_flag = plock(integer_coercion(next_operand()), 2) == 0 ? 1 : 0; }

void op_unlock() { (void)plock(integer_coercion(next_operand()), 0); }

void op_unlock_all() { punlock(); }

void op_precision() {
  const std::int32_t digits = integer_coercion(next_operand());
  if (digits < 0 || digits > 14) {
    warning(msg::precision_out_of_range, digits);
    settings().precision = 4;
    return;
  }
  settings().precision = digits;
}

void op_prompt() {
  VAR& value = next_operand();
  if (value.type() == VarType::null) {
    Prompt = 0;
    return;
  }
  const LoadedText text = string_coercion(value);
  if (text.view().empty()) {
    Prompt = 0;
  } else if (nls_on()) {
    std::uint32_t code = 0;
    (void)NLSutf2uc(text.view(), code);
    Prompt = code;
  } else {
    Prompt = static_cast<unsigned char>(text.view().front());
  }
}

void op_procread() {
  VAR& out = next_operand();
  const ProcInput proc = host ? host->proc_input() : ProcInput{};
  if (!proc.primary) {
    cond_flag = 0;
    store_text_result(out, STR());
    return;
  }
  cond_flag = 1;
  *proc.selector = 0;
  if (proc.pqn)
    store_text_result(out, STR(*proc.primary));
  else
    store_text_result(out, proc_buffer_sentence(*proc.primary));
}

void op_procwrite() {
  VAR& value = next_operand();
  const ProcInput proc = host ? host->proc_input() : ProcInput{};
  if (!proc.primary) {
    warning(msg::procwrite_without_proc);
    return;
  }
  const LoadedText text = statement_text(value);
  *proc.selector = 0;
  if (proc.pqn)
    *proc.primary = std::string(text.view());
  else
    *proc.primary = proc_sentence_buffer(text.view());
}

}  // namespace kestrune
