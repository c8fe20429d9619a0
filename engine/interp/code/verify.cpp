// Walks the code once, instruction by instruction, with the opcode table's layouts.
#include "interp/code/verify.h"

#include <vector>

#include "fmt/format.h"
#include "interp/machine/opcodes.h"
#include "interp/opcode_numbers.h"

namespace kestrune {

std::size_t Program::operand_count() const {
  std::size_t count = 1 + static_cast<std::size_t>(local_count) + argument_count + constants.size();
  for (const CommonDeclaration& block : commons) count += block.count;
  return count;
}

namespace {

class CodeWalk {
 public:
  explicit CodeWalk(const Program& program)
      : code_(program.code),
        operand_count_(program.operand_count()),
        first_constant_(program.first_constant()),
        starts_(program.code.size(), false) {}

  std::optional<std::string> run() {
    if (operand_count_ > 0x10000)
      return fmt::format("{} variables and constants, more than an operand word reaches", operand_count_);
    if (code_.empty()) return std::string("no code");
    int last = -1;
    while (at_ < code_.size()) {
      starts_[at_] = true;
      const std::size_t start = at_;
      last = code_[at_] >> 1;
      if (std::optional<std::string> problem = instruction())
        return fmt::format("{} at offset {}", *problem, start);
    }
    if (last != opcode::return_ && last != opcode::stop && last != opcode::jump)
      return std::string("the code runs past its end");
    for (const auto& [target, from] : targets_) {
      if (target >= code_.size() || !starts_[target])
        return fmt::format("a jump at offset {} to {}, which is no instruction", from, target);
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> instruction() {
    const int number = code_[at_] >> 1;
    const bool variant = (code_[at_] & 1) != 0;
    const std::size_t start = at_++;
    if (number >= opcode_limit || !opcodes[number].defined) return fmt::format("unknown opcode {}", number);
    const OpcodeInfo& info = opcodes[number];
    const std::size_t inputs = variant ? info.variant_inputs : info.inputs;
    if (info.kind == OperandKind::list) {
      if (!room(1)) return truncated();
      const std::uint16_t count = code_[at_++];
      if (count < inputs) return fmt::format("{} operands where {} needs {}", count, info.name, inputs);
      if (info.most_inputs != 0 && count > info.most_inputs)
        return fmt::format("{} operands where {} takes at most {}", count, info.name, info.most_inputs);
      if (std::optional<std::string> problem = operands(count, false)) return problem;
    } else if (std::optional<std::string> problem = operands(inputs, false)) {
      return problem;
    }
    if (std::optional<std::string> problem = operands(info.outputs, true)) return problem;
    return trailing(static_cast<Trailing>(info.trailing), start);
  }

  std::optional<std::string> trailing(Trailing kind, std::size_t start) {
    switch (kind) {
      case Trailing::none: return std::nullopt;
      case Trailing::code_offset:
        if (!room(2)) return truncated();
        targets_.emplace_back(read_code_offset(&code_[at_]), start);
        at_ += 2;
        return std::nullopt;
      case Trailing::operand_list: {
        if (!room(1)) return truncated();
        const std::uint16_t count = code_[at_++];
        return operands(count, false);
      }
      case Trailing::literal:
        if (!room(1)) return truncated();
        ++at_;
        return std::nullopt;
    }
    return fmt::format("trailing operand kind {}", static_cast<int>(kind));
  }

  std::optional<std::string> operands(std::size_t count, bool outputs) {
    if (!room(count)) return truncated();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t word = code_[at_++];
      if (word == 0 || word >= operand_count_)
        return fmt::format("operand {} outside the {} variables", word, operand_count_ - 1);
      if (outputs && word >= first_constant_) return fmt::format("a result stored into constant {}", word);
    }
    return std::nullopt;
  }

  bool room(std::size_t words) const { return code_.size() - at_ >= words; }
  static std::optional<std::string> truncated() {
    return std::string("an instruction cut short by the end of the code");
  }

  const std::vector<std::uint16_t>& code_;
  const std::size_t operand_count_;
  const std::size_t first_constant_;
  std::vector<bool> starts_;
  std::vector<std::pair<std::uint32_t, std::size_t>> targets_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> verify_program(const Program& program) { return CodeWalk(program).run(); }

}  // namespace kestrune
