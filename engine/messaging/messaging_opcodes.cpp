// The messaging functions of programs. Each reads its inputs, then its outputs (ReasonCode, then
// the function's value, last), passes the call to the proxy and stores the reason code and the
// result; the receive functions store DataLen and the data too when the result is below 100.

#include <string>

#include "base/trace/protocol_log.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"
#include "messaging/proxy.h"
#include "messaging/session.h"

namespace kestrune {
namespace {

std::string text_operand() { return string_coercion(next_operand()).take(); }
// A number operand: the null value is fatal (40022), as any kind that is not a number is.
std::int32_t integer_operand() { return integer_not_null(next_operand()); }
int log_length(STR text) { return static_cast<int>(text.size()); }

void finish(VAR& reason_out, VAR& value_out, int reason, int result) {
  store_integer_result(reason_out, reason);
  store_integer_result(value_out, result);
  status_value = result;
}

// The session number of a checked session operand, or the check's result.
struct SessionOperand {
  int check = 0;
  OVSESSION* record = nullptr;
};

SessionOperand session_operand(const VAR& variable) {
  SessionOperand session{ov_check_session(variable), ov_session_of(variable)};
  if (session.check == 0) Z_logmsg(log_with_pid, 1, "Got Orvane Session: %d", session.record->session_number);
  return session;
}

// ovSendMsg, ovSendRequest, ovSendResponse: Session, SenderName, PolicyName, [ResponderName or
// RcvMsgName,] Data, SndMsgName, then ReasonCode and the value.
enum class SendKind { message, request, response };

void send(SendKind kind) {
  status_value = 0;
  const VAR& session_var = next_operand();
  const std::string sender = text_operand();
  const std::string policy = text_operand();
  const std::string addressee = kind == SendKind::message ? std::string() : text_operand();
  const std::string data = text_operand();
  const std::string sent_name = text_operand();
  VAR& reason_out = next_operand();
  VAR& value_out = next_operand();
  const SessionOperand session = session_operand(session_var);
  if (session.check != 0) return finish(reason_out, value_out, 0, session.check);
  const int number = session.record->session_number;
  OvOutcome outcome;
  switch (kind) {
    case SendKind::message:
      Z_logmsg(log_with_pid, 1, "Calling Z9_ovSendMsg(%d, %.*s, %.*s, %.*s, %.*s, %d)", number,
               log_length(sender), sender.data(), log_length(policy), policy.data(), log_length(data),
               data.data(), log_length(sent_name), sent_name.data(), 0);
      outcome = ov_send_message(number, sender, policy, sent_name, data);
      break;
    case SendKind::request:
      Z_logmsg(log_with_pid, 1, "Calling Z9_ovSendRequest(%d, %.*s, %.*s, %.*s, %.*s, %.*s, %d)", number,
               log_length(sender), sender.data(), log_length(policy), policy.data(), log_length(addressee),
               addressee.data(), log_length(data), data.data(), log_length(sent_name), sent_name.data(), 0);
      outcome = ov_send_request(number, sender, policy, addressee, sent_name, data);
      break;
    case SendKind::response:
      Z_logmsg(log_with_pid, 1, "Calling Z9_ovSendResponse(%d, %.*s, %.*s, %.*s, %.*s, %.*s, %d)", number,
               log_length(sender), sender.data(), log_length(policy), policy.data(), log_length(addressee),
               addressee.data(), log_length(data), data.data(), log_length(sent_name), sent_name.data(), 0);
      outcome = ov_send_response(number, sender, policy, addressee, sent_name, data);
      break;
  }
  finish(reason_out, value_out, outcome.reason, outcome.result);
}

// The receive functions' operands: the list (Session, ReceiverName, PolicyName, SelMsgName or
// nothing, BufLen, RcvMsgName, SenderName or nothing, OvRcvMsgOptions when the list holds
// seven), then DataLen, Data, ReasonCode and the value.
struct ReceiveOperands {
  const VAR* session = nullptr;
  std::string receiver, policy, selected, received, sender;
  int buffer_length = 0;
  bool has_options = false;
  int options = 0;
  VAR* data_length_out = nullptr;
  VAR* data_out = nullptr;
  VAR* reason_out = nullptr;
  VAR* value_out = nullptr;
};

constexpr int list_with_options = 7;

ReceiveOperands receive_operands(bool request) {
  ReceiveOperands in;
  const int count = operand_list_count();
  in.session = &next_operand();
  in.receiver = text_operand();
  in.policy = text_operand();
  if (!request) in.selected = text_operand();
  in.buffer_length = integer_operand();
  in.received = text_operand();
  if (request) in.sender = text_operand();
  in.has_options = count == list_with_options;
  if (in.has_options) in.options = integer_operand();
  in.data_length_out = &next_operand();
  in.data_out = &next_operand();
  in.reason_out = &next_operand();
  in.value_out = &next_operand();
  return in;
}

const char* marker(bool wanted) { return wanted ? "(Using Non-Null)" : "(Using Null)"; }

void receive(bool request) {
  status_value = 0;
  ReceiveOperands in = receive_operands(request);
  const SessionOperand session = session_operand(*in.session);
  if (session.check != 0) return finish(*in.reason_out, *in.value_out, 0, session.check);
  bool length_wanted = true, data_wanted = true;
  if (in.has_options) {
    if (in.options < 0 || in.options > 3)
      return finish(*in.reason_out, *in.value_out, 0, ov_result::bad_options);
  } else {
    if (in.data_length_out->type() == VarType::string) {
      length_wanted = false;
      Z_logmsg(log_with_pid, 1, "Got DataLen param of type string: use NULL");
    }
    const VarType data_type = in.data_out->type();
    if (data_type == VarType::number || data_type == VarType::integer) {
      data_wanted = false;
      Z_logmsg(log_with_pid, 1, "Got Data param of type number: use NULL");
    }
    in.options = ov_param_mode(in.buffer_length, length_wanted, data_wanted);
  }
  const int number = session.record->session_number;
  OvOutcome outcome;
  if (request) {
    Z_logmsg(log_with_pid, 1, "Calling Z9_ovReceiveRequest(%d, %.*s, %.*s, %d, %s, %s, %.*s, %.*s, %d, %d)",
             number, log_length(in.receiver), in.receiver.data(), log_length(in.policy), in.policy.data(),
             in.buffer_length, marker(length_wanted), marker(data_wanted), log_length(in.received),
             in.received.data(), log_length(in.sender), in.sender.data(), 0, in.options);
    outcome = ov_receive_request(number, in.receiver, in.policy, in.received, in.sender, in.buffer_length,
                                 in.options);
  } else {
    Z_logmsg(log_with_pid, 1, "Calling Z9_ovReceiveMsg(%d, %.*s, %.*s, %.*s, %d, %s, %s, %.*s, %d, %d)",
             number, log_length(in.receiver), in.receiver.data(), log_length(in.policy), in.policy.data(),
             log_length(in.selected), in.selected.data(), in.buffer_length, marker(length_wanted),
             marker(data_wanted), log_length(in.received), in.received.data(), 0, in.options);
    outcome = ov_receive_message(number, in.receiver, in.policy, in.selected, in.received, in.buffer_length,
                                 in.options);
  }
  const int shown_length = length_wanted ? outcome.data_length : 0;
  const STR shown_data = outcome.data ? STR(*outcome.data) : STR("NULL");
  if (log_writes(1)) {
    if (request)
      Z_logmsg(log_with_pid, 1,
               "Returned from Z9 ovReceiveRequest: Session=%d,ReceiverName=%.*s,PolicyName=%.*s,BufLen=%d,"
               "DataLen=%d,Data=%.*s,RcvMsgName=%.*s,SenderName=%.*s,ReasonCode=%d,OvRcvMsgOptions=%d",
               number, log_length(in.receiver), in.receiver.data(), log_length(in.policy), in.policy.data(),
               in.buffer_length, shown_length, log_length(shown_data), shown_data.data(),
               log_length(in.received), in.received.data(), log_length(in.sender), in.sender.data(),
               outcome.reason, in.options);
    else
      Z_logmsg(log_with_pid, 1,
               "Returned from Z9 ovReceiveMsg: Session=%d,ReceiverName=%.*s,PolicyName=%.*s,SelMsgName=%.*s,"
               "BufLen=%d,DataLen=%d,Data=%.*s,RcvMsgName=%.*s,ReasonCode=%d,OvRcvMsgOptions=%d",
               number, log_length(in.receiver), in.receiver.data(), log_length(in.policy), in.policy.data(),
               log_length(in.selected), in.selected.data(), in.buffer_length, shown_length,
               log_length(shown_data), shown_data.data(), log_length(in.received), in.received.data(),
               outcome.reason, in.options);
  }
  if (outcome.result < 100) {
    if (length_wanted) store_integer_result(*in.data_length_out, outcome.data_length);
    if (outcome.data) store_text_result(*in.data_out, std::move(*outcome.data));
  }
  finish(*in.reason_out, *in.value_out, outcome.reason, outcome.result);
}

}  // namespace

// ovInitialize(Session, SessionName, PolicyName, ReasonCode): the inputs SessionName and
// PolicyName, then Session (read, then written), ReasonCode and the value.
void op_ovinitialize() {
  status_value = 0;
  Z_logmsg(log_with_pid, 5, "Entered ovInitialize");
  const std::string session_name = text_operand();
  const std::string policy = text_operand();
  VAR& session_var = next_operand();
  VAR& reason_out = next_operand();
  VAR& value_out = next_operand();
  Z_logmsg(log_with_pid, 5, "ovInitialize ... strPolicyName=%.*s", log_length(policy), policy.data());
  if (ov_check_session(session_var) == 0) {
    OVSESSION* record = ov_session_of(session_var);
    const OvOutcome ended = ov_terminate(record->session_number, record->policy_name);
    record->session_number = ended.session;
    session_var.release();
  }
  const OvOutcome outcome = ov_initialize(session_name, policy);
  Z_logmsg(log_with_pid, 1, "returned from Z9_ovInitialize. session = %d", outcome.session);
  int result = outcome.result;
  if (result == ov_result::session_open) {
    Z_logmsg(log_with_pid, 1,
             "Error creating new session in ovInitialize: An existing session is currently active.");
    return finish(reason_out, value_out, outcome.reason, result);
  }
  const bool opened = result == ov_result::ok || result == ov_result::warning;
  if (result == ov_result::warning)
    Z_logmsg(log_with_pid, 1, "Warning in ovInitialize (ORVANE Reason Code: %d)", outcome.reason);
  if (!opened) Z_logmsg(log_with_pid, 1, "Error in ovInitialize: Error Code: %d", result);
  std::shared_ptr<OVSESSION> record =
      opened ? ov_session_new(outcome.session, policy) : ov_session_new(0, STR());
  if (record) {
    session_var.store_handle(VarType::messaging_session, std::move(record));
  } else {
    result = ov_result::no_record;
    session_var.store_integer(0);
  }
  finish(reason_out, value_out, outcome.reason, result);
}

// ovTerminate(Session, PolicyName, ReasonCode): the record keeps the session number the proxy
// returned.
void op_ovterminate() {
  status_value = 0;
  const VAR& session_var = next_operand();
  const std::string policy = text_operand();
  VAR& reason_out = next_operand();
  VAR& value_out = next_operand();
  const SessionOperand session = session_operand(session_var);
  if (session.check != 0) return finish(reason_out, value_out, 0, session.check);
  Z_logmsg(log_with_pid, 1, "Terminating session = %d", session.record->session_number);
  const OvOutcome outcome = ov_terminate(session.record->session_number, policy);
  session.record->session_number = outcome.session;
  finish(reason_out, value_out, outcome.reason, outcome.result);
}

void op_ovsendmsg() { send(SendKind::message); }
void op_ovsendrequest() { send(SendKind::request); }
void op_ovsendresponse() { send(SendKind::response); }
void op_ovreceivemsg() { receive(false); }
void op_ovreceiverequest() { receive(true); }

}  // namespace kestrune
