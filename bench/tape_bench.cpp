// Tape images: 100 MB in blocks of 8 KB written and read back through the tape interface, to
// set beside `dd bs=8192` copying a file of the same size. A block is framed with one write.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/tape/tape.h"

namespace kestrune::bench {
namespace {

constexpr int blocks = 100 * 1024 * 1024 / 8192;

std::string image_path() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kestrune-tape-bench-" + std::to_string(::getpid()) + ".img";
}

void write_image(const std::string& path) {
  (void)os::make_tape_image(path, 0);
  os::Result r;
  auto tape = os::open_tape(path, os::Access::read_write, r);
  const std::string block(8192, 'x');
  for (int i = 0; i < blocks; ++i) (void)tape->write_block(block);
}

void BM_TapeImageWrite100MB(benchmark::State& state) {
  const std::string path = image_path();
  for (auto _ : state) write_image(path);
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * blocks * 8192LL);
}
BENCHMARK(BM_TapeImageWrite100MB)->Unit(benchmark::kMillisecond);

void BM_TapeImageRead100MB(benchmark::State& state) {
  const std::string path = image_path();
  write_image(path);
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    os::Result r;
    auto tape = os::open_tape(path, os::Access::read, r);
    os::TapeEntry entry = os::TapeEntry::block;
    while (tape->read_block(buffer, entry).ok() && entry == os::TapeEntry::block) {
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * blocks * 8192LL);
}
BENCHMARK(BM_TapeImageRead100MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune::bench
