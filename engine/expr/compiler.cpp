// From the parsed expression to instructions. Each node leaves its value in an operand: a
// literal in a constant, a field or a computation in a new temporary.

#include "expr/compiler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "base/numbers/number.h"
#include "base/values/at_variables.h"
#include "expr/syntax.h"
#include "interp/machine/opcodes.h"

namespace kestrune::expr {

namespace {

std::string upper(STR s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

/// Field `n` (from 1) of a dictionary item; empty when it has fewer.
std::string item_field(STR item, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    std::size_t mark = item.find('\xFE', start);
    if (mark == STR::npos) return {};
    start = mark + 1;
  }
  std::size_t end = item.find('\xFE', start);
  return std::string(item.substr(start, end == STR::npos ? STR::npos : end - start));
}

class Compiler {
 public:
  Compiler(Dictionary& dictionary, CompiledExpression& out, Mode mode)
      : dictionary_(dictionary), out_(out), mode_(mode) {}

  Operand expression(const std::string& text, const std::string& item) {
    NodePtr tree;
    try {
      tree = parse(text);
    } catch (const SyntaxError& e) {
      throw CompileError{e.message, e.position, item, text};
    }
    sources_.push_back({item, text});
    Operand result = node(*tree);
    if (sources_.size() > 1) sources_.pop_back();
    return result;
  }

  Operand truth(Operand value) {
    // NOT twice gives 1, 0 or the null value for any value.
    int not_op = opcode_named("not");
    Operand once = emit(not_op, {value});
    return emit(not_op, {once});
  }

  /// 1, 0, or the null byte for unknown: what the integrity checks read.
  Operand sql_truth(Operand value) { return emit(opcode_named("sql_truth"), {value}); }

  void finish(Operand result) { out_.result = result; }

 private:
  [[noreturn]] void fail(const Node& at, std::string message) const {
    const auto& [item, text] = sources_.back();
    throw CompileError{std::move(message), at.position, item, text};
  }

  Operand temporary() { return Operand{Operand::Kind::temporary, out_.temporaries++}; }

  Operand constant(VAR value) {
    for (std::size_t i = 0; i < out_.constants.size(); ++i) {
      const VAR& c = out_.constants[i];
      if (c.type() == value.type() && c.string() == value.string() && c.integer() == value.integer() &&
          (c.type() != VarType::number || c.number() == value.number())) {
        return Operand{Operand::Kind::constant, static_cast<int>(i)};
      }
    }
    out_.constants.push_back(std::move(value));
    return Operand{Operand::Kind::constant, static_cast<int>(out_.constants.size() - 1)};
  }

  Operand emit(int opcode, std::vector<Operand> inputs, bool list = false) {
    Operand result = temporary();
    inputs.push_back(result);
    out_.code.push_back(Instruction{opcode, std::move(inputs), -1, list, std::nullopt});
    return result;
  }

  int new_label() {
    out_.labels.push_back(-1);
    return static_cast<int>(out_.labels.size() - 1);
  }
  void place(int label) { out_.labels[static_cast<std::size_t>(label)] = static_cast<int>(out_.code.size()); }
  void jump(STR kind, int label) {
    out_.code.push_back(Instruction{opcode_named(kind), {}, label, false, std::nullopt});
  }
  void move(Operand from, Operand to) {
    out_.code.push_back(Instruction{opcode_named("move"), {from, to}, -1, false, std::nullopt});
  }

  /// The opcode named `name`, or a mistake at the node being compiled.
  int opcode_named(STR name) {
    std::optional<int> number = find_opcode(name);
    if (!number) {
      const auto& [item, text] = sources_.back();
      throw CompileError{"this system has no " + std::string(name) + " instruction", at_ ? at_->position : 0,
                         item, text};
    }
    return *number;
  }

  Operand node(const Node& n) {
    if (depth_ >= deepest_tree) fail(n, "the expression nests too deeply");
    const Node* outer = at_;
    at_ = &n;
    ++depth_;
    Operand value = dispatch(n);
    --depth_;
    at_ = outer;
    return value;
  }

  Operand dispatch(const Node& n) {
    switch (n.kind) {
      case NodeKind::number: return number(n);
      case NodeKind::string: return constant(VAR::of_string(n.text));
      case NodeKind::at_variable: {
        std::optional<int> slot = find_at_variable(n.text);
        if (!slot) fail(n, n.text + " is not an @-variable");
        return Operand{Operand::Kind::at_variable, *slot};
      }
      case NodeKind::name: return name(n);
      case NodeKind::call: return call(n);
      case NodeKind::unary: return unary(n);
      case NodeKind::binary: return binary(n);
      case NodeKind::condition: return condition(n);
      case NodeKind::substring: {
        Operand text = node(*n.children[0]);
        Operand first = node(*n.children[1]);
        if (n.children.size() == 2) return emit(opcode_named("right"), {text, first});
        Operand length = node(*n.children[2]);
        return emit(opcode_named("mid"), {text, first, length});
      }
      case NodeKind::extraction: {
        std::vector<Operand> inputs{node(*n.children[0])};
        for (std::size_t i = 1; i < n.children.size(); ++i) inputs.push_back(node(*n.children[i]));
        while (inputs.size() < 4) inputs.push_back(constant(VAR::of_integer(0)));
        return emit(opcode_named("dyn_extract"), std::move(inputs));
      }
    }
    fail(n, "this cannot be compiled");
  }

  Operand number(const Node& n) {
    const std::string& digits = n.text;
    if (digits.find('.') == std::string::npos && digits.size() <= 9) {
      std::int32_t value = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
      return constant(VAR::of_integer(value));
    }
    // Longer numbers keep their text, so that nothing is lost before the arithmetic reads it.
    return constant(VAR::of_string(digits));
  }

  Operand name(const Node& n) {
    std::optional<std::string> item = dictionary_.item(n.text);
    if (!item) item = dictionary_.item(upper(n.text));
    if (!item) fail(n, n.text + " is not a name in the dictionary");
    std::string type = upper(item_field(*item, 1).substr(0, 1));
    if (type == "D" || type == "A" || type == "S") {
      std::string location = item_field(*item, 2);
      std::int32_t field = 0;
      auto [end, ec] = std::from_chars(location.data(), location.data() + location.size(), field);
      if (ec != std::errc{} || end != location.data() + location.size() || field < 0) {
        fail(n, n.text + " has no field number");
      }
      if (field == 0) return Operand{Operand::Kind::at_variable, at::id};
      Operand zero = constant(VAR::of_integer(0));
      Operand value = emit(opcode_named("dyn_extract"), {Operand{Operand::Kind::at_variable, at::record},
                                                         constant(VAR::of_integer(field)), zero, zero});
      // In an SQL condition a field holding the null byte alone is null, and so unknown.
      return mode_ == Mode::condition ? emit(opcode_named("sql_value"), {value}) : value;
    }
    if (type == "I") {
      std::string key = upper(n.text);
      if (std::find(active_.begin(), active_.end(), key) != active_.end()) {
        fail(n, n.text + " refers to itself through the items it names");
      }
      active_.push_back(key);
      Operand value = expression(item_field(*item, 2), n.text);
      active_.pop_back();
      return value;
    }
    fail(n, n.text + " is not a field or an I-descriptor");
  }

  Operand call(const Node& n) {
    if (n.text == "NOT" && n.children.size() == 1) return emit(opcode_named("not"), {node(*n.children[0])});
    if (mode_ == Mode::condition) {
      if (std::optional<Operand> test = sql_test(n)) return *test;
    }
    std::optional<int> opcode = find_function(n.text);
    if (!opcode) fail(n, n.text + " is not a function");
    const OpcodeInfo& info = opcodes[static_cast<std::size_t>(*opcode)];
    if (info.outputs != 1) fail(n, n.text + " gives no value");
    std::size_t given = n.children.size();
    // SYSTEM(n) alone reads its argument as 0.
    const bool default_argument = n.text == "SYSTEM" && given == 1;
    if (default_argument) ++given;
    bool list = info.kind == OperandKind::list;
    if (list ? given < info.inputs : given != info.inputs) {
      fail(n, n.text + " takes " + std::to_string(info.inputs) + (list ? " or more" : "") +
                  " arguments, not " + std::to_string(given));
    }
    std::optional<std::uint16_t> literal;
    if (info.trailing == 3 && n.text == "TOTAL") {
      // Each TOTAL of an item keeps its own accumulator.
      literal = static_cast<std::uint16_t>(out_.accumulators++);
    } else if (info.trailing != 0) {
      fail(n, n.text + " cannot be used in an expression");
    }
    std::vector<Operand> inputs;
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const Node& argument = *n.children[i];
      // The file of TRANS and XLATE is a name of the account, written as a bare word.
      if (i == 0 && (n.text == "TRANS" || n.text == "XLATE") && argument.kind == NodeKind::name) {
        inputs.push_back(constant(VAR::of_string(argument.text)));
        continue;
      }
      inputs.push_back(node(argument));
    }
    if (default_argument) inputs.push_back(constant(VAR::of_integer(0)));
    Operand result = emit(*opcode, std::move(inputs), list);
    out_.code.back().literal = literal;
    return result;
  }

  /// IS NULL and LIKE of an SQL condition, written SQL%ISNULL(value) and
  /// SQL%LIKE(value, pattern, escape); nothing for any other call.
  std::optional<Operand> sql_test(const Node& n) {
    static const struct {
      const char* name;
      const char* opcode;
      std::size_t arguments;
    } tests[] = {{"SQL%ISNULL", "sql_is_null", 1}, {"SQL%LIKE", "sql_like", 3}};
    for (const auto& t : tests) {
      if (n.text != t.name) continue;
      if (n.children.size() != t.arguments)
        fail(n, n.text + " takes " + std::to_string(t.arguments) + " arguments");
      std::vector<Operand> inputs;
      for (const NodePtr& argument : n.children) inputs.push_back(node(*argument));
      return emit(opcode_named(t.opcode), std::move(inputs));
    }
    return std::nullopt;
  }

  Operand unary(const Node& n) {
    Operand value = node(*n.children[0]);
    if (n.text == "NOT") return emit(opcode_named("not"), {value});
    if (n.text == "-") return emit(opcode_named("vec_neg"), {value});
    return emit(opcode_named("vec_add"), {constant(VAR::of_integer(0)), value});
  }

  Operand binary(const Node& n) {
    // Arithmetic works value by value, since dictionary fields hold several values; a single
    // value gives what the scalar operator gives.
    static const std::pair<const char*, const char*> names[] = {
        {"+", "vec_add"}, {"-", "vec_sub"}, {"*", "vec_mul"}, {"/", "vec_div"}, {"^", "power"},
        {":", "concat"},  {"=", "eq"},      {"#", "ne"},      {"<", "lt"},      {">", "gt"},
        {"<=", "le"},     {">=", "ge"},     {"AND", "and"},   {"OR", "or"},     {"MATCHES", "match"}};
    Operand a = node(*n.children[0]);
    Operand b = node(*n.children[1]);
    for (const auto& [op, opcode] : names) {
      if (n.text == op) return emit(opcode_named(opcode), {a, b});
    }
    fail(n, "the operator " + n.text + " is not known");
  }

  Operand condition(const Node& n) {
    Operand test = truth(node(*n.children[0]));
    // The condition register is set by a comparison with 1: true only for a true test.
    out_.code.push_back(Instruction{
        opcode_named("eq"), {test, constant(VAR::of_integer(1)), temporary()}, -1, false, std::nullopt});
    int otherwise = new_label();
    int done = new_label();
    Operand result = temporary();
    jump("jump_false", otherwise);
    move(node(*n.children[1]), result);
    jump("jump", done);
    place(otherwise);
    move(node(*n.children[2]), result);
    place(done);
    return result;
  }

  Dictionary& dictionary_;
  CompiledExpression& out_;
  Mode mode_;
  std::vector<std::string> active_;
  std::vector<std::pair<std::string, std::string>> sources_;
  const Node* at_ = nullptr;
  int depth_ = 0;  // the nodes above the one in hand
};

}  // namespace

CompiledExpression compile(const std::string& text, Dictionary& dictionary, Mode mode) {
  CompiledExpression out;
  Compiler compiler(dictionary, out, mode);
  Operand result = compiler.expression(text, {});
  if (mode == Mode::condition) result = compiler.sql_truth(result);
  compiler.finish(result);
  return out;
}

std::string describe(const CompileError& error) {
  std::string out;
  if (!error.item.empty()) out = "In " + error.item + ":\n";
  out += error.text;
  out.push_back('\n');
  out.append(std::min(error.position, error.text.size()), ' ');
  out += "^\nAt character " + std::to_string(error.position + 1) + ": " + error.message + ".";
  return out;
}

}  // namespace kestrune::expr
