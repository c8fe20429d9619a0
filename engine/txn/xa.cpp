#include "txn/xa.h"

#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

struct Slot {
  int rmid = 0;  // 0: free
  xa_switch_t manager;
};
std::array<Slot, 3> XA_RMTAB;

bool rolled_back(int code) { return code >= xa_code::rollback_first && code <= xa_code::rollback_last; }

bool warn(int code, const char* what) {
  warning(msg::tx_manager_failed, code, std::string(what));
  return false;
}

}  // namespace

int tx_xa_register(const xa_switch_t& manager) {
  if (manager.flags != 0 || !manager.xa_start || !manager.xa_end || !manager.xa_rollback ||
      !manager.xa_commit)
    return 0;
  for (const Slot& slot : XA_RMTAB)
    if (slot.rmid != 0 &&
        std::memcmp(slot.manager.name.data(), manager.name.data(), manager.name.size()) == 0)
      return slot.rmid;
  for (std::size_t n = 0; n < XA_RMTAB.size(); ++n) {
    if (XA_RMTAB[n].rmid != 0) continue;
    XA_RMTAB[n] = {static_cast<int>(n) + 1, manager};
    return XA_RMTAB[n].rmid;
  }
  return 0;
}

void tx_xa_reset() { XA_RMTAB = {}; }

bool tx_xa_call(TXREC& tx, int operation) {
  bool taken = true;
  for (std::size_t n = 0; n < XA_RMTAB.size(); ++n) {
    Slot& slot = XA_RMTAB[n];
    const std::uint32_t bit = 1u << n;
    if (slot.rmid == 0) continue;
    const xa_switch_t& m = slot.manager;
    switch (operation) {
      case xa_operation::start: {
        if (m.flags & TMREGISTER) break;
        const int code = m.xa_start(&tx.xid, slot.rmid, 0);
        if (code == xa_code::ok)
          tx.xa_mask |= bit;
        else if (code != xa_code::manager_failed)
          return warn(code, "xa_start");
        break;
      }
      case xa_operation::commit:
        if (!(tx.xa_mask & bit)) break;
        if (const int code = m.xa_commit(&tx.xid, slot.rmid, 0); code != xa_code::ok)
          return warn(code, "xa_commit");
        break;
      case xa_operation::rollback:
        if (!(tx.xa_mask & bit)) break;
        if (const int code = m.xa_rollback(&tx.xid, slot.rmid, 0); code != xa_code::ok && !rolled_back(code))
          static_cast<void>(warn(code, "xa_rollback"));  // a rollback goes on whatever a manager answers
        break;
      case xa_operation::end: {
        if (!(tx.xa_mask & bit)) break;
        const int code = m.xa_end(&tx.xid, slot.rmid, 0);
        if (code == xa_code::ok || code == xa_code::read_only) break;
        if (rolled_back(code)) {
          taken = false;
        } else if (code == xa_code::not_a_branch) {
          tx.xa_mask &= ~bit;
        } else {
          return warn(code, "xa_end");
        }
        break;
      }
    }
  }
  return taken;
}

}  // namespace kestrune
