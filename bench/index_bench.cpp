// Secondary indexes: many record ids under one index value, added by record writes in shuffled
// and in ascending order, and the same index built at once from a full file. Sizes 50,000 to
// 200,000 show how the cost grows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/plug/plug.h"
#include "record/index/index_build.h"
#include "record/index/index_update.h"

namespace kestrune {
namespace {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// An empty dynamic file with an index on field 1, open in `file`.
bool indexed_file(const std::string& path, FDESC& file) {
  plug_file_organisations();
  register_btree_organisation();
  register_index_maintenance();
  NewFile shape;
  if (do_mkdb(path, shape) != 0) return false;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return false;
  IndexDefinition d;
  d.name = "V";
  d.definition = "1";
  return create_index(file, d) == index_result::done;
}

std::vector<int> order_of(int n, bool shuffled) {
  std::vector<int> ids(static_cast<std::size_t>(n));
  std::iota(ids.begin(), ids.end(), 1);
  if (shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  return ids;
}

void IndexOneValueByWrites(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int> ids = order_of(n, state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    Scratch dir;
    FDESC file;
    if (!indexed_file(dir.path() + "/F", file)) state.SkipWithError("no file");
    state.ResumeTiming();
    int status = 0;
    for (const int id : ids)
      if (DBwrite(file, std::to_string(id), "same", 0, status) != WriteResult::written)
        state.SkipWithError("write failed");
    state.PauseTiming();
    DBclose(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(IndexOneValueByWrites)
    ->ArgsProduct({{50000, 100000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same writes into a file without indexes, for the share of the index.
void WritesWithoutIndex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int> ids = order_of(n, true);
  for (auto _ : state) {
    state.PauseTiming();
    Scratch dir;
    FDESC file;
    plug_file_organisations();
    NewFile shape;
    int status = 0;
    if (do_mkdb(dir.path() + "/F", shape) != 0 || DBopen(file, dir.path() + "/F", status, 0) != 1)
      state.SkipWithError("no file");
    state.ResumeTiming();
    for (const int id : ids)
      if (DBwrite(file, std::to_string(id), "same", 0, status) != WriteResult::written)
        state.SkipWithError("write failed");
    state.PauseTiming();
    DBclose(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(WritesWithoutIndex)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

void IndexOneValueBuilt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Scratch dir;
    FDESC file;
    plug_file_organisations();
    register_btree_organisation();
    register_index_maintenance();
    NewFile shape;
    int status = 0;
    if (do_mkdb(dir.path() + "/F", shape) != 0 || DBopen(file, dir.path() + "/F", status, 0) != 1)
      state.SkipWithError("no file");
    for (const int id : order_of(n, true)) (void)DBwrite(file, std::to_string(id), "same", 0, status);
    IndexDefinition d;
    d.name = "V";
    d.definition = "1";
    state.ResumeTiming();
    if (create_index(file, d) != index_result::done) state.SkipWithError("build failed");
    state.PauseTiming();
    DBclose(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(IndexOneValueBuilt)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrune
