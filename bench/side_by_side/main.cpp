// Kestrune side by side with SQLite, LMDB and Berkeley DB on the same keyed work: 1,000,000
// shuffled decimal keys with 100-byte records, every operation on its own and every value
// checked. Each measure runs in a fresh process, so that each engine starts as a program would;
// the two sides run in turn, ours then the peer's, `--runs` times (5 by default), and the figures
// are the medians, in operations a second. A load starts each time from an empty store.
//
//   kestrune_side_by_side [--records N] [--runs N] [--out FILE] [--work DIR] [--only NAME,...]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/descriptor.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "log/log_file.h"
#include "platform/config.h"
#include "side_by_side/store.h"

namespace kestrune::bench {

std::unique_ptr<Store> open_peer(const std::string& engine, const std::string& directory);
std::unique_ptr<Store> open_kestrune(const std::string& directory, bool create);
std::unique_ptr<Store> open_kestrune_logged(const std::string& directory);
double insert_checked_kestrune(const std::string& directory, std::int64_t n);
double insert_checked_sqlite(const std::string& directory, std::int64_t n);
double sqlclient_insert_kestrune(const std::string& directory, std::int64_t n);
double sqlclient_insert_sqlite(const std::string& directory, std::int64_t n);
double sqlclient_fetch_kestrune(const std::string& directory, std::int64_t n);
double sqlclient_fetch_sqlite(const std::string& directory, std::int64_t n);
double trigger_insert_kestrune(const std::string& directory, std::int64_t n);
double trigger_insert_sqlite(const std::string& directory, std::int64_t n);
double insert_select_kestrune(const std::string& directory, std::int64_t n);
double insert_select_sqlite(const std::string& directory, std::int64_t n);
double join5_kestrune(const std::string& directory);
double join5_sqlite(const std::string& directory);
double proc_loop_kestrune(const std::string& directory);
double odbc_fetch_kestrune(const std::string& directory, std::int64_t n);
double odbc_fetch_driver(const std::string& directory, std::int64_t n);
double remote_fetch_kestrune(const std::string& directory, std::int64_t n);
double remote_fetch_postgres(const std::string& directory, std::int64_t n);
double remote_lookup_kestrune(const std::string& directory, std::int64_t n);
double remote_lookup_postgres(const std::string& directory, std::int64_t n);
double remote_read_kestrune(const std::string& directory, std::int64_t n);
double remote_read_openssl(const std::string& directory, std::int64_t n);
double remote_getc_kestrune(const std::string& directory, std::int64_t n);
double remote_getc_netread(const std::string& directory, std::int64_t n);
double proc_loop_dash();

namespace {

namespace fs = std::filesystem;

// The keys "0" to n-1 in an order fixed by `seed`.
std::vector<std::string> shuffled_keys(std::int64_t n, std::uint64_t seed) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) keys.push_back(std::to_string(i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(seed));
  return keys;
}

// The 100-byte record of `key` as written in `round`; a read checks it byte for byte.
std::string record_of(const std::string& key, int round) {
  std::string record = key + '|' + std::to_string(round) + '|';
  while (record.size() < 100) record += static_cast<char>('a' + (record.size() * 7 + key.size()) % 26);
  return record;
}

// What the parent process leaves behind it, removed however it ends: its work directory and the
// log daemon of the logged installation.
pid_t parent_pid = 0;
fs::path parent_work;
void stop_log_daemon();

// A stop by signal (SIGTERM, SIGINT, SIGHUP) is passed on to the children of the measure that
// runs, whose failure then ends the parent as any failure does; the signal's number gives the
// exit status.
volatile std::sig_atomic_t stop_signal = 0;
constexpr int most_children = 64;
volatile pid_t running_children[most_children];
volatile std::sig_atomic_t running_count = 0;

extern "C" void on_stop_signal(int signal) {
  stop_signal = signal;
  for (std::sig_atomic_t i = 0; i < running_count; ++i)
    if (running_children[i] > 0) ::kill(running_children[i], SIGTERM);
}

void stop_on_signals() {
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void fail(const std::string& what) {
  if (stop_signal != 0)
    std::fprintf(stderr, "kestrune_side_by_side: stopped by signal %d\n", static_cast<int>(stop_signal));
  else
    std::fprintf(stderr, "kestrune_side_by_side: %s\n", what.c_str());
  if (parent_pid != 0 && ::getpid() == parent_pid) {
    stop_log_daemon();
    std::error_code ignored;
    fs::remove_all(parent_work, ignored);
  }
  std::exit(stop_signal != 0 ? 128 + stop_signal : 2);
}

// 100,000 transactions (fewer when there are fewer records), each of two records read locked
// for update and written; transactions a second.
double run_transfers(Store& store, std::int64_t n) {
  const std::vector<std::string> keys = shuffled_keys(n, 3);
  const std::int64_t count = std::min<std::int64_t>(100'000, n);
  const auto key = [&](std::int64_t i) { return keys[static_cast<std::size_t>(i % n)]; };
  std::vector<std::string> records;
  for (const std::string& k : keys) records.push_back(record_of(k, 4));
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t a = static_cast<std::size_t>((2 * i) % n),
                      b = static_cast<std::size_t>((2 * i + 1) % n);
    if (!store.transfer(keys[a], keys[b], records[a], records[b])) return -1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::string record;
  for (std::int64_t i = 0; i < std::min<std::int64_t>(2 * count, n); ++i)
    if (!store.read(key(i), record) || record != record_of(key(i), 4))
      fail("a transaction did not read back");
  return static_cast<double>(count) / took.count();
}

// Durable transactions: each process runs its own, on keys of its own, each commit synced.
constexpr std::int64_t durable_count = 2'000;
constexpr int durable_parts_most = 4;

// The keys the durable transactions of `part` touch, in the order they touch them.
std::vector<std::string> durable_keys(std::int64_t n, int part, int parts) {
  const std::vector<std::string> keys = shuffled_keys(n, 3);
  std::vector<std::string> mine;
  for (std::int64_t i = 0; i < durable_count; ++i)
    for (std::int64_t half = 0; half < 2; ++half)
      mine.push_back(keys[static_cast<std::size_t>((2 * (i * parts + part) + half) % n)]);
  return mine;
}

// Writes every key that any of the durable measures touches, outside the timing.
double load_durable_keys(Store& store, std::int64_t n) {
  for (int part = 0; part < durable_parts_most; ++part)
    for (const std::string& key : durable_keys(n, part, durable_parts_most))
      if (!store.write(key, record_of(key, 4))) fail("a write failed");
  return 1;
}

double run_durable_transfers(Store& store, std::int64_t n, int part, int parts) {
  const std::vector<std::string> keys = durable_keys(n, part, parts);
  std::vector<std::string> records;
  for (const std::string& key : keys) records.push_back(record_of(key, 5));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i + 1 < keys.size(); i += 2)
    if (!store.transfer(keys[i], keys[i + 1], records[i], records[i + 1])) return -1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::string record;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!store.read(keys[i], record) || record != records[i]) fail("a durable transaction did not read back");
  return static_cast<double>(durable_count) / took.count();
}

// What one process does: its share of the keys, `part` of `parts`.
double run_measure(Store& store, const std::string& measure, std::int64_t n, int part, int parts) {
  const bool writes = measure == "load" || measure == "overwrite" || measure == "write4";
  const int round = measure == "load" ? 1 : measure == "overwrite" ? 2 : 3;
  const std::vector<std::string> all = shuffled_keys(n, writes ? 1 : 2);
  std::vector<std::string> keys;
  for (std::size_t i = static_cast<std::size_t>(part); i < all.size(); i += static_cast<std::size_t>(parts))
    keys.push_back(all[i]);
  std::vector<std::string> records;
  if (writes)
    for (const std::string& key : keys) records.push_back(record_of(key, round));

  if (measure == "txn") return run_transfers(store, n);
  if (measure == "durable_load") return load_durable_keys(store, n);
  if (measure == "txn_durable") return run_durable_transfers(store, n, part, parts);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  if (measure == "scan") {
    done = store.scan([&](std::string_view key, std::string_view record) {
      if (record.substr(0, key.size() + 1) != std::string(key) + '|') fail("scan gave a wrong record");
    });
    if (done < 0) return -1;
    if (done != n) fail("scan saw " + std::to_string(done) + " records");
  } else if (writes) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!store.write(keys[i], records[i])) fail("a write failed");
    done = static_cast<std::int64_t>(keys.size());
  } else {
    std::string record;
    for (const std::string& key : keys) {
      if (!store.read(key, record) || record.compare(0, key.size() + 1, key + '|') != 0)
        fail("a read gave a wrong record for " + key);
    }
    done = static_cast<std::int64_t>(keys.size());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  if (writes) {  // every value written reads back, outside the timing
    std::string record;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!store.read(keys[i], record) || record != records[i]) fail("a record did not read back");
  }
  return static_cast<double>(done) / took.count();
}

// A child: opens the engine's store in `directory` and prints its figure.
int child_main(const std::string& engine, const std::string& measure, const std::string& directory,
               std::int64_t n, int part, int parts) {
  if (measure == "insert_checked" || measure == "insert_select") {
    // Inserts into a table with a key, a NOT NULL column and a foreign key: single ones, or one
    // INSERT ... SELECT.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const bool single = measure == "insert_checked";
    const double figure =
        engine == "kestrune"
            ? (single ? insert_checked_kestrune(directory, n) : insert_select_kestrune(directory, n))
            : (single ? insert_checked_sqlite(directory, n) : insert_select_sqlite(directory, n));
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "trigger_insert") {
    // Inserts into a table with an AFTER INSERT trigger that writes a log row, both sides.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const double figure =
        engine == "kestrune" ? trigger_insert_kestrune(directory, n) : trigger_insert_sqlite(directory, n);
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "sqlclient_insert" || measure == "sqlclient_fetch") {
    // A program's SQL through the client in process, against SQLite's C API in process.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const bool insert = measure == "sqlclient_insert";
    const double figure =
        engine == "kestrune"
            ? (insert ? sqlclient_insert_kestrune(directory, n) : sqlclient_fetch_kestrune(directory, n))
            : (insert ? sqlclient_insert_sqlite(directory, n) : sqlclient_fetch_sqlite(directory, n));
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "odbc_fetch") {
    // The rows of an ODBC source through our client, beside the driver called straight.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const double figure =
        engine == "kestrune" ? odbc_fetch_kestrune(directory, n) : odbc_fetch_driver(directory, n);
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "remote_fetch" || measure == "remote_lookup") {
    // The client on an engine of another process, beside libpq on a PostgreSQL server.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const bool fetch = measure == "remote_fetch";
    const double figure =
        engine == "kestrune"
            ? (fetch ? remote_fetch_kestrune(directory, n) : remote_lookup_kestrune(directory, n))
            : (fetch ? remote_fetch_postgres(directory, n) : remote_lookup_postgres(directory, n));
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "remote_read" || measure == "remote_getc") {
    // Files of another host over zenetd: keyed reads beside TLS exchanges of a Python client
    // with openssl s_server, and a stream read a byte at a time beside netread of 8 KB pieces.
    const bool ours = engine == "kestrune" || measure == "remote_getc";
    if (ours) init(static_cast<int>(InitMode::exit));
    const double figure =
        measure == "remote_read"
            ? (engine == "kestrune" ? remote_read_kestrune(directory, n) : remote_read_openssl(directory, n))
            : (engine == "kestrune" ? remote_getc_kestrune(directory, n) : remote_getc_netread(directory, n));
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (ours) fin(0);
    return 0;
  }
  if (measure == "proc_loop") {
    // A PROC loop beside the same loop in dash: at most twice its time.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const double figure = engine == "kestrune" ? proc_loop_kestrune(directory) : proc_loop_dash();
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  if (measure == "join5") {
    // Five small tables joined by one statement with a restriction on each.
    if (engine == "kestrune") init(static_cast<int>(InitMode::exit));
    const double figure = engine == "kestrune" ? join5_kestrune(directory) : join5_sqlite(directory);
    std::printf("%.0f\n", figure);
    std::fflush(stdout);
    if (engine == "kestrune") fin(0);
    return 0;
  }
  std::unique_ptr<Store> store;
  const bool ours = engine == "kestrune" || engine == "kestrune_durable";
  if (engine == "kestrune") {
    init(static_cast<int>(InitMode::exit));
    store = open_kestrune(directory, measure == "load");
  } else if (engine == "kestrune_durable") {
    init(static_cast<int>(InitMode::exit));
    store = open_kestrune_logged(directory);
  } else {
    store = open_peer(engine, directory);
  }
  const double figure = run_measure(*store, measure, n, part, parts);
  std::printf("%.0f\n", figure);
  std::fflush(stdout);
  store.reset();
  if (ours) fin(0);
  return 0;
}

// Runs `parts` children at once on the same store; their figures add up.
double measure_with(const std::string& self, const std::string& engine, const std::string& measure,
                    const std::string& directory, std::int64_t n, int parts) {
  std::vector<std::pair<pid_t, int>> children;
  if (stop_signal != 0) fail("stopped");
  if (parts > most_children) fail("too many processes at once");
  for (int part = 0; part < parts; ++part) {
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      const std::string count = std::to_string(n), p = std::to_string(part), ps = std::to_string(parts);
      ::execl(self.c_str(), self.c_str(), "--child", engine.c_str(), measure.c_str(), directory.c_str(),
              count.c_str(), p.c_str(), ps.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) fail("cannot start a measure");
    children.emplace_back(pid, fds[0]);
    running_children[part] = pid;
    running_count = part + 1;
    // A signal taken before the child was counted reaches it here.
    if (stop_signal != 0) ::kill(pid, SIGTERM);
  }
  double total = 0;
  bool measured = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto [pid, fd] = children[i];
    std::string out;
    char buffer[64];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
      // The children not yet waited for are stopped too, before the directory goes.
      running_count = 0;
      for (std::size_t later = i + 1; later < children.size(); ++later) {
        ::kill(children[later].first, SIGTERM);
        ::close(children[later].second);
        ::waitpid(children[later].first, nullptr, 0);
      }
      fail(engine + " " + measure + " failed");
    }
    const double figure = std::strtod(out.c_str(), nullptr);
    if (figure < 0) measured = false;
    total += figure;
  }
  running_count = 0;
  return measured ? total : -1;
}

struct Row {
  const char* name;
  const char* measure;  // the work each process does
  int parts;            // processes at once
  const char* peer;     // "kestrune" compares with our own single process
  const char* peer_measure;
  int peer_parts;
  double target;  // ratio wanted; above 1 we are faster
};

constexpr Row rows[] = {
    {"load", "load", 1, "lmdb", "load", 1, 1.5},
    {"load", "load", 1, "bdb", "load", 1, 1.5},
    {"read", "read", 1, "lmdb", "read", 1, 1.0},
    {"read", "read", 1, "sqlite", "read", 1, 1.0},
    {"read", "read", 1, "bdb", "read", 1, 1.0},
    {"overwrite", "overwrite", 1, "lmdb", "overwrite", 1, 2.5},
    {"overwrite", "overwrite", 1, "bdb", "overwrite", 1, 1.0},
    {"scan", "scan", 1, "lmdb", "scan", 1, 1.0},
    {"scan", "scan", 1, "sqlite", "scan", 1, 1.0},
    {"scan", "scan", 1, "bdb", "scan", 1, 1.0},
    {"read4", "read", 4, "kestrune", "read", 1, 3.0},
    {"write4", "write4", 4, "lmdb", "write4", 4, 2.0},
    {"write4", "write4", 4, "bdb", "write4", 4, 1.0},
    {"txn", "txn", 1, "sqlite", "txn", 1, 2.0},
    {"txn", "txn", 1, "bdb", "txn", 1, 1.0},
    {"txn_durable", "txn_durable", 1, "sqlite_durable", "txn_durable", 1, 0.7},
    {"txn_durable4", "txn_durable", 4, "sqlite_durable", "txn_durable", 4, 1.5},
    {"insert_checked", "insert_checked", 1, "sqlite", "insert_checked", 1, 0.3},
    {"insert_select", "insert_select", 1, "sqlite", "insert_select", 1, 0.3},
    {"sqlclient_insert", "sqlclient_insert", 1, "sqlite", "sqlclient_insert", 1, 0.3},
    {"sqlclient_fetch", "sqlclient_fetch", 1, "sqlite", "sqlclient_fetch", 1, 0.3},
    {"trigger_insert", "trigger_insert", 1, "sqlite", "trigger_insert", 1, 0.25},
    {"join5", "join5", 1, "sqlite", "join5", 1, 0.5},
    {"proc_loop", "proc_loop", 1, "dash", "proc_loop", 1, 0.5},
    {"odbc_fetch", "odbc_fetch", 1, "odbc", "odbc_fetch", 1, 0.7},
    {"remote_fetch", "remote_fetch", 1, "postgres", "remote_fetch", 1, 0.3},
    {"remote_lookup", "remote_lookup", 1, "postgres", "remote_lookup", 1, 0.5},
    // At most twice the peer's time, and 1.2 times.
    {"remote_read", "remote_read", 1, "openssl", "remote_read", 1, 0.5},
    {"remote_getc", "remote_getc", 1, "netread", "remote_getc", 1, 0.83},
};

std::string the_home(const fs::path& work, const fs::path& bin) {
  const fs::path home = work / "home";
  const fs::path zeadmin = bin / "zeadmin";
  if (fs::exists(zeadmin)) {
    const std::string command = zeadmin.string() + " init " + home.string() + " >/dev/null";
    if (std::system(command.c_str()) == 0) return home.string();
  }
  fs::create_directories(home);
  ConfigRecord config = default_config();
  config.nls_on = 0;
  if (write_config(config, (home / ".zeconfig").string()) != 0) fail("cannot write a configuration");
  return home.string();
}

// An installation with transaction logging on, two logs and the log daemon running; the daemon
// stops when it goes.
class LoggedInstallation {
 public:
  LoggedInstallation(const fs::path& work, const fs::path& bin) : home_((work / "home_logged").string()) {
    const std::string command = (bin / "zeadmin").string() + " init " + home_ + " >/dev/null";
    if (std::system(command.c_str()) != 0) fail("cannot make the logged installation");
    const std::string logs = home_ + "/logs";
    fs::create_directories(logs);
    name_log_directory(logs);
    ConfigRecord config;
    const std::string file = home_ + "/.zeconfig";
    if (read_config(config, file) != 0) fail("cannot read " + file);
    config.logging = 1;
    if (write_config(config, file) != 0) fail("cannot write " + file);
    // The logs are made without their progress line, which is for people at a terminal.
    std::fflush(stderr);
    const int kept_stderr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
    bool made = true;
    for (int number = 1; number <= 2 && made; ++number)
      made = lg_create_log_file(logs, number, 64u << 20) == 0;
    std::fflush(stderr);
    ::dup2(kept_stderr, 2);
    ::close(kept_stderr);
    if (!made) fail("cannot make the logs");
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::setenv("ZEHOME", home_.c_str(), 1);
      const std::string zelogd = (bin / "zelogd").string();
      ::execl(zelogd.c_str(), "zelogd", "-d", logs.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Without a daemon the destructor must signal nobody: a kill of -1 reaches every process.
    if (daemon_ < 0) {
      daemon_ = 0;
      fail("cannot start the log daemon");
    }
    ::setenv(log_daemon_variable, std::to_string(daemon_).c_str(), 1);
  }
  ~LoggedInstallation() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
  }
  LoggedInstallation(const LoggedInstallation&) = delete;
  LoggedInstallation& operator=(const LoggedInstallation&) = delete;
  const std::string& home() const { return home_; }

 private:
  // The log configuration names the log directory, as `zeadmin log on` leaves it: the start of
  // every engine process reads its logs from there. Written while logging is still off, by an
  // engine process of its own.
  void name_log_directory(const std::string& logs) {
    const pid_t maker = ::fork();
    if (maker == 0) {
      ::setenv("ZEHOME", home_.c_str(), 1);
      (void)init(static_cast<int>(InitMode::exit));
      const std::string path = home_ + "/D_ZE_LOGS";
      FDESC config;
      int status = 0;
      const bool written = (fs::exists(path) || do_mkdb(path, NewFile{}) == 0) &&
                           DBopen(config, path, status, 0) == 1 &&
                           DBwrite(config, "LOGS.DIR", "X" + std::string(1, mark::field) + logs, 0, status) ==
                               WriteResult::written;
      fin(written ? 0 : -1);
    }
    int status = 0;
    ::waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cannot write the log configuration");
  }

  std::string home_;
  pid_t daemon_ = 0;
};

std::unique_ptr<LoggedInstallation> logged;

void stop_log_daemon() { logged.reset(); }

double median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  const std::size_t n = figures.size();
  return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

int parent_main(int argc, char** argv) {
  std::int64_t n = 1'000'000;
  int runs = 5;
  std::string out = "build/bench.tsv";
  std::string only;  // ",name,...," of the rows to measure; empty for all
  fs::path work = fs::temp_directory_path() / ("kestrune-side-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 == argc) fail(option + " needs a value, or is not an option");
    if (option == "--records")
      n = std::atoll(argv[i + 1]);
    else if (option == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--out")
      out = argv[i + 1];
    else if (option == "--work")
      work = argv[i + 1];
    else if (option == "--only")
      only = "," + std::string(argv[i + 1]) + ",";
    else
      fail("unknown option " + option);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path bin = fs::path(self).parent_path();
  parent_pid = ::getpid();
  parent_work = work;
  stop_on_signals();
  fs::remove_all(work);
  fs::create_directories(work);
  ::setenv("ZEHOME", the_home(work, bin).c_str(), 1);
  const std::string home = std::getenv("ZEHOME");

  const auto directory_of = [&](const std::string& engine) {
    return work / (engine == "sqlite_durable" ? std::string("sqlite") : engine);
  };
  // One run of `measure` by `engine` in `parts` processes. Our durable measure runs in the
  // logged installation, on a logged file of its own.
  const auto run_once = [&](std::string engine, const std::string& measure, int parts) {
    const bool durable = measure == "txn_durable" && engine == "kestrune";
    if (durable) engine = "kestrune_durable";
    const fs::path directory = directory_of(engine);
    fs::create_directories(directory);
    if (durable && !logged) {
      logged = std::make_unique<LoggedInstallation>(work, bin);
      ::setenv("ZEHOME", logged->home().c_str(), 1);
      (void)measure_with(self, engine, "durable_load", directory.string(), n, 1);
    }
    if (durable) ::setenv("ZEHOME", logged->home().c_str(), 1);
    const double figure = measure_with(self, engine, measure, directory.string(), n, parts);
    ::setenv("ZEHOME", home.c_str(), 1);
    return figure;
  };
  // A load starts from an empty store; the other measures find every store loaded.
  std::map<std::string, bool> loaded;
  const auto load_once = [&](const std::string& engine) {
    const fs::path directory = directory_of(engine);
    fs::remove_all(directory);
    const double figure = run_once(engine, "load", 1);
    loaded[directory.string()] = true;
    return figure;
  };
  const auto ensure_loaded = [&](std::string engine) {
    if (engine == "sqlite_durable") engine = "sqlite";
    if (!loaded[directory_of(engine).string()]) (void)load_once(engine);
  };

  std::ofstream tsv(out);
  std::printf("%-14s %14s  %-22s %14s %8s %8s\n", "measure", "kestrune/s", "peer", "peer/s", "ratio",
              "target");
  std::fflush(stdout);  // before a child is forked, or it prints the lines again
  for (const Row& row : rows) {
    if (!only.empty() && only.find("," + std::string(row.name) + ",") == std::string::npos) continue;
    const bool load = std::string(row.measure) == "load";
    // The PROC loop, the ODBC source and the remote tables need no store.
    const std::string measure = row.measure;
    if (!load && measure != "proc_loop" && measure != "odbc_fetch" && !measure.starts_with("remote_")) {
      ensure_loaded("kestrune");
      ensure_loaded(row.peer);
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
      ours.push_back(load ? load_once("kestrune") : run_once("kestrune", row.measure, row.parts));
      theirs.push_back(load ? load_once(row.peer) : run_once(row.peer, row.peer_measure, row.peer_parts));
    }
    const std::string peer =
        std::string(row.peer) + (row.peer_parts > 1 ? " x" + std::to_string(row.peer_parts) : "");
    const auto unmeasured = [](double figure) { return figure < 0; };
    if (std::any_of(ours.begin(), ours.end(), unmeasured) ||
        std::any_of(theirs.begin(), theirs.end(), unmeasured)) {
      std::printf("%-14s %14s  %-22s %14s\n", row.name, "not measured", peer.c_str(), "");
      continue;
    }
    const double our_figure = median(ours), their_figure = median(theirs);
    const double ratio = our_figure / their_figure;
    std::printf("%-14s %14.0f  %-22s %14.0f %8.2f %8.2f%s\n", row.name, our_figure, peer.c_str(),
                their_figure, ratio, row.target, ratio >= row.target ? "" : "  below target");
    std::fflush(stdout);
    tsv << row.name << '\t' << static_cast<long long>(our_figure) << '\t' << peer << '\t'
        << static_cast<long long>(their_figure) << '\t' << ratio << '\n';
  }
  logged.reset();
  fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace kestrune::bench

int main(int argc, char** argv) {
  using namespace kestrune::bench;
  try {
    // Caught here so that a measure that throws unwinds, stopping the servers it started.
    if (argc == 8 && std::string(argv[1]) == "--child")
      return child_main(argv[2], argv[3], argv[4], std::atoll(argv[5]), std::atoi(argv[6]),
                        std::atoi(argv[7]));
    return parent_main(argc, argv);
  } catch (const std::exception& error) {
    fail(error.what());
  }
}
