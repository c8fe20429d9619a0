#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/control.h"
#include "record/files/read_lock.h"
#include "record/scan.h"
#include "side_by_side/store.h"
#include "txn/transaction.h"

namespace kestrune::bench {
namespace {

// A default dynamic file, read and written through the file layer's keyed calls.
class KestruneStore : public Store {
 public:
  KestruneStore(const std::string& directory, bool create) {
    const std::string path = directory + "/kestrune.file";
    if (create && !std::filesystem::exists(path) && do_mkdb(path, NewFile{}) != 0)
      throw std::runtime_error("cannot make the dynamic file");
    int status = 0;
    if (DBopen(file_, path, status, 0) != 1) throw std::runtime_error("cannot open the dynamic file");
  }
  ~KestruneStore() override { DBclose(file_); }

  /// Gives the file logging number `number`, so that its changes go to the log.
  void log_as(std::int32_t number) {
    if (file_.log_id == number) return;
    if (!write_header_field(file_, file_.handle, header_field::log_id, number))
      throw std::runtime_error("cannot number the file for the log");
    file_.log_id = number;
  }

  bool write(const std::string& key, const std::string& record) override {
    int status = 0;
    return DBwrite(file_, key, record, 0, status) == WriteResult::written;
  }

  bool read(const std::string& key, std::string& record) override {
    int status = 0;
    record = DBread(file_, key, status);
    return status == read_status::found;
  }

  bool transfer(const std::string& first, const std::string& second, const std::string& first_record,
                const std::string& second_record) override {
    int status = 0;
    TXbegin(1, default_isolation);
    for (const std::string* key : {&first, &second}) {
      (void)DBReadLock(file_, *key, status, lock_request::read_update, true);
      if (status != read_lock_status::locked) return false;
    }
    if (DBwrite(file_, first, first_record, 0, status) != WriteResult::written ||
        DBwrite(file_, second, second_record, 0, status) != WriteResult::written)
      return false;
    return TXcommit(TX_active) == TxEnd::ended;
  }

  std::int64_t scan(const std::function<void(std::string_view, std::string_view)>& visit) override {
    ScanState state;
    std::int64_t visited = 0, count = 0;
    STR key, record;
    for (int rc = DBscan(file_, scan_mode::start, key, record, 0, false, visited, &state);
         rc == scan_result::key;
         rc = DBscan(file_, scan_mode::next, key, record, 0, false, visited, &state)) {
      visit(key, record);
      ++count;
    }
    return count;
  }

 private:
  FDESC file_;
};

}  // namespace

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the parenthesised name, which may itself hold spaces and parentheses.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
  const char state = line[name_end + 2];
  return state != 'Z' && state != 'X';
}

std::unique_ptr<Store> open_kestrune(const std::string& directory, bool create) {
  return std::make_unique<KestruneStore>(directory, create);
}

std::unique_ptr<Store> open_kestrune_logged(const std::string& directory) {
  // The installation's log daemon is starting: logged updates wait for it to accept, for as
  // long as it takes on a loaded machine, but not for a daemon that has ended.
  LGCTL* control = log_control();
  if (!control) throw std::runtime_error("the installation has no log");
  const char* daemon = std::getenv(log_daemon_variable);
  const pid_t pid = daemon ? static_cast<pid_t>(std::atol(daemon)) : 0;
  while (control->state.load() != log_state::accepting) {
    if (pid <= 0 || !process_alive(pid)) throw std::runtime_error("the log daemon ended before it accepted");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Every commit waits until its record is synced.
  control->flags.fetch_or(log_flag::durable | log_flag::structural);
  auto store = std::make_unique<KestruneStore>(directory, true);
  store->log_as(1);
  return store;
}

}  // namespace kestrune::bench
