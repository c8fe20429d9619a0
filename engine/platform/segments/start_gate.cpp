#include "platform/segments/start_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "os/file.h"
#include "os/files/directory.h"
#include "os/files/file_mode.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/lasting.h"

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
// Only getting the lock counts: any error other than "held by another" ends the wait.
enum class GateWait { acquired, timed_out, failed };

GateWait wait_for_gate(int fd, int& error) {
  const auto deadline = std::chrono::steady_clock::now() + gate_attempt_limit;
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    const os::Result got = os::lock_file(fd, os::FileLockKind::exclusive, false);
    if (got.ok()) return GateWait::acquired;
    if (got.error != EWOULDBLOCK) {
      error = got.error;
      return GateWait::failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) return GateWait::timed_out;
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

namespace {

constexpr std::string_view shared_memory_root = "/dev/shm";

// Makes directory `path` with the home's sharing: the owner's permissions, and the group's
// (inherited by new files) when the home is shared with its group.
bool make_private_directory(const std::string& path, int home_mode, int* error) {
  const os::Result made = os::make_directory(path, 0700);
  if (!made.ok()) {
    if (made.error == EEXIST) return true;
    if (error) *error = made.error;
    return false;
  }
  const int mode = 0700 | (home_mode & 0070) | ((home_mode & 0020) ? 02000 : 0);
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (opened.ok()) {
    (void)os::set_file_mode(static_cast<int>(opened.value), mode);
    os::close_file(static_cast<int>(opened.value));
  }
  return true;
}

// A directory that another user could have planted, or can write, is not used.
bool trusted(const std::string& path, std::uint32_t home_owner) {
  const os::PathOwner owner = os::path_owner(path);
  if (!owner.exists || owner.is_link || !owner.is_directory) return false;
  if (owner.uid != os::effective_user_id() && owner.uid != home_owner) return false;
  return (owner.mode & 0002) == 0;
}

std::optional<std::string> decide_run_directory(std::string_view home, int* error) {
  const std::string home_path(home);
  os::FileInfo info;
  if (const os::Result r = os::path_info(home_path, info); !r.ok()) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  const std::uint32_t home_owner = os::path_owner(home_path).uid;
  if (os::path_owner(std::string(shared_memory_root)).is_directory) {
    const std::string tmpfs =
        fmt::format("{}/kestrune-{:x}-{:x}", shared_memory_root, info.device, info.inode);
    if (make_private_directory(tmpfs, info.mode, nullptr) && trusted(tmpfs, home_owner)) return tmpfs;
  }
  const std::string inside = home_path + "/run";
  if (!make_private_directory(inside, info.mode, error)) return std::nullopt;
  if (!trusted(inside, home_owner)) {
    if (error) *error = EPERM;
    return std::nullopt;
  }
  return inside;
}

struct RunDirectory {
  std::string home;
  std::string path;
};

}  // namespace

std::optional<std::string> run_directory(std::string_view home, int* error) {
  static RunDirectory known;
  // The last process of the home removes the directory: then it is made again.
  os::FileInfo info;
  if (!known.path.empty() && known.home == home && os::path_info(known.path, info).ok()) return known.path;
  std::optional<std::string> decided = decide_run_directory(home, error);
  if (decided) known = RunDirectory{std::string(home), *decided};
  return decided;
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

namespace {

// The gate's file stays open for the life of the process (a forked child opens its own, since
// a lock on a shared open file would be its parent's too). Nested gates share one hold.
struct GateFile {
  std::string home;
  int fd = -1;
  int depth = 0;
  std::uint64_t generation = 0;
};

GateFile& gate_file() {
  static Lasting<GateFile> lasting;
  GateFile& g = lasting.get();
  if (g.generation != os::fork_generation()) {
    if (g.fd >= 0) os::close_file(g.fd);
    g = GateFile{};
    g.generation = os::fork_generation();
  }
  return g;
}

int open_gate(std::string_view home, int& error) {
  GateFile& g = gate_file();
  if (g.fd >= 0 && g.home == home) return g.fd;
  if (g.depth > 0) {
    error = EBUSY;  // held for another home
    return -1;
  }
  if (g.fd >= 0) os::close_file(g.fd);
  g.fd = -1;
  const std::optional<std::string> run = run_directory(home, &error);
  if (!run) return -1;
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.mode = shared_file_mode(home);
  const os::Result opened = os::open_file(*run + "/gate", options);
  if (!opened.ok()) {
    error = opened.error;
    return -1;
  }
  (void)os::set_file_mode(static_cast<int>(opened.value), options.mode);  // whatever the umask
  g.fd = static_cast<int>(opened.value);
  g.home = std::string(home);
  sema_log_open();
  return g.fd;
}

// Whether `fd` is still the gate of the home the process opened it for.
bool gate_is_in_place(int fd) {
  const GateFile& g = gate_file();
  const std::optional<std::string> run = run_directory(g.home);
  os::FileInfo open_one, named_one;
  if (!run || !os::file_info(fd, open_one).ok() || !os::path_info(*run + "/gate", named_one).ok())
    return false;
  return open_one.device == named_one.device && open_one.inode == named_one.inode;
}

}  // namespace

void remove_run_directory_when_empty() {
  GateFile& g = gate_file();
  if (g.fd < 0 || g.depth != 1) return;  // only the outermost holder of the gate
  const std::optional<std::string> run = run_directory(g.home);
  std::vector<std::string> names;
  if (!run || !os::list_directory(*run, names).ok()) return;
  for (const std::string& name : names)
    if (name != "gate" && name != "." && name != "..") return;
  // Those who wait on the gate find it removed once they hold it, and make a new one.
  (void)os::remove_file(*run + "/gate");
  (void)os::remove_directory(*run);
}

StartGate::StartGate(std::string_view file, int line) : file_(file), line_(line) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    error_ = ENOENT;
    return;
  }
  const int fd = open_gate(*home, error_);
  if (fd < 0) return;
  GateFile& g = gate_file();
  if (g.depth > 0) {
    ++g.depth;
    fd_ = fd;
    return;
  }
  int gate = fd;
  for (int attempt = 0; attempt < gate_attempts; ++attempt) {
    switch (wait_for_gate(gate, error_)) {
      case GateWait::acquired:
        // The last process out may have removed the gate while this one waited on it: a lock on
        // a removed file shuts nobody out, so the gate is opened afresh.
        if (!gate_is_in_place(gate)) {
          (void)os::unlock_file(gate);
          os::close_file(gate);
          g.fd = -1;
          gate = open_gate(*home, error_);
          if (gate < 0) return;
          --attempt;
          continue;
        }
        fd_ = gate;
        g.depth = 1;
        sema_log_acquired(file_, line_);
        return;
      case GateWait::failed: return;
      case GateWait::timed_out:
        if (trace().on) sema_report_holder(file_, line_);
        break;
    }
  }
  error_ = 0;  // five time-outs
}

StartGate::~StartGate() {
  if (fd_ < 0) return;
  GateFile& g = gate_file();
  if (--g.depth > 0) return;
  (void)os::unlock_file(fd_);
  sema_log_released(file_, line_);
}

}  // namespace kestrune
