// Mapping text through a map, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "nls/map.h"
#include "nls/session/map_walk.h"

namespace kestrune {
namespace {

std::string ascii_text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "The quick brown fox jumps over the lazy dog, 0123456789. ";
  text.resize(size);
  return text;
}

void BM_CopyAscii(benchmark::State& state) {
  const std::string text = ascii_text(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.append(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyAscii)->Arg(64)->Arg(4096)->Arg(1 << 20);

void map_through(benchmark::State& state, STR name, bool output) {
  const std::string text = ascii_text(static_cast<std::size_t>(state.range(0)));
  const MapPair* pair = builtin_map(name);
  const nls_map* map = output ? pair->output : pair->input;
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(NLSSTRmap(text, map, map_mode::every_byte, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_MapAsciiOutThroughUtf8(benchmark::State& state) { map_through(state, "UTF8", true); }
void BM_MapAsciiInThroughUtf8(benchmark::State& state) { map_through(state, "UTF8", false); }
void BM_MapAsciiOutThroughUnicode(benchmark::State& state) { map_through(state, "UNICODE", true); }
BENCHMARK(BM_MapAsciiOutThroughUtf8)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_MapAsciiInThroughUtf8)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_MapAsciiOutThroughUnicode)->Arg(4096);

void BM_MapLatinTextThroughUtf8(benchmark::State& state) {
  std::string text;
  while (text.size() < 4096) text += "Zo\xC3\xAB caf\xC3\xA9 na\xC3\xAFve \xFE";
  const nls_map* map = builtin_map("UTF8")->output;
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(NLSSTRmap(text, map, map_mode::every_byte, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MapLatinTextThroughUtf8);

}  // namespace
}  // namespace kestrune
