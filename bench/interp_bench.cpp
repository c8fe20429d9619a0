// The object-code loop. A program of many integer assignments runs once per iteration, so the
// time per instruction is the iteration's time over the count; the loop and the integer path
// must allocate nothing.

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "base/layer.h"
#include "interp/code_builder.h"
#include "interp/loader.h"
#include "interp/opcodes.h"
#include "interp/program.h"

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

}  // namespace
}  // namespace kestrune
