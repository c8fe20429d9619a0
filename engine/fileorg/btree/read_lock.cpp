// Reads with lock of B-tree files. The record lock is filed under the leaf that holds the key,
// and asked for while the descent still holds the leaf's READ latch, so no other process can
// change the record between the lock and the read.

#include <chrono>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/tree.h"
#include "lock/latch.h"

namespace kestrune {
namespace {

constexpr int latch_bits = 0xF0000, lock_bits = 0x3000, update_lock = 0x2000, update_met = 8;
// Statistics counters of refused shared and update locks.
constexpr int shared_refusals = 16, update_refusals = 10;

void count_refusal(FDESC& file, int lock) {
  count_file_activity(file, lock == update_lock ? update_refusals : shared_refusals);
}

/// The no-wait flag of the descriptor, set for the descents of a read that does not wait.
class NoWaitDescents {
 public:
  NoWaitDescents(FDESC& file, bool wait) : file_(file), set_(!wait && !(file.flags & btree_no_wait)) {
    if (set_) file_.flags |= btree_no_wait;
  }
  ~NoWaitDescents() {
    if (set_) file_.flags &= ~btree_no_wait;
  }
  NoWaitDescents(const NoWaitDescents&) = delete;
  NoWaitDescents& operator=(const NoWaitDescents&) = delete;

 private:
  FDESC& file_;
  bool set_;
};

/// Locks `key` under the leaf that the descent holds READ latched: the latch stands for the one
/// a record lock needs.
LOCKSTATUS lock_on_leaf(Descent& descent, STR key, int lock) {
  FDESC& file = descent.file();
  file.lock.read_latch_covers = true;
  const LOCKSTATUS granted = group_request(file, descent.page_address(), key, lock, false);
  file.lock.read_latch_covers = false;
  return granted;
}

bool leaf_latched(const Descent& descent) {
  const auto depth = static_cast<std::size_t>(descent.depth);
  return depth < descent.path.size() && descent.path[depth].kind != descent_latch::none;
}

}  // namespace

std::string t25_read_lock(FDESC& file, STR key, int& status, int request, bool wait) {
  const int latch = request & latch_bits;
  const int lock = request & lock_bits;
  const NoWaitDescents no_wait(file, wait);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(latch_wait_limit);
  std::string record;
  for (;;) {
    CriticalSection critical;
    Descent descent(file);
    if (const int rc = descent.latch_push(file.first_group, descent_latch::read, false, 0, {}); rc != 0) {
      count_refusal(file, lock);
      if (rc < 0) fatal(msg::header_latch_failed, file.path());
      status = read_status::latch;
      critical.leave();
      break;
    }
    const int slot = descent.search(key, status, latch, t25_op::read, 0, key);
    // A descent that may not wait gives up with its latches released. A page that cannot be
    // read stays unreadable: taken for a lock held elsewhere, it would be waited for in vain.
    if (status > descent_status::absent || !leaf_latched(descent)) {
      (void)descent.release();
      if (status != descent_status::unreadable) status = read_status::latch;
      critical.leave();
      break;
    }
    if (const LOCKSTATUS refused = lock_on_leaf(descent, key, lock); refused != lock_status::granted) {
      (void)descent.release();
      const bool spent = latch_wait_limit != 0 && std::chrono::steady_clock::now() >= give_up;
      if (is_lock_error(refused) || !wait || spent) {
        count_refusal(file, lock);
        status = read_status::latch;
        critical.leave();
        break;
      }
      // Signals are delivered while the read waits without its latches.
      critical.leave();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (status == descent_status::found && t25_read(file, descent.node().entry(slot), record) != 0) {
      // A failed read leaves no lock behind.
      (void)DBrsemv(file, descent.page_address(), key, lock);
      (void)descent.release();
      record.clear();
      status = read_status::unreadable;
      critical.leave();
      break;
    }
    if (descent.release() != 0) {
      record.clear();
      status = read_status::latch;
    } else if (lock == update_lock && watchlock != 0) {
      status |= update_met;
    }
    critical.leave();
    break;
  }
  db_op_code = op_code::none;
  return record;
}

}  // namespace kestrune
