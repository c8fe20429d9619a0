// The operators and concatenation, each handler run directly over a variable table: an integer
// operation must allocate nothing, and X = X : Y must append in amortised constant time.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_counter.h"
#include "base/values/var.h"
#include "interp/machine/registers.h"

namespace kestrune {

void op_add();
void op_mul();
void op_multi_cat();

namespace {

void BM_integer_add(benchmark::State& state) {
  VAR a = VAR::of_integer(1), b = VAR::of_integer(3), out = VAR::of_integer(0);
  VAR* table[] = {nullptr, &a, &b, &out};
  const std::uint16_t words[] = {1, 2, 3};
  Vartab = table;
  opword = 2 * 2;
  const std::size_t before = bench::allocations();
  for (auto _ : state) {
    pc = words;
    op_add();
    benchmark::DoNotOptimize(out);
  }
  if (bench::allocations() != before) state.SkipWithError("integer add allocated");
}
BENCHMARK(BM_integer_add);

void BM_integer_multiply(benchmark::State& state) {
  VAR a = VAR::of_integer(123), b = VAR::of_integer(45), out;
  VAR* table[] = {nullptr, &a, &b, &out};
  const std::uint16_t words[] = {1, 2, 3};
  Vartab = table;
  opword = 2 * 129;
  const std::size_t before = bench::allocations();
  for (auto _ : state) {
    pc = words;
    op_mul();
    benchmark::DoNotOptimize(out);
  }
  if (bench::allocations() != before) state.SkipWithError("integer multiply allocated");
}
BENCHMARK(BM_integer_multiply);

// X = X : Y, a byte at a time: the time per append stays flat as X grows.
void BM_append_to_self(benchmark::State& state) {
  VAR x = VAR::of_string("x"), y = VAR::of_string("y");
  VAR* table[] = {nullptr, &x, &y};
  const std::uint16_t words[] = {2, 1, 2, 1};
  Vartab = table;
  opword = 2 * 130;
  for (auto _ : state) {
    pc = words;
    op_multi_cat();
  }
  state.counters["length"] = static_cast<double>(x.string().size());
}
BENCHMARK(BM_append_to_self)->Iterations(100000)->Iterations(1000000);

}  // namespace
}  // namespace kestrune
