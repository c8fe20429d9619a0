// Conversions parsed once and applied to many values, as report columns use them.
#include <benchmark/benchmark.h>

#include <string>

#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"

namespace kestrune {
namespace {

void run_output(benchmark::State& state, STR code, STR value) {
  const Conversion conversion = Conversion::parse(code);
  std::string out;
  out.reserve(64);
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(conversion.output(value, out));
    benchmark::DoNotOptimize(out.data());
  }
}

void run_input(benchmark::State& state, STR code, STR value) {
  const Conversion conversion = Conversion::parse(code);
  std::string out;
  out.reserve(64);
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(conversion.input(value, out));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_ParsedMD2Output(benchmark::State& state) { run_output(state, "MD2", "123456"); }
void BM_ParsedMD2Input(benchmark::State& state) { run_input(state, "MD2", "1234.56"); }
void BM_ParsedDOutput(benchmark::State& state) { run_output(state, "D", "20485"); }
void BM_ParsedDInput(benchmark::State& state) { run_input(state, "D", "31 JAN 2024"); }
void BM_ParsedMTSOutput(benchmark::State& state) { run_output(state, "MTS", "47109"); }

void BM_FormatColumn(benchmark::State& state) {
  const FormatCode code = FormatCode::parse("10R2#10");
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(code.apply("1234.5", out));
  }
}

void BM_UnparsedMD2Output(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(oconv("123456", "MD2", out));
  }
}

BENCHMARK(BM_ParsedMD2Output);
BENCHMARK(BM_ParsedMD2Input);
BENCHMARK(BM_ParsedDOutput);
BENCHMARK(BM_ParsedDInput);
BENCHMARK(BM_ParsedMTSOutput);
BENCHMARK(BM_FormatColumn);
BENCHMARK(BM_UnparsedMD2Output);

}  // namespace
}  // namespace kestrune
