// Scanning every record of a dynamic file of 1,000,000 shuffled decimal keys with 100-byte
// records, against SQLite over the same rows (WAL, synchronous OFF, memory-mapped, prepared
// statements). Every value is checked.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "file/create.h"
#include "file/open.h"
#include "file/records.h"
#include "os/file.h"
#include "platform/temp_files.h"
#include "record/scan.h"

namespace kestrune {
namespace {

constexpr int record_count = 1000000;
constexpr std::size_t record_size = 100;

/// The record of a key: the key, then filler to 100 bytes.
std::string record_of(STR key) {
  std::string record(key);
  record.resize(record_size, 'r');
  return record;
}

std::vector<std::string> shuffled_keys() {
  std::vector<std::string> keys(record_count);
  for (int i = 0; i < record_count; ++i) keys[static_cast<std::size_t>(i)] = std::to_string(i);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

std::string work_directory() {
  static const std::string path = [] {
    std::string dir = temp_directory() + "/record_bench." + std::to_string(std::random_device{}());
    (void)os::make_directory(dir, 0700);
    return dir;
  }();
  return path;
}

/// The dynamic file, loaded once. Its modulus is what splits at the default load of 80% give a
/// file of this size, so that its groups hold what a grown file's hold.
FDESC& loaded_file() {
  static std::unique_ptr<FDESC> file = [] {
    const std::string path = work_directory() + "/SCAN";
    NewFile wanted;
    wanted.type = DBTYPE::DYNAMIC;
    wanted.separation = 4;
    const std::int64_t item = 12 + 8 + record_size + 4;
    wanted.modulus = record_count * item * 100 / (wanted.separation * 512 * 80) + 1;
    auto opened = std::make_unique<FDESC>();
    int status = 0;
    if (do_mkdb(path, wanted) != 0 || !DBopen(*opened, path, status, 0)) return std::unique_ptr<FDESC>();
    for (const std::string& key : shuffled_keys())
      if (DBwrite(*opened, key, record_of(key), 0, status) != 0) return std::unique_ptr<FDESC>();
    return opened;
  }();
  return *file;
}

void scan(benchmark::State& state) {
  FDESC& file = loaded_file();
  if (!file.in_use) {
    state.SkipWithError("the file could not be loaded");
    return;
  }
  for (auto _ : state) {
    ScanState scan_state;
    STR key, record;
    std::int64_t count = 0, seen = 0;
    for (int result = DBscan(file, scan_mode::start, key, record, 0, false, count, &scan_state);
         result == scan_result::key;
         result = DBscan(file, scan_mode::next, key, record, 0, false, count, &scan_state)) {
      if (record.size() != record_size || record.substr(0, key.size()) != key) {
        state.SkipWithError("a record does not match its key");
        return;
      }
      ++seen;
    }
    if (seen != record_count) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * record_count);
}
BENCHMARK(scan)->Unit(benchmark::kMillisecond)->Iterations(40);

struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

Sqlite& loaded_sqlite() {
  static Sqlite peer = [] {
    Sqlite s;
    const std::string path = work_directory() + "/scan.sqlite";
    if (sqlite3_open(path.c_str(), &s.db) != SQLITE_OK) return s;
    sqlite3_exec(s.db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA mmap_size=1073741824;"
                 "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::string& key : shuffled_keys()) {
      const std::string record = record_of(key);
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    return s;
  }();
  return peer;
}

void scan_sqlite(benchmark::State& state) {
  Sqlite& peer = loaded_sqlite();
  sqlite3_stmt* select = nullptr;
  if (!peer.db || sqlite3_prepare_v2(peer.db, "SELECT k, v FROM t", -1, &select, nullptr) != SQLITE_OK) {
    state.SkipWithError("SQLite could not be loaded");
    return;
  }
  for (auto _ : state) {
    std::int64_t seen = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      const STR key(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      const STR record(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
      if (record.size() != record_size || record.substr(0, key.size()) != key) {
        state.SkipWithError("a row does not match its key");
        break;
      }
      ++seen;
    }
    sqlite3_reset(select);
    if (seen != record_count) state.SkipWithError("rows lost");
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * record_count);
}
BENCHMARK(scan_sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestrune
