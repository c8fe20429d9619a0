// The sort engine: 1,000,000 shuffled decimal keys sorted into a select list, in memory with the
// default configuration and through run files with small batches.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/str.h"
#include "platform/config.h"
#include "sort/sort.h"

namespace kestrune {
namespace {

std::vector<std::string> shuffled_items(std::size_t count) {
  std::vector<std::string> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string key = std::to_string(i);
    items.push_back(key + mark::field + mark::segment + mark::segment + key + '\n');
  }
  std::shuffle(items.begin(), items.end(), std::mt19937(1));
  return items;
}

void SortKeys(benchmark::State& state) {
  const std::vector<std::string> items = shuffled_items(1000000);
  ConfigRecord config = default_config();
  if (state.range(1) != 0) config.sort_batch = static_cast<std::int32_t>(state.range(1));
  set_sort_configuration(&config);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> copy = items;
    MemoryIdList list;
    state.ResumeTiming();
    sortinit();
    Outselptr = &list;
    srtkey = 1;
    Qdir[0] = 1;
    Qjust[0] = state.range(0) != 0 ? sort_just::right : sort_just::left;
    for (std::string& item : copy) qinsert(std::move(item));
    qinsert({});
    sortfin();
    if (list.count() != items.size()) state.SkipWithError("ids lost");
    benchmark::DoNotOptimize(list.ids().data());
  }
  set_sort_configuration(nullptr);
  Outselptr = nullptr;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
// Arguments: right-justified (1) or left; batch size (0: the configured default).
BENCHMARK(SortKeys)
    ->ArgNames({"right", "batch"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
