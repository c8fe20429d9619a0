// Starting and stopping the installation's service and its daemons.

#include "host/service.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log/control.h"
#include "os/run_program.h"
#include "platform/home.h"
#include "platform/segment.h"
#include "platform/system_segment.h"

namespace kestrune {

namespace {

constexpr std::uint32_t nls_segment_key = 0xACEEA100;

// The held segments' ids, -1 for none.
int catalog_id = -1;
int nls_id = -1;

// The service's words in the system segment.
struct ServiceWords {
  std::atomic<std::int32_t> deadlock_pid;
};
constexpr std::string_view service_area = "service";
const bool service_registered =
    register_system_area({service_area, [](const ConfigRecord&) { return sizeof(ServiceWords); }, nullptr});

std::string home_path() {
  const auto home = getzehome(1);
  return home ? std::string(*home) : std::string();
}

/// Runs the starter with `argv` and waits for it; the daemon it starts goes on alone.
void start_daemon(const std::string& bin, std::vector<std::string> argv) {
  argv.insert(argv.begin(), bin + "/zebootd");
  const os::Result ran = os::run_program(argv.front(), argv);
  if (!ran.ok() || ran.value != 0) std::fputs("Unable to create daemon process.\n", stderr);
}

/// Other engine processes attached to the system segment, besides this one.
int others_attached() {
  const int id = sm_get_shm(segment_key::system, 0, 0, 0);
  if (id < 0) return 0;
  SegmentInfo info;
  const int rc = sm_shm_getinfo(id, info);
  (void)sm_remove_shm(id);
  // The library's own attachment and the one just made both count.
  return rc == 0 ? std::max(0, info.other_attachers - 1) : 1;
}

bool take_segment(int& id, std::uint32_t key) {
  if (id != -1) {
    const int rc = sm_remove_shm(id);
    id = -1;
    if (rc != 0) return false;
  }
  id = sm_get_shm(key, 0, 2, 0);
  return id >= 0;
}

void drop_segment(int& id) {
  if (id == -1) return;
  (void)sm_remove_shm(id);
  id = -1;
}

}  // namespace

bool LK_read_config(const std::string& home, DeadlockSettings& into) {
  const std::string path = home + "/zedlockd.config";
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "The deadlock daemon's configuration %s cannot be read.\n", path.c_str());
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 511) line.resize(511);
    // Only a line end is taken off: a last line without one keeps its last character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string::npos) continue;
    const std::string value = line.substr(equals + 1);
    const int number = std::atoi(value.c_str());
    switch (line[0]) {
      case 't': into.timeout = number < 15 ? 15 : number; break;
      case 'r': into.mode = number < 0 || number > 2 ? 0 : number; break;
      case 's': into.start = number != 0 ? 1 : 0; break;
      case 'l':
        if (!value.empty()) into.log_path = value;
        break;
      default: break;
    }
  }
  return true;
}

std::atomic<std::int32_t>* deadlock_daemon_word() {
  (void)service_registered;
  if (!DBshmseg) return nullptr;
  const std::span<std::byte> area = system_area(service_area);
  if (area.size() < sizeof(ServiceWords)) return nullptr;
  return &reinterpret_cast<ServiceWords*>(area.data())->deadlock_pid;
}

std::string service_bin_directory(const std::string& home) {
  const std::filesystem::path own = home + "/bin";
  if (std::filesystem::exists(own / "zebootd")) return own.string();
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
}

int ze_service_init(std::int32_t pid, std::uint64_t routine) {
  if (!library_attached() && library_attach() != AttachStatus::ok) return 0;
  DBshmseg->service_pid.store(pid);
  DBshmseg->service_routine.store(routine);
  const std::string home = home_path();
  // Laying the segment out again clears the lock tables and the log buffer: only when nobody
  // else is attached may they be taken as stale.
  if (others_attached() == 0) {
    const ConfigRecord config = DBshmseg->config;
    shm_layout_init(reinterpret_cast<std::byte*>(DBshmseg), DBshm_calcsize(config), config, home, true);
    DBshmseg->service_pid.store(pid);
    DBshmseg->service_routine.store(routine);
  }
  const std::string bin = service_bin_directory(home);
  const LGCTL* log = log_control();
  if (DBshmseg->config.logging != 0 && log && log->daemon_pid.load() == 0)
    start_daemon(bin, {bin + "/zelogd"});
  DeadlockSettings deadlock;
  if (LK_read_config(home, deadlock) && deadlock.start == 1) start_daemon(bin, {bin + "/zedlockd", "-c"});
  return 1;
}

int ze_service_request(int n) {
  switch (n) {
    case 1: return take_segment(catalog_id, segment_key::catalog) ? 1 : 0;
    case 2: drop_segment(catalog_id); return 1;
    case 3: return take_segment(nls_id, nls_segment_key) ? 1 : 0;
    case 4: drop_segment(nls_id); return 1;
    default: std::fprintf(stderr, "The service has no request %d.\n", n); return 0;
  }
}

int ze_service_fin() {
  if (library_attached() || library_attach() == AttachStatus::ok) {
    DBshmseg->service_pid.store(0);
    DBshmseg->service_routine.store(0);
    DBshmseg->catalog_present.store(0);
    if (LGCTL* log = log_control(); log && log->daemon_pid.load() != 0)
      log->request.store(log_request::shut_down);
    const std::string home = home_path();
    std::atomic<std::int32_t>* deadlock_pid = deadlock_daemon_word();
    if (deadlock_pid && deadlock_pid->load() != 0) {
      const std::string bin = service_bin_directory(home);
      (void)os::run_program(bin + "/zedlockd", {bin + "/zedlockd", "-stop"});
    }
  }
  drop_segment(catalog_id);
  const bool held = nls_id != -1;
  drop_segment(nls_id);
  return held ? 0 : -1;
}

}  // namespace kestrune
