// Dynamic arrays: building and walking records of many fields must stay linear, and finding a
// field must run at about the speed of scanning for its mark.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/records/dynamic_array.h"

namespace kestrune {
namespace {

std::string record_of(int fields) {
  std::string record;
  for (int i = 0; i < fields; ++i) dyn_replace(record, -1, 0, 0, "field value");
  return record;
}

void AppendFields(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string record;
    for (int i = 0; i < fields; ++i) dyn_replace(record, -1, 0, 0, "field value");
    benchmark::DoNotOptimize(record.data());
  }
  state.SetComplexityN(fields);
}
BENCHMARK(AppendFields)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity(benchmark::oN);

void ExtractFieldsInOrder(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  const std::string record = record_of(fields);
  for (auto _ : state) {
    FieldCache cache;
    std::size_t total = 0;
    for (int f = 1; f <= fields; ++f) total += dyn_xtract(record, f, 0, 0, &cache)->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetComplexityN(fields);
}
BENCHMARK(ExtractFieldsInOrder)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity(benchmark::oN);

// The last of 200,000 fields, found from the start; beside it a plain scan for the same marks.
void FindLastField(benchmark::State& state) {
  const std::string record = record_of(200000);
  for (auto _ : state) benchmark::DoNotOptimize(dyn_xtract(record, 200000, 0, 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(FindLastField);

void MemchrOverTheSameRecord(benchmark::State& state) {
  const std::string record = record_of(200000);
  for (auto _ : state) {
    const char* at = record.data();
    const char* end = at + record.size();
    int marks = 0;
    while (const void* hit = std::memchr(at, '\xFE', static_cast<std::size_t>(end - at))) {
      at = static_cast<const char*>(hit) + 1;
      ++marks;
    }
    benchmark::DoNotOptimize(marks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(MemchrOverTheSameRecord);

}  // namespace
}  // namespace kestrune
