// Numbers and their text. Integer text is held by value and must allocate nothing; the
// benchmarks that say so fail when an allocation happens inside their loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "base/numbers/number.h"
#include "base/values/decimal.h"

namespace kestrune {
namespace {

// Runs `body` over the benchmark's loop and reports allocations per iteration; any at all fail
// the benchmark when `none_allowed`.
template <class Body>
void measure(benchmark::State& state, bool none_allowed, Body&& body) {
  const std::size_t before = bench::allocations();
  std::int64_t i = 0;
  for (auto _ : state) body(i++);
  const std::size_t made = bench::allocations() - before;
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  if (none_allowed && made != 0) state.SkipWithError("integer text conversion allocated");
}

void BM_zeitoa(benchmark::State& state) {
  measure(state, true, [](std::int64_t i) {
    const NumberText text = zeitoa(static_cast<std::int32_t>(i * 2654435761));
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(BM_zeitoa);

void BM_numbertoa(benchmark::State& state) {
  measure(state, true, [](std::int64_t i) {
    const NumberText text = numbertoa(i * 0x9E3779B97F4A7C15);
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(BM_numbertoa);

void BM_stfori_integer(benchmark::State& state) {
  const std::vector<std::string> texts = {"12", "-45678", "123456789", " 7 ", "+000042"};
  measure(state, true, [&](std::int64_t i) {
    benchmark::DoNotOptimize(stfori(texts[static_cast<std::size_t>(i) % texts.size()]));
  });
}
BENCHMARK(BM_stfori_integer);

void BM_stfori_double(benchmark::State& state) {
  const std::vector<std::string> texts = {"3.14159", "-2.5e-3", "1234567890.125", "0.000001"};
  measure(state, false, [&](std::int64_t i) {
    benchmark::DoNotOptimize(stfori(texts[static_cast<std::size_t>(i) % texts.size()]));
  });
}
BENCHMARK(BM_stfori_double);

void BM_dtoa_integral(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  measure(state, true, [&](std::int64_t i) {
    out.clear();
    dtoa(static_cast<double>(i % 1000003), 4, true, true, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_dtoa_integral);

void BM_dtoa_fraction(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  measure(state, false, [&](std::int64_t i) {
    out.clear();
    dtoa(static_cast<double>(i % 1000003) / 7.0, 4, true, true, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_dtoa_fraction);

void BM_str_arith_multiply(benchmark::State& state) {
  const std::string a(static_cast<std::size_t>(state.range(0)), '7');
  const std::string b(static_cast<std::size_t>(state.range(0)), '3');
  measure(state, false,
          [&](std::int64_t) { benchmark::DoNotOptimize(str_arith(a, b, DecimalOp::multiply)); });
}
BENCHMARK(BM_str_arith_multiply)->Arg(20)->Arg(40)->Arg(1000);

void BM_str_arith_divide(benchmark::State& state) {
  const std::string a(static_cast<std::size_t>(2 * state.range(0)), '7');
  const std::string b(static_cast<std::size_t>(state.range(0)), '3');
  measure(state, false, [&](std::int64_t) { benchmark::DoNotOptimize(str_arith(a, b, DecimalOp::divide)); });
}
BENCHMARK(BM_str_arith_divide)->Arg(20)->Arg(1000);

}  // namespace
}  // namespace kestrune
