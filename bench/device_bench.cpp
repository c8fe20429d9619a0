// Print channels: output that is no terminal is buffered, so a pipe receives large writes, not
// one system call a line.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "device/console.h"
#include "device/print_channel.h"
#include "device/terminfo.h"

namespace kestrune::bench {
namespace {

void BM_TerminalChannelToAFile(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY);
  console_attach(-1, fd);
  term_mode_set();
  term_init_type("console");
  terminal_channel_init();
  const std::string line = "a line of report output, some forty bytes";
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      Pprint(0, line);
      Pcrlf(0);
    }
    flush_all_output();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  print_channels_reset();
  ::close(fd);
}
BENCHMARK(BM_TerminalChannelToAFile)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune::bench
