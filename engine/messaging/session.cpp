#include "messaging/session.h"

#include <new>

#include "base/trace/protocol_log.h"
#include "messaging/proxy.h"

namespace kestrune {

std::shared_ptr<VarHandle> OVSESSION::copy(const std::shared_ptr<VarHandle>& self) const {
  ++reference_count;
  return self;
}

void OVSESSION::release() { ov_session_release(*this); }

std::shared_ptr<OVSESSION> ov_session_new(int session_number, STR policy_name) {
  try {
    auto record = std::make_shared<OVSESSION>(session_number, std::string(policy_name));
    Z_logmsg(log_with_pid, 5, "Tholn handle %x allocated",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record.get())));
    return record;
  } catch (const std::bad_alloc&) {
    Z_logmsg(log_continue, 2, "Error allocating new tholn handle\n");
    return nullptr;
  }
}

void ov_session_release(OVSESSION& record) {
  if (--record.reference_count > 0) return;
  if (record.session_number > 0) {
    // A release may come from a value being destroyed: the wait must not unwind.
    OvQuietWaits quiet;
    const OvOutcome ended = ov_terminate(record.session_number, record.policy_name);
    record.session_number = ended.session;
  }
}

OVSESSION* ov_session_of(const VAR& variable) {
  if (variable.type() != VarType::messaging_session) return nullptr;
  return dynamic_cast<OVSESSION*>(variable.handle().get());
}

int ov_check_session(const VAR& variable) {
  const OVSESSION* record = ov_session_of(variable);
  if (record == nullptr) return ov_result::not_session;
  if (record->session_number == 0) return ov_result::session_zero;
  if (record->session_number == -1) return ov_result::session_ended;
  if (record->session_number < 0) return ov_result::session_below;
  return 0;
}

}  // namespace kestrune
