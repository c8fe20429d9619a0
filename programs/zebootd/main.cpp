// zebootd: starts a daemon of the installation and returns at once. The daemon runs in a session
// of its own, so it outlives the service host that asked for it.
//
//   zebootd PROGRAM [ARGUMENT...]

#include <cstdio>
#include <string>
#include <vector>

#include "os/process/run_program.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zebootd PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  const kestrune::os::Result started = kestrune::os::start_detached(args[0], args);
  if (!started.ok()) {
    std::fprintf(stderr, "Unable to create daemon process.\n");
    return 1;
  }
  return 0;
}
