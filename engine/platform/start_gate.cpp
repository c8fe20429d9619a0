#include "platform/start_gate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "os/file.h"
#include "os/file_mode.h"
#include "os/shared.h"
#include "platform/home.h"

namespace kestrune {
namespace {

constexpr int gate_attempts = 5;
constexpr auto gate_attempt_limit = std::chrono::milliseconds(3000);

struct SemaTrace {
  bool on = false;
  std::string path;
};

SemaTrace& trace() {
  static SemaTrace t;
  return t;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", std::localtime(&now));
  return text;
}

void rewrite_trace(const std::string& line) {
  SemaTrace& t = trace();
  if (!t.on) return;
  os::OpenOptions options;
  options.access = os::Access::write;
  options.truncate = true;
  const os::Result opened = os::open_file(t.path, options);
  if (!opened.ok()) return;
  (void)os::write_all(static_cast<int>(opened.value), line);
  os::close_file(static_cast<int>(opened.value));
}

void sema_log_released(std::string_view file, int line) {
  if (!trace().on) return;
  char text[512];
  std::snprintf(text, sizeof text, "released by %d at line %d of file %.*s at %s\n", os::process_id(), line,
                static_cast<int>(file.size()), file.data(), local_time_text().c_str());
  rewrite_trace(text);
}

// Waits for the gate's lock for at most one attempt's limit, polling with growing pauses.
bool wait_for_gate(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + gate_attempt_limit;
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    const os::Result got = os::lock_file(fd, os::FileLockKind::exclusive, false);
    if (got.ok()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

}  // namespace

int shared_file_mode(std::string_view home) {
  os::FileInfo info;
  int group = 0;
  if (os::path_info(std::string(home), info).ok()) group = info.mode & 0060;
  return 0600 | group;
}

std::optional<std::string> prepare_run_directory(std::string_view home, int* error) {
  const std::string run = run_directory(home);
  os::FileInfo info;
  if (os::path_info(run, info).ok() && info.is_directory) return run;
  os::FileInfo home_info;
  if (const os::Result r = os::path_info(std::string(home), home_info); !r.ok()) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  const os::Result made = os::make_directory(run, 0700);
  if (!made.ok() && made.error != EEXIST) {
    if (error) *error = made.error;
    return std::nullopt;
  }
  if (made.ok()) {
    // The run directory is shared as the home is: with its group when the home is.
    const int mode = 0700 | (home_info.mode & 0070) | ((home_info.mode & 0020) ? 02000 : 0);
    const os::Result opened = os::open_file(run, os::OpenOptions{});
    if (opened.ok()) {
      const int fd = static_cast<int>(opened.value);
      (void)os::set_file_mode(fd, mode);
      os::close_file(fd);
    }
  }
  return run;
}

void sema_log_open() {
  SemaTrace& t = trace();
  t = SemaTrace{};
  std::string dir;
  if (const char* temp = std::getenv("TEMP"); temp && *temp)
    dir = temp;
  else if (const std::optional<std::string_view> home = getzehome(0))
    dir = std::string(*home);
  if (dir.empty()) return;
  t.path = dir + "/ze_sema.log";
  os::FileInfo info;
  t.on = os::path_info(t.path, info).ok();
}

void sema_log_acquired(std::string_view file, int line) {
  if (!trace().on) return;
  char text[512];
  std::snprintf(text, sizeof text, "%d at line %d of file %.*s at %s\n", os::process_id(), line,
                static_cast<int>(file.size()), file.data(), local_time_text().c_str());
  rewrite_trace(text);
}

void sema_report_holder(std::string_view file, int line) {
  std::printf("Trying to acquire ZE Semaphore at %d of file %.*s\n", line, static_cast<int>(file.size()),
              file.data());
  const SemaTrace& t = trace();
  if (t.path.empty()) return;
  std::FILE* in = std::fopen(t.path.c_str(), "r");
  if (!in) return;
  char holder[128];
  if (std::fgets(holder, sizeof holder, in)) std::printf("ZE Semaphore is held by %s", holder);
  std::fclose(in);
  std::fflush(stdout);
}

StartGate::StartGate(std::string_view file, int line) : file_(file), line_(line) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    error_ = ENOENT;
    return;
  }
  const std::optional<std::string> run = prepare_run_directory(*home, &error_);
  if (!run) return;
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.mode = shared_file_mode(*home);
  const os::Result opened = os::open_file(*run + "/gate", options);
  if (!opened.ok()) {
    error_ = opened.error;
    return;
  }
  const int fd = static_cast<int>(opened.value);
  (void)os::set_file_mode(fd, options.mode);  // whatever the umask; refused unless ours
  sema_log_open();
  for (int attempt = 0; attempt < gate_attempts; ++attempt) {
    if (wait_for_gate(fd)) {
      fd_ = fd;
      sema_log_acquired(file_, line_);
      return;
    }
    if (trace().on) sema_report_holder(file_, line_);
  }
  os::close_file(fd);
  error_ = 0;  // five time-outs
}

StartGate::~StartGate() {
  if (fd_ < 0) return;
  (void)os::unlock_file(fd_);
  os::close_file(fd_);
  sema_log_released(file_, line_);
}

}  // namespace kestrune
