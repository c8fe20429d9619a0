#pragma once
// The installation's start-up gate ("ZE_SEMAPHORE"): a whole-file lock in the run directory
// that serialises the decision to create, lay out or attach a segment. It is held for a moment
// only. A small optional trace, the file ze_sema.log in TEMP (else the home) when it exists,
// records who holds it, for diagnosing hung start-ups.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

/// The permission bits of a shared file of the installation at `home`.
int shared_file_mode(std::string_view home);

/// Decides whether the trace is on: it is when the trace file exists.
void sema_log_open();
/// When tracing, rewrites the trace file with the line of an acquire.
void sema_log_acquired(std::string_view file, int line);
/// Prints who holds the gate, as far as the trace knows.
void sema_report_holder(std::string_view file, int line);

/// Holds the gate for a scope. Waits at most five times 3000 ms, reporting the holder after
/// each time-out when tracing; `held()` is false when all five ran out or the gate's file
/// cannot be had (then `error()` is the OS error, 0 for a time-out).
/// Called by the outermost holder of the gate once it has removed what it made: when the run
/// directory holds nothing but the gate, the gate and the directory go too, so that a home whose
/// last process has ended leaves nothing in shared memory.
void remove_run_directory_when_empty();

class StartGate {
 public:
  explicit StartGate(std::string_view file = "zesetup", int line = 0);
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string_view file_;
  int line_;
};

}  // namespace kestrune
