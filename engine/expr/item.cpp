// The compiled item: the instructions become object code through the interpreter's code
// builder, and the code tail goes after the item's header fields.

#include "expr/item.h"

#include <string>
#include <vector>

#include "base/values/at_variables.h"
#include "interp/code/code_builder.h"
#include "interp/code/object_codec.h"

namespace kestrune::expr {

namespace {

/// Fields 1 to `count` of `item`, as many as it has.
std::vector<std::string> leading_fields(STR item, int count) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (static_cast<int>(out.size()) < count && start <= item.size()) {
    std::size_t mark = item.find('\xFE', start);
    out.emplace_back(item.substr(start, mark == STR::npos ? STR::npos : mark - start));
    if (mark == STR::npos) break;
    start = mark + 1;
  }
  return out;
}

class Assembly {
 public:
  explicit Assembly(const CompiledExpression& c) : c_(c) {
    for (int i = 0; i < c.temporaries; ++i) temporaries_.push_back(builder_.local());
    for (const VAR& value : c.constants) constants_.push_back(builder_.constant(value));
    for (std::size_t i = 0; i < c.labels.size(); ++i) labels_.push_back(builder_.new_label());
  }

  Program build() {
    for (std::size_t i = 0; i < c_.code.size(); ++i) {
      place_labels(i);
      instruction(c_.code[i]);
    }
    place_labels(c_.code.size());
    // The value is left in @ANS.
    CodeBuilder::Operand result = input(c_.result);
    builder_.op("at_store").operand(result).literal(static_cast<std::uint16_t>(at_ans()));
    builder_.op("return");
    Program program = builder_.finish({});
    program.is_itype = true;
    program.accumulators = static_cast<std::uint16_t>(c_.accumulators);
    return program;
  }

 private:
  static int at_ans() { return find_at_variable("@ANS").value_or(0); }

  void place_labels(std::size_t index) {
    for (std::size_t l = 0; l < c_.labels.size(); ++l) {
      if (c_.labels[l] == static_cast<int>(index)) builder_.place(labels_[l]);
    }
  }

  /// An operand as an input word: an @-variable is read into a local first.
  CodeBuilder::Operand input(const Operand& o) {
    switch (o.kind) {
      case Operand::Kind::constant: return constants_[static_cast<std::size_t>(o.index)];
      case Operand::Kind::temporary: return temporaries_[static_cast<std::size_t>(o.index)];
      case Operand::Kind::at_variable: {
        CodeBuilder::Operand local = builder_.local();
        builder_.op("at_load").operand(local).literal(static_cast<std::uint16_t>(o.index));
        return local;
      }
    }
    return temporaries_.front();
  }

  void instruction(const Instruction& in) {
    if (in.label >= 0) {
      builder_.op(in.opcode).offset(labels_[static_cast<std::size_t>(in.label)]);
      return;
    }
    // The @-variables among the inputs are loaded before the instruction starts.
    std::vector<CodeBuilder::Operand> words;
    for (const Operand& o : in.operands) {
      words.push_back(o.kind == Operand::Kind::temporary ? temporaries_[static_cast<std::size_t>(o.index)]
                                                         : input(o));
    }
    builder_.op(in.opcode);
    if (in.list) builder_.count(static_cast<std::uint16_t>(words.size() - 1));
    for (const CodeBuilder::Operand& w : words) builder_.operand(w);
    if (in.literal) builder_.literal(*in.literal);
  }

  const CompiledExpression& c_;
  CodeBuilder builder_;
  std::vector<CodeBuilder::Operand> temporaries_;
  std::vector<CodeBuilder::Operand> constants_;
  std::vector<CodeBuilder::Label> labels_;
};

std::string item_of(std::vector<std::string> fields, const CompiledExpression& compiled) {
  Program program = Assembly(compiled).build();
  fields.resize(itype_code_field - 1);
  fields[itype_accumulator_field - 1] = std::string(1, '\xFD') + std::to_string(compiled.accumulators);
  fields[itype_stamp_field - 1] = itype_stamp_field_text();
  std::string out;
  for (const std::string& f : fields) {
    out += f;
    out.push_back('\xFE');
  }
  out += encode_itype_code(program);
  return out;
}

}  // namespace

std::string compile_item(STR item, Dictionary& dictionary, Mode mode) {
  std::vector<std::string> fields = leading_fields(item, 15);
  if (fields.empty()) fields.emplace_back("I");
  std::string expression = fields.size() >= 2 ? fields[1] : std::string();
  return item_of(std::move(fields), compile(expression, dictionary, mode));
}

std::string compile_expression_item(const std::string& expression, Dictionary& dictionary, Mode mode) {
  return item_of({"I", expression}, compile(expression, dictionary, mode));
}

}  // namespace kestrune::expr
