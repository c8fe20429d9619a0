#include "support/opcode_runner.h"

#include <cassert>
#include <deque>

#include "base/messages/layer.h"
#include "base/process/output.h"
#include "interp/code/verify.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/registers.h"
#include "support/assembler.h"

namespace kestrune::test {
namespace {

// Collects what a run prints, on every channel.
class CapturedOutput final : public Output {
 public:
  void print(int, STR text) override { text_ += text; }
  void end_line(int) override { text_ += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  std::string text_;
};

class OutputScope {
 public:
  explicit OutputScope(Output& output) { set_output(&output); }
  ~OutputScope() { set_output(nullptr); }
};

// The trailing words of an opcode in a one-instruction program: a code offset goes to the
// next instruction, a list is empty and a literal is 0.
void add_trailing(Assembler& code, const OpcodeInfo& info, CodeBuilder::Label next) {
  switch (static_cast<Trailing>(info.trailing)) {
    case Trailing::none: break;
    case Trailing::code_offset: code.offset(next); break;
    case Trailing::operand_list: code.count(0); break;
    case Trailing::literal: code.literal(0); break;
  }
}

}  // namespace

OpcodeOutcome run_opcode(const OpcodeCase& c) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  const std::optional<int> number = find_opcode(c.opcode);
  assert(number.has_value() && "run_opcode: no such opcode in the table");
  const OpcodeInfo& info = opcodes[number.value_or(0)];

  // The variables are the program's arguments, so that they outlive its level and a handler
  // that changes an input is seen doing it.
  Assembler code;
  std::vector<CodeBuilder::Operand> inputs, outputs;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) inputs.push_back(code.argument());
  for (int i = 0; i < c.outputs; ++i) outputs.push_back(code.argument());
  const CodeBuilder::Label next = code.new_label();
  code.op(*number, c.variant);
  if (c.as_list || info.kind == OperandKind::list) code.count(static_cast<std::uint16_t>(inputs.size()));
  for (const CodeBuilder::Operand& o : inputs) code.operand(o);
  for (const CodeBuilder::Operand& o : outputs) code.operand(o);
  add_trailing(code, info, next);
  code.place(next);
  code.emit("stop", {});

  OpcodeOutcome outcome;
  CapturedOutput printed;
  OutputScope scope(printed);
  std::deque<VAR> variables;
  std::vector<VAR*> arguments;
  cond_flag = 0;
  status_value = 0;
  try {
    Layer layer(LayerKind::verb);
    // Inside the layer: a value that cannot be copied (an array) is a fatal error of the case.
    variables.assign(c.inputs.begin(), c.inputs.end());
    // A copy of a value drops its reuse mark; an input keeps the one the case gave it.
    for (std::size_t i = 0; i < c.inputs.size(); ++i) variables[i].set_reuse(c.inputs[i].reuse());
    variables.resize(c.inputs.size() + static_cast<std::size_t>(c.outputs));
    for (VAR& v : variables) arguments.push_back(&v);
    const ProgramRef program = code.load("OPCODE." + c.opcode);
    if (program == nullptr) {
      outcome.fatal = -1;
    } else {
      (void)execute(program, 0, nullptr, arguments, true);
    }
  } catch (const FatalUnwind& unwind) {
    outcome.fatal = unwind.status;
  }
  outcome.cond_flag = cond_flag;
  outcome.status_value = status_value;
  outcome.printed = std::move(printed.text_);
  variables.resize(c.inputs.size() + static_cast<std::size_t>(c.outputs));
  for (std::size_t i = 0; i < variables.size(); ++i)
    (i < c.inputs.size() ? outcome.inputs : outcome.outputs).push_back(std::move(variables[i]));
  return outcome;
}

VAR text(std::string_view s) { return VAR::of_string(s); }
VAR integer(int i) { return VAR::of_integer(i); }
VAR real(double d) { return VAR::of_number(d); }
VAR null_value() { return VAR::of_null(); }
VAR unassigned() { return VAR(); }

}  // namespace kestrune::test
