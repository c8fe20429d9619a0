// The object-code loop. A program of many integer assignments runs once per iteration, so the
// time per instruction is the iteration's time over the count; the loop and the integer path
// must allocate nothing.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "allocation_counter.h"
#include "base/messages/layer.h"
#include "expr/item.h"
#include "interp/code/code_builder.h"
#include "interp/code/itype.h"
#include "interp/code/loader.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"

namespace kestrune {
namespace {

constexpr int instructions = 10000;

ProgramRef integer_moves() {
  CodeBuilder code;
  const CodeBuilder::Operand x = code.local();
  const CodeBuilder::Operand y = code.local();
  for (int i = 0; i < instructions / 2; ++i) {
    code.op("move").operand(code.integer(i % 7)).operand(x);
    code.op("move").operand(x).operand(y);
  }
  return load_checked(code.finish("BENCH"));
}

void BM_integer_instruction(benchmark::State& state) {
  install_opcode_handlers();
  const ProgramRef program = integer_moves();
  Layer layer(LayerKind::verb);
  (void)execute(program, 0, nullptr, {}, false);  // the first run sizes what the level keeps
  const std::size_t before = bench::allocations();
  for (auto _ : state) {
    (void)execute(program, 0, nullptr, {}, false);
  }
  const double made = static_cast<double>(bench::allocations() - before);
  state.counters["allocations_per_instruction"] =
      benchmark::Counter(made / instructions, benchmark::Counter::kAvgIterations);
  state.counters["ns_per_instruction"] =
      benchmark::Counter(static_cast<double>(instructions),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_integer_instruction)->Unit(benchmark::kMicrosecond);

// Growing a variable by one short piece per instruction, through the loop: X = X : Y (the
// concatenation) and X<-1> = Y (appending a field). The time per instruction must stay flat
// whatever the final length, state.range(0) instructions per run.
ProgramRef appends(int count, bool field) {
  CodeBuilder code;
  const CodeBuilder::Operand x = code.local();
  const CodeBuilder::Operand y = code.text("abc");
  code.op("move").operand(code.text("")).operand(x);
  for (int i = 0; i < count; ++i) {
    if (field) {
      code.op("dyn_replace")
          .operand(x)
          .operand(code.integer(-1))
          .operand(code.integer(0))
          .operand(code.integer(0))
          .operand(y)
          .operand(x);
    } else {
      code.op("concat").operand(x).operand(y).operand(x);
    }
  }
  return load_checked(code.finish("BENCH"));
}

void run_appends(benchmark::State& state, bool field) {
  install_opcode_handlers();
  const int count = static_cast<int>(state.range(0));
  const ProgramRef program = appends(count, field);
  Layer layer(LayerKind::verb);
  for (auto _ : state) (void)execute(program, 0, nullptr, {}, false);
  state.counters["ns_per_append"] =
      benchmark::Counter(static_cast<double>(count),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_concatenate_to_self(benchmark::State& state) { run_appends(state, false); }
void BM_append_field(benchmark::State& state) { run_appends(state, true); }
BENCHMARK(BM_concatenate_to_self)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_append_field)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A compiled I-descriptor evaluated for a record, as a report column or a select does.
class OrdersDictionary final : public expr::Dictionary {
 public:
  std::optional<std::string> item(STR name) override {
    if (name == "QTY")
      return std::string(
          "D\xFE"
          "1");
    if (name == "PRICE")
      return std::string(
          "D\xFE"
          "2");
    return std::nullopt;
  }
};

void BM_evaluate_quantity_times_price(benchmark::State& state) {
  install_opcode_handlers();
  OrdersDictionary dictionary;
  const std::string item = expr::compile_expression_item("QTY * PRICE", dictionary, expr::Mode::value);
  const ProgramRef program = loaditype(item);
  if (!program) {
    state.SkipWithError("the compiled item does not load");
    return;
  }
  Layer layer(LayerKind::verb);
  const std::string record =
      "12\xFE"
      "3.25\xFE"
      "C1";
  for (auto _ : state) benchmark::DoNotOptimize(EvalItype(program, record, "1"));
}
BENCHMARK(BM_evaluate_quantity_times_price);

}  // namespace
}  // namespace kestrune
