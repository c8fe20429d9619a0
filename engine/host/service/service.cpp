// Starting and stopping the installation's service and its daemons.

#include "host/service/service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "host/service/install.h"
#include "log/control.h"
#include "log/replication.h"
#include "nls/session/session.h"
#include "os/process/run_program.h"
#include "os/process/signal.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/segments/segment.h"
#include "platform/segments/system_segment.h"
#include "platform/utility.h"

namespace kestrune {

namespace {

constexpr std::uint32_t nls_segment_key = 0xACEEA100;

// The held segments' ids, -1 for none.
int catalog_id = -1;
int nls_id = -1;

// The service's words in the system segment.
struct ServiceWords {
  std::atomic<std::int32_t> deadlock_pid;
  std::atomic<std::int32_t> loader_pid;  // the catalog loader that the service started
};
constexpr std::string_view service_area = "service";
const bool service_registered =
    register_system_area({service_area, [](const ConfigRecord&) { return sizeof(ServiceWords); }, nullptr});

ServiceWords* service_words() {
  (void)service_registered;
  if (!DBshmseg) return nullptr;
  const std::span<std::byte> area = system_area(service_area);
  if (area.size() < sizeof(ServiceWords)) return nullptr;
  return reinterpret_cast<ServiceWords*>(area.data());
}

std::string home_path() {
  const auto home = getzehome(1);
  return home ? std::string(*home) : std::string();
}

constexpr std::string_view event_source = "zesetup";

template <class... A>
void report(const Message& message, const A&... args) {
  log_event(event_source, EventKind::error, startup_message(message, args...));
}

/// Runs the starter with `argv` and waits for it; the daemon it starts goes on alone.
void start_daemon(const std::string& bin, std::vector<std::string> argv) {
  argv.insert(argv.begin(), bin + "/zebootd");
  const os::Result ran = os::run_program(argv.front(), argv);
  if (!ran.ok() || ran.value != 0)
    log_event(event_source, EventKind::error, "Unable to create daemon process.");
}

/// Starts `name` from the programs' directory without waiting; 0 when it could not be started.
std::int32_t start_program(const std::string& bin, const std::string& name) {
  const std::string path = bin + "/" + name;
  const os::Result started = os::start_detached(path, {path});
  if (started.ok()) return static_cast<std::int32_t>(started.value);
  log_event(event_source, EventKind::error, "Unable to create " + name + " process");
  return 0;
}

/// Waits up to `steps` tenths of a second for process `pid` to end; false when it still runs.
bool ended_within(std::int32_t pid, int steps) {
  for (int i = 0; i < steps && os::process_running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !os::process_running(pid);
}

/// Ends the catalog loader of an earlier start: asked through the catalog mark, then told.
void stop_loader(ServiceWords& words) {
  const std::int32_t pid = words.loader_pid.exchange(0);
  if (pid == 0 || ended_within(pid, 20)) return;
  (void)os::send_real_signal(pid, 15);
  (void)ended_within(pid, 20);
}

std::string key_text(std::uint32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", key);
  return text;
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

/// Gives up the held segment: 0, or -1 when it could not be removed. The id is forgotten.
int drop_segment(int& id) {
  if (id == -1) return 0;
  const int rc = sm_remove_shm(id);
  id = -1;
  return rc == 0 ? 0 : -1;
}

/// Takes the segment of `key` made by another process, giving up an earlier hold first.
bool take_segment(int& id, std::uint32_t key) {
  if (id != -1 && drop_segment(id) != 0) {
    report(msg::dbs_service_release_failed, key_text(key));
    return false;
  }
  id = sm_get_shm(key, 0, 2, 0);
  if (id >= 0) return true;
  id = -1;
  report(msg::dbs_service_segment_missing, key_text(key));
  return false;
}

bool attach_for_service() {
  if (library_attached()) return true;
  const AttachStatus status = library_attach();
  if (status == AttachStatus::ok) return true;
  if (status == AttachStatus::segment_failed || status == AttachStatus::damaged_segment)
    report(msg::dbs_segment_attach, key_text(segment_key::system), std::string("it cannot be attached"));
  else
    report(msg::dbs_service_no_segment);
  return false;
}

/// Sets NLS up in the service, which makes the NLS segment when it is the first. The segment is
/// an image kept in the home, so no process needs to hold it for it to stay.
void start_nls(const std::string& home) {
  if (nls_session_init(nls_config_from(DBshmseg->config, home)) == NlsSetup::fatal)
    log_event(event_source, EventKind::error, "National language support could not be set up.");
}

// The decimal number at the start of a setting's value, 0 when there is none. One too long for
// an int is taken as the nearest int, so that a damaged line never wraps to another sign or to 0.
int setting_number(const std::string& value) {
  const long long number = std::strtoll(value.c_str(), nullptr, 10);
  return static_cast<int>(
      std::clamp<long long>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

bool LK_read_config(const std::string& home, DeadlockSettings& into) {
  const std::string path = home + "/zedlockd.config";
  std::ifstream in(path);
  if (!in) {
    std::fputs(startup_message(msg::dlm_config_unreadable, path).c_str(), stderr);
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
    const int number = setting_number(value);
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
  ServiceWords* words = service_words();
  return words ? &words->deadlock_pid : nullptr;
}

std::string service_bin_directory(const std::string& home) {
  const std::filesystem::path own = home + "/bin";
  if (std::filesystem::exists(own / "zebootd")) return own.string();
  return helper_directory();
}

int ze_service_init(std::int32_t pid, std::uint64_t routine) {
  if (!attach_for_service()) return 0;
  DBshmseg->service_pid.store(pid);
  DBshmseg->service_routine.store(routine);
  const std::string home = home_path();
  // Laying the segment out again clears the lock tables, the log buffer and the replication
  // ring: only when nobody else is attached may they be taken as stale.
  if (others_attached() == 0) {
    const ConfigRecord config = DBshmseg->config;
    shm_layout_init(reinterpret_cast<std::byte*>(DBshmseg), DBshm_calcsize(config), config, home, true);
    DBshmseg->service_pid.store(pid);
    DBshmseg->service_routine.store(routine);
  }
  const std::string bin = service_bin_directory(home);
  // A daemon that died is started again; until the new one runs, logged updates are refused.
  if (LGCTL* log = log_control(); DBshmseg->config.logging != 0 && log) {
    const std::int32_t pid = log->daemon_pid.load();
    if (pid == 0 || !os::process_alive(pid)) {
      log->daemon_pid.store(0);
      log->state.store(log_state::laid_out);
      start_daemon(bin, {bin + "/zelogd"});
    }
  }
  // The deadlock daemon's configuration is optional: without it the daemon is not started.
  DeadlockSettings deadlock;
  if (std::filesystem::exists(home + "/zedlockd.config") && LK_read_config(home, deadlock) &&
      deadlock.start == 1)
    start_daemon(bin, {bin + "/zedlockd", "-c"});
  if (DBshmseg->config.replication != 0) {
    start_daemon(bin, {bin + "/zedrlogd", "-startup"});
    start_daemon(bin, {bin + "/zedrrepd", "-startup"});
  }
  // One catalog loader holds the shared catalog for the service's life.
  if (ServiceWords* words = service_words()) {
    const std::int32_t loader = words->loader_pid.load();
    if (loader == 0 || !os::process_running(loader))
      words->loader_pid.store(start_program(bin, "shmcatload"));
  }
  if (DBshmseg->config.nls_on != 0) start_nls(home);
  return 1;
}

int ze_service_request(int n) {
  switch (n) {
    case 1: return take_segment(catalog_id, segment_key::catalog) ? 1 : 0;
    case 2: (void)drop_segment(catalog_id); return 1;
    case 3: return take_segment(nls_id, nls_segment_key) ? 1 : 0;
    case 4: (void)drop_segment(nls_id); return 1;
    default: report(msg::dbs_service_bad_request, n); return 0;
  }
}

int ze_service_fin() {
  if (library_attached() || library_attach() == AttachStatus::ok) {
    DBshmseg->service_pid.store(0);
    DBshmseg->service_routine.store(0);
    DBshmseg->catalog_present.store(0);
    if (LGCTL* log = log_control(); log && log->daemon_pid.load() != 0)
      log->request.store(log_request::shut_down);
    // Shutdown code 1 goes straight into the slot of each replication process that runs.
    if (ZDRRING* ring = zdr_ring()) {
      if (ring->reader_pid.load() != 0) ring->slot1[0].store(1);
      if (ring->slot2_pid.load() != 0) ring->slot2[0].store(1);
    }
    const std::string home = home_path();
    std::atomic<std::int32_t>* deadlock_pid = deadlock_daemon_word();
    if (deadlock_pid && deadlock_pid->load() != 0) {
      const std::string bin = service_bin_directory(home);
      (void)os::run_program(bin + "/zedlockd", {bin + "/zedlockd", "-stop"});
    }
    if (ServiceWords* words = service_words()) stop_loader(*words);
  }
  (void)drop_segment(catalog_id);
  if (nls_id == -1) return -1;
  return drop_segment(nls_id);
}

}  // namespace kestrune
