// A crypto library for the tests that can trace into the engine's protocol log: its one function
// takes the two functions the engine hands over, asks where the log is and writes a line into it.
#include <cstdio>

using LogFunction = int (*)(int style, int level, const char* format, ...);
using LogInformation = void (*)(char* path, int* open, int* level);

extern "C" __attribute__((visibility("default"))) int SSL_set_Z9_trace(void* log_function,
                                                                       void* log_information) {
  if (log_function == nullptr || log_information == nullptr) return -1;
  char path[256];
  int open = -1, level = -1;
  reinterpret_cast<LogInformation>(log_information)(path, &open, &level);
  reinterpret_cast<LogFunction>(log_function)(0, 2, "traced: %s open=%d level=%d count=%5d\n", path, open,
                                              level, 42);
  // A level above the log's is not written.
  reinterpret_cast<LogFunction>(log_function)(0, level + 1, "never written\n");
  return 1;
}
