#include "interp/code/code_builder.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "interp/machine/opcodes.h"
#include "interp/opcode_numbers.h"

namespace kestrune {
namespace {

bool same_constant(const VAR& a, const VAR& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case VarType::integer: return a.integer() == b.integer();
    case VarType::number:
      return a.number() == b.number() && std::signbit(a.number()) == std::signbit(b.number());
    case VarType::string: return a.string() == b.string();
    case VarType::null: return true;
    default: return false;
  }
}

}  // namespace

CodeBuilder::Operand CodeBuilder::local(std::string name) {
  const Operand result{Operand::Kind::local, locals_++};
  if (!name.empty()) symbols_.push_back({std::move(name), result});
  return result;
}

CodeBuilder::Operand CodeBuilder::argument(std::string name) {
  const Operand result{Operand::Kind::argument, arguments_++};
  if (!name.empty()) symbols_.push_back({std::move(name), result});
  return result;
}

CodeBuilder::Operand CodeBuilder::common(std::string name, std::uint16_t count) {
  const Operand result{Operand::Kind::common, common_variables_};
  commons_.push_back({std::move(name), count});
  common_variables_ += count;
  return result;
}

CodeBuilder::Operand CodeBuilder::constant(const VAR& value) {
  for (std::size_t i = 0; i < constants_.size(); ++i) {
    if (same_constant(constants_[i], value)) return {Operand::Kind::constant, static_cast<std::uint32_t>(i)};
  }
  constants_.push_back(value);
  return {Operand::Kind::constant, static_cast<std::uint32_t>(constants_.size() - 1)};
}

CodeBuilder::Operand CodeBuilder::text(STR value) { return constant(VAR::of_string(value)); }
CodeBuilder::Operand CodeBuilder::integer(std::int32_t value) { return constant(VAR::of_integer(value)); }
CodeBuilder::Operand CodeBuilder::number(double value) { return constant(VAR::of_number(value)); }

CodeBuilder& CodeBuilder::op(int opcode, bool variant) {
  assert(opcode >= 0 && opcode < opcode_limit);
  code_.push_back(static_cast<std::uint16_t>(2 * opcode + (variant ? 1 : 0)));
  last_opcode_ = opcode;
  return *this;
}

CodeBuilder& CodeBuilder::op(STR name, bool variant) {
  const std::optional<int> number = find_opcode(name);
  assert(number.has_value());
  return op(number.value_or(opcode::stop), variant);
}

CodeBuilder& CodeBuilder::operand(Operand value) {
  operands_.push_back({code_.size(), value});
  code_.push_back(0);
  return *this;
}

CodeBuilder& CodeBuilder::count(std::uint16_t value) {
  code_.push_back(value);
  return *this;
}

CodeBuilder& CodeBuilder::literal(std::uint16_t value) {
  code_.push_back(value);
  return *this;
}

CodeBuilder& CodeBuilder::offset(Label target) {
  jumps_.emplace_back(code_.size(), target.id);
  code_.push_back(0);
  code_.push_back(0);
  return *this;
}

CodeBuilder::Label CodeBuilder::new_label() {
  labels_.emplace_back();
  return Label{static_cast<std::uint32_t>(labels_.size() - 1)};
}

void CodeBuilder::place(Label label) {
  labels_[label.id] = code_.size();
  last_opcode_.reset();  // a jump may land here: the code before does not end the program
}

Program CodeBuilder::finish(std::string name) const {
  Program program;
  program.name = std::move(name);
  program.local_count = static_cast<std::uint16_t>(locals_);
  program.argument_count = static_cast<std::uint16_t>(arguments_);
  program.commons = commons_;
  program.constants = constants_;
  program.code = code_;
  const bool ends = last_opcode_ && (*last_opcode_ == opcode::return_ || *last_opcode_ == opcode::stop ||
                                     *last_opcode_ == opcode::jump);
  if (!ends) program.code.push_back(static_cast<std::uint16_t>(2 * opcode::return_));

  const std::uint32_t first_argument = 1 + locals_;
  const std::uint32_t first_common = first_argument + arguments_;
  const std::uint32_t first_constant = first_common + common_variables_;
  auto word_of = [&](Operand o) -> std::uint32_t {
    switch (o.kind) {
      case Operand::Kind::local: return 1 + o.index;
      case Operand::Kind::argument: return first_argument + o.index;
      case Operand::Kind::common: return first_common + o.index;
      case Operand::Kind::constant: return first_constant + o.index;
    }
    return 0;
  };
  for (const Fixup& fixup : operands_)
    program.code[fixup.at] = static_cast<std::uint16_t>(word_of(fixup.operand));
  for (const auto& [at, id] : jumps_) {
    const std::size_t target = labels_[id].value_or(program.code.size());
    program.code[at] = static_cast<std::uint16_t>(target & 0xFFFF);
    program.code[at + 1] = static_cast<std::uint16_t>(target >> 16);
  }
  for (const Symbol& symbol : symbols_)
    program.symbols.emplace_back(symbol.name, static_cast<int>(word_of(symbol.operand)));
  std::sort(program.symbols.begin(), program.symbols.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return program;
}

}  // namespace kestrune
