#include "vec/correlatives.h"

#include <cctype>

#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "base/records/dynamic_sum.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "platform/config.h"
#include "platform/segments/system_segment.h"
#include "vec/correlative_parse.h"
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {
namespace {
using Kind = CorrelativeStep::Kind;

/// The operand that `fcorr_store` left for the next correlative.
std::optional<std::string> stored_operand;

struct Entry {
  std::string text;
  bool reuse = false;
  VecOperand operand() const { return {text, reuse}; }
};

/// While set, divisions by a text that is not a number divide by 1, as the configuration asks.
class DivisorScope {
 public:
  DivisorScope() : saved_(nonnumeric_divisor_is_one) {
    nonnumeric_divisor_is_one = DBshmseg && config_has(DBshmseg->config, config_flag::f_correlative_divisor);
  }
  ~DivisorScope() { nonnumeric_divisor_is_one = saved_; }
  DivisorScope(const DivisorScope&) = delete;
  DivisorScope& operator=(const DivisorScope&) = delete;

 private:
  bool saved_;
};

/// The text of an @-variable; nothing for one that was never given a value.
std::string at_text(int slot) {
  const VAR& v = ATvar[static_cast<std::size_t>(slot)];
  if (v.type() == VarType::unassigned) return {};
  return std::string(str_load(v).view());
}

std::string field_value(int number) {
  if (number == 0) return at_text(at::id);
  const std::string record = at_text(at::record);
  if (vec_position.value > 0) return dyn_extract(record, number, vec_position.value, vec_position.subvalue);
  return dyn_extract(record, number, 0, 0);
}

ArithOp arith_of(Kind kind) {
  switch (kind) {
    case Kind::add: return ArithOp::add;
    case Kind::subtract: return ArithOp::subtract;
    case Kind::multiply: return ArithOp::multiply;
    case Kind::divide: return ArithOp::divide;
    default: return ArithOp::remainder;
  }
}

Vec2Op pairing_of(Kind kind) {
  switch (kind) {
    case Kind::concat: return Vec2Op::concat;
    case Kind::equal: return Vec2Op::equal;
    case Kind::not_equal: return Vec2Op::not_equal;
    case Kind::less: return Vec2Op::less;
    case Kind::greater: return Vec2Op::greater;
    case Kind::less_equal: return Vec2Op::less_equal;
    case Kind::greater_equal: return Vec2Op::greater_equal;
    case Kind::logical_and: return Vec2Op::logical_and;
    default: return Vec2Op::logical_or;
  }
}

class Machine {
 public:
  explicit Machine(std::string previous) : previous_(std::move(previous)) {}

  void run(const CorrelativeProgram& program) {
    for (const CorrelativeStep& step : program) execute(step);
  }
  std::string result() { return stack_.empty() ? std::string() : std::move(stack_.back().text); }

 private:
  // A program that takes more than the stack holds takes empty entries.
  Entry pop() {
    if (stack_.empty()) return {};
    Entry e = std::move(stack_.back());
    stack_.pop_back();
    return e;
  }
  void push(std::string text, bool reuse = false) { stack_.push_back({std::move(text), reuse}); }

  void execute(const CorrelativeStep& step) {
    switch (step.kind) {
      case Kind::field: return push(field_value(step.number), step.reuse);
      case Kind::literal: return push(step.text);
      case Kind::date: return push(std::string(zeitoa(today()).view()));
      case Kind::time: {
        int day = 0, seconds = 0;
        todaytime(day, seconds);
        return push(std::string(zeitoa(seconds).view()));
      }
      case Kind::counter: return push(at_text(step.number));
      case Kind::previous: return push(previous_);
      case Kind::duplicate: {
        Entry top = pop();
        stack_.push_back(top);
        stack_.push_back(std::move(top));
        return;
      }
      case Kind::swap: {
        Entry top = pop(), next = pop();
        stack_.push_back(std::move(top));
        stack_.push_back(std::move(next));
        return;
      }
      case Kind::drop: (void)pop(); return;
      case Kind::add:
      case Kind::subtract:
      case Kind::multiply:
      case Kind::divide:
      case Kind::remainder: return arithmetic(step.kind);
      case Kind::sum: return push(dyn_sum(pop().text, settings().precision));
      case Kind::substring: {
        const Entry length = pop(), start = pop(), text = pop();
        return push(vec2(text.operand(), length.text, start.operand(), Vec2Op::substring, 1));
      }
      case Kind::select: {
        const Entry otherwise = pop(), then = pop(), condition = pop();
        return push(vec_build(condition.text, then.operand(), otherwise.operand()));
      }
      case Kind::is_null: return push(vec1(pop().text, STR(), 0, 0, 0, Vec1Op::is_null));
      case Kind::output_conversion: return push(vec1(pop().text, step.text, 0, 0, 0, Vec1Op::oconv));
      case Kind::input_conversion: return push(vec1(pop().text, step.text, 0, 0, 0, Vec1Op::iconv));
      default: {
        const Entry y = pop(), x = pop();
        return push(vec2(x.operand(), STR(), y.operand(), pairing_of(step.kind), 1));
      }
    }
  }

  void arithmetic(Kind kind) {
    const Entry y = pop(), x = pop();
    if (kind != Kind::divide) return push(vec_arith(x.operand(), y.operand(), arith_of(kind), -1));
    const DivisorScope divisor;
    push(vec_arith(x.operand(), y.operand(), ArithOp::divide, -1));
  }

  std::string previous_;
  std::vector<Entry> stack_;
};

/// Sets @RECORD and @ID for a chain and gives the caller's back afterwards.
class RecordScope {
 public:
  RecordScope(STR id, STR record) : id_(ATvar[at::id]), record_(ATvar[at::record]) {
    ATvar[at::id].store_string(id);
    ATvar[at::record].store_string(record);
  }
  ~RecordScope() {
    ATvar[at::id] = std::move(id_);
    ATvar[at::record] = std::move(record_);
  }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

 private:
  VAR id_, record_;
};

bool is_correlative(STR code) {
  if (code.empty()) return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
  return c == 'A' || c == 'F';
}

}  // namespace

void fcorr_store(STR value) { stored_operand.emplace(value); }

void run_correlative(const CorrelativeProgram& program, STR value, std::string& out) {
  std::string previous = stored_operand ? std::move(*stored_operand) : std::string(value);
  stored_operand.reset();
  Machine machine(std::move(previous));
  machine.run(program);
  out += machine.result();
}

ConvStatus CorrelativeEvaluator::evaluate(STR value, STR code, std::string& out) {
  if (!last_program_ || code != last_code_) {
    std::optional<CorrelativeProgram> program = parse_correlative(code);
    if (!program) {
      out += value;
      return ConvStatus::bad_code;
    }
    last_program_ = std::make_shared<const CorrelativeProgram>(std::move(*program));
    last_code_.assign(code);
  }
  // A conversion inside the program may evaluate another correlative: hold this one.
  const std::shared_ptr<const CorrelativeProgram> program = last_program_;
  run_correlative(*program, value, out);
  return ConvStatus::ok;
}

std::string apply_correlatives(STR id, STR record, STR value, STR chain) {
  const RecordScope scope(id, record);
  std::string current(value);
  for (const STR code : split_chain(chain)) {
    std::string next;
    if (is_correlative(code)) {
      // The code is one correlative, value marks inside its quotes and all.
      Correlatives* evaluator = conversion_settings().correlatives;
      if (!evaluator) return current;
      fcorr_store(current);
      (void)evaluator->evaluate(current, code, next);
    } else {
      vec1(current, code, 0, 0, 0, Vec1Op::oconv, next);
    }
    current.swap(next);
  }
  return current;
}

}  // namespace kestrune
