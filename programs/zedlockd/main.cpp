// zedlockd: the deadlock daemon. It reads the waiter tables of the lock manager, where a process
// enters itself once it has waited a while, builds the graph of who waits for whom, and in every
// cycle chooses one process as the victim: that process sees the choice in its job's segment,
// prints "Deadlock Detected" and gives up its locks, and the others go on.
//
//   zedlockd -c       run with the settings of zedlockd.config in the home
//   zedlockd -stop    stop the running daemon

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/service/service.h"
#include "lock/tables.h"
#include "os/process/signal.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/segment.h"
#include "platform/segments/system_segment.h"

using namespace kestrune;

namespace {

std::atomic<std::int32_t> signals_seen{0};

struct Wait {
  std::int32_t waiter, holder;  // signatures
  std::int32_t waiter_pid;
};

std::vector<Wait> current_waits() {
  std::vector<Wait> waits;
  LockTables& tables = LockTables::get();
  auto take = [&](DBWAIT& table) {
    for (int i = 1; i < table.entries; ++i) {
      const WaitEntry& entry = table.entry(i);
      if (entry.status == 1 && entry.waiter_signature != 0 && entry.holder_signature != 0 &&
          entry.waiter_signature != entry.holder_signature &&
          owner_alive(LockOwner{entry.waiter_signature, entry.waiter_pid, entry.waiter_start}))
        waits.push_back({entry.waiter_signature, entry.holder_signature, entry.waiter_pid});
    }
  };
  for (int b = 0; b < tables.file_buckets(); ++b) take(tables.file_waiters(b));
  for (int g = 0; g < tables.group_buckets(); ++g) take(tables.group_waiters(g));
  return waits;
}

/// The jobs of one cycle of the wait graph, or nothing.
std::vector<Wait> find_cycle(const std::vector<Wait>& waits) {
  std::map<std::int32_t, std::vector<const Wait*>> out;
  for (const Wait& w : waits) out[w.waiter].push_back(&w);
  std::set<std::int32_t> done;
  for (const auto& [start, ignored] : out) {
    if (done.count(start)) continue;
    // Depth-first, keeping the path of edges.
    std::vector<const Wait*> path;
    std::set<std::int32_t> on_path{start};
    std::vector<std::pair<std::int32_t, std::size_t>> stack{{start, 0}};
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const auto edges = out.find(node);
      if (edges == out.end() || next >= edges->second.size()) {
        done.insert(node);
        on_path.erase(node);
        stack.pop_back();
        if (!path.empty()) path.pop_back();
        continue;
      }
      const Wait* edge = edges->second[next++];
      if (on_path.count(edge->holder)) {
        path.push_back(edge);
        std::vector<Wait> cycle;
        bool in = false;
        for (const Wait* e : path) {
          if (e->waiter == edge->holder) in = true;
          if (in) cycle.push_back(*e);
        }
        return cycle;
      }
      if (done.count(edge->holder)) continue;
      path.push_back(edge);
      on_path.insert(edge->holder);
      stack.push_back({edge->holder, 0});
    }
  }
  return {};
}

/// Mode 0: the waiter that closes the cycle; 1: the youngest process (highest id); 2: the oldest.
const Wait& choose(const std::vector<Wait>& cycle, int mode) {
  const Wait* victim = &cycle.back();
  for (const Wait& w : cycle) {
    if (mode == 1 && w.waiter_pid > victim->waiter_pid) victim = &w;
    if (mode == 2 && w.waiter_pid < victim->waiter_pid) victim = &w;
  }
  return *victim;
}

bool mark_victim(std::int32_t signature) {
  const int id = sm_get_shm(segment_key::process_base | static_cast<std::uint32_t>(signature), 0, 0, 0);
  if (id < 0) return false;
  auto* job = reinterpret_cast<ProcessSegment*>(sm_attach_shm(id, 0));
  if (job) job->lock_state.store(1);
  (void)sm_remove_shm(id);
  return job != nullptr;
}

void note(const DeadlockSettings& settings, const std::string& text) {
  if (settings.log_path.empty()) return;
  if (std::FILE* log = std::fopen(settings.log_path.c_str(), "a")) {
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    std::fprintf(log, "%s: %s\n", when, text.c_str());
    std::fclose(log);
  }
}

int run(const DeadlockSettings& settings) {
  std::atomic<std::int32_t>* running = deadlock_daemon_word();
  if (!running) return 1;
  const std::int32_t other = running->load();
  if (other != 0 && other != os::process_id() && os::process_alive(other)) {
    std::fprintf(stderr, "zedlockd: the deadlock daemon already runs as process %d\n", other);
    return 1;
  }
  running->store(os::process_id());
  os::start_signal_forwarding(&signals_seen, -1);
  note(settings, "started");
  while (signals_seen.load() == 0 && running->load() == os::process_id()) {
    // Victims already chosen are still in the tables until they have given up: wait for them.
    for (std::vector<Wait> cycle = find_cycle(current_waits()); !cycle.empty(); cycle = {}) {
      const Wait& victim = choose(cycle, settings.mode);
      if (mark_victim(victim.waiter))
        note(settings, "user " + std::to_string(victim.waiter) + " (process " +
                           std::to_string(victim.waiter_pid) + ") chosen as the victim of a deadlock of " +
                           std::to_string(cycle.size()) + " users");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeout);
    while (std::chrono::steady_clock::now() < until && signals_seen.load() == 0 &&
           running->load() == os::process_id())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::int32_t self = os::process_id();
  running->compare_exchange_strong(self, 0);
  note(settings, "stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stop = argc == 2 && std::strcmp(argv[1], "-stop") == 0;
  const bool configured = argc == 2 && std::strcmp(argv[1], "-c") == 0;
  if (!stop && !configured) {
    std::fputs("usage: zedlockd -c | -stop\n", stderr);
    return 2;
  }
  if (library_attach() != AttachStatus::ok) return 1;
  std::atomic<std::int32_t>* running = deadlock_daemon_word();
  if (stop) {
    if (running) running->store(0);
    library_detach();
    return 0;
  }
  const auto home = getzehome(1);
  DeadlockSettings settings;
  settings.timeout = 15;
  if (!LK_read_config(std::string(home ? *home : ""), settings)) return 1;
  if (!LockTables::available()) {
    std::fputs("zedlockd: the system segment has no lock tables\n", stderr);
    return 1;
  }
  const int rc = run(settings);
  library_detach();
  return rc;
}
