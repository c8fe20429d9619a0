#pragma once
// One engine under measure: the same keyed work for Kestrune and for its peers.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::bench {

/// A keyed store, opened by one process. Every operation is its own unit of work: a write is
/// committed before the next begins, a read sees only committed data.
class Store {
 public:
  virtual ~Store() = default;
  /// Writes `record` under `key`; false when the store refused.
  virtual bool write(const std::string& key, const std::string& record) = 0;
  /// Reads the record of `key` into `record`; false when it is absent.
  virtual bool read(const std::string& key, std::string& record) = 0;
  /// One transaction: reads `first` and `second` locked for update, then writes them; false when
  /// the store refused, or cannot run transactions of its own.
  virtual bool transfer(const std::string& first, const std::string& second, const std::string& first_record,
                        const std::string& second_record) = 0;
  /// Calls `visit` for every record, in the store's own order; the count of records seen.
  virtual std::int64_t scan(
      const std::function<void(std::string_view key, std::string_view record)>& visit) = 0;
};

/// The environment variable through which the children of a logged run learn the log daemon's
/// process id.
inline constexpr char log_daemon_variable[] = "KESTRUNE_BENCH_LOG_DAEMON";

/// Whether process `pid` runs: it exists and has not ended (a process that waits to be
/// collected has ended).
bool process_alive(pid_t pid);

/// The engines measured, by name: "kestrune", "sqlite", "lmdb", "bdb".
std::unique_ptr<Store> open_store(const std::string& engine, const std::string& directory, bool create);

}  // namespace kestrune::bench
