#include "host/session/hold_store.h"

#include <charconv>
#include <string>
#include <utility>

#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "base/records/dynamic_array.h"
#include "command/session/session.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "os/file.h"
#include "platform/config.h"
#include "record/files/read_lock.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

constexpr STR counter_key = "NEXT.HOLD";
// The first field of a new counter record.
constexpr STR counter_title = "X Next Available HOLD File ";
constexpr int last_number = 9999;

std::optional<std::string> hold_path(STR part) {
  if (!voc_ready()) return std::nullopt;
  std::optional<std::string> path = DBkeyfile(VOC, part, "&HOLD&").path;
  if (!path || path->empty()) return std::nullopt;
  return path;
}

int number_of(STR field) {
  int number = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  return error == std::errc{} && end == field.data() + field.size() && number > 0 ? number : 1;
}

// Sets the running transaction aside while it lives, so that what is written meanwhile is never
// rolled back; with `aside` false the transaction stays in place. It is put back before the
// critical section around it is left.
class TransactionAside {
 public:
  explicit TransactionAside(bool aside) : saved_(aside ? std::exchange(TX_active, nullptr) : nullptr) {}
  ~TransactionAside() { put_back(); }
  void put_back() {
    if (saved_) TX_active = std::exchange(saved_, nullptr);
  }
  TransactionAside(const TransactionAside&) = delete;
  TransactionAside& operator=(const TransactionAside&) = delete;

 private:
  TXREC* saved_;
};

class VocHoldStore final : public HoldFileStore {
 public:
  std::optional<std::string> directory() override {
    std::optional<std::string> path = hold_path("");
    if (!path) {
      if (mkfile("&HOLD&") != 0) return std::nullopt;
      path = hold_path("");
      if (!path) return std::nullopt;
    }
    os::FileInfo info;
    if (os::path_info(*path, info).ok()) return info.is_directory ? path : std::nullopt;
    if (!os::make_directory(*path, 0777).ok()) return std::nullopt;
    return path;
  }

  // The counter is read under an update lock, waiting, so that two processes never take one
  // number; a failed write leaves the record as it was and gives its lock back. A running
  // transaction is set aside for the update, so that a rollback never hands a number out again,
  // unless the configuration's HOLDTXN keeps the update in the transaction.
  std::optional<int> take_next_number() override {
    const std::optional<std::string> dict = hold_path("DICT");
    if (!dict) return std::nullopt;
    int status = 0;
    OwnedFile file = OwnedFile::open(*dict, status, 0);
    if (!file) return std::nullopt;
    int number = 1;
    {
      CriticalSection hold;
      TransactionAside aside(file_layer_config().hold_in_transaction == 0);
      std::string record = DBReadLock(*file, counter_key, status, lock_request::read_update, true);
      if (status == read_lock_status::absent) {
        record = std::string(counter_title);
      } else if (status == read_lock_status::locked || status == read_lock_status::update_met) {
        number = number_of(dyn_extract(record, 2, 0, 0));
      } else {
        file.close();  // before the transaction is put back
        return std::nullopt;
      }
      const int next = number >= last_number ? 1 : number + 1;
      dyn_replace(record, 2, 0, 0, std::to_string(next));
      int write_status = 0;
      if (DBwrite(*file, counter_key, record, 0, write_status) != WriteResult::written) {
        int release_status = 0;
        (void)DBrelease(file->lock, counter_key, release_status);
      }
      aside.put_back();
      hold.leave();
    }
    file.close();
    return number;
  }
};

}  // namespace

HoldFileStore& account_hold_store() {
  static VocHoldStore store;
  return store;
}

}  // namespace kestrune
