// Patterns whose wildcards could backtrack without end: ten "...a" and a final "b" against a
// run of a's, for each matcher, at growing lengths.

#include <benchmark/benchmark.h>

#include <string>

#include "base/text/pattern.h"

namespace {

using kestrune::STR;

std::string ten_wildcards() {
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "...a";
  return pattern + "b";
}

template <class Match>
void run_against_as(benchmark::State& state, Match match) {
  const std::string pattern = ten_wildcards();
  const std::string as(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(match(as, pattern));
  state.SetComplexityN(state.range(0));
}

void BM_MatchesTenWildcards(benchmark::State& state) {
  run_against_as(state, [](STR s, STR p) { return kestrune::match_pattern(s, p); });
}
void BM_ShortestTenWildcards(benchmark::State& state) {
  run_against_as(state, [](STR s, STR p) { return kestrune::match_compile_b(s, p, 0).matched; });
}
void BM_SecondMatcherTenWildcards(benchmark::State& state) {
  run_against_as(state, [](STR s, STR p) { return kestrune::match_alt(s, p, 0).matched; });
}

void BM_MatchesShortCode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::match_pattern("123-45-6789", "3N'-'2N'-'4N"));
}

BENCHMARK(BM_MatchesTenWildcards)->RangeMultiplier(2)->Range(50, 400)->Complexity();
BENCHMARK(BM_ShortestTenWildcards)->RangeMultiplier(2)->Range(50, 400)->Complexity();
BENCHMARK(BM_SecondMatcherTenWildcards)->RangeMultiplier(2)->Range(50, 400)->Complexity();
BENCHMARK(BM_MatchesShortCode);

}  // namespace
