#include "messaging/proxy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/trace/protocol_log.h"
#include "messaging/protocol.h"
#include "os/file.h"
#include "os/process/process.h"
#include "os/process/signal.h"
#include "os/terminal.h"
#include "platform/home.h"
#include "platform/signals/signals.h"

namespace kestrune {

using messaging::Call;
using messaging::CallText;
using messaging::RequestHeader;

namespace {

constexpr const char* proxy_name = "z9orvaneproxy";
// A start-up error text longer than this is taken for a damaged status block.
constexpr std::int32_t longest_error_text = 1 << 20;
constexpr std::size_t longest_log_path = 255;

struct PendingLog {
  std::string path;
  int open = 0;
  int level = 0;
  bool pending = false;
};

struct ProxyState {
  bool running = false;
  bool session_open = false;
  int request_fd = -1;  // into the proxy's standard input
  int reply_fd = -1;    // from its standard output
  int pid = -1;
  std::vector<int> unreaped;  // stopped proxies that had not ended within the wait
  PendingLog log;
  std::string last_error;
  bool quiet_waits = false;
};

ProxyState& state() {
  static ProxyState s;
  return s;
}

void close_if_open(int& fd) {
  if (fd >= 0) (void)os::close_file(fd);
  fd = -1;
}

void log_line(const char* text) { Z_logmsg(log_with_pid, 1, "%s", text); }

// Waits for the reply pipe, serving engine signals unless the waits are quiet.
bool wait_readable(int fd) {
  if (state().quiet_waits) return os::wait_for_events(fd, false, -1, -1) != os::WaitResult::failed;
  return wait_object_signalled(fd, false, -1) != SocketWait::failed;
}

// Collects a stopped proxy: at most `wait_ms` for it to end. True when it is collected.
bool collect(int pid, int wait_ms) {
  if (wait_ms > 0) {
    const os::Result pidfd = os::open_process_fd(pid);
    if (pidfd.ok()) {
      (void)os::wait_for_events(static_cast<int>(pidfd.value), false, -1, wait_ms);
      (void)os::close_file(static_cast<int>(pidfd.value));
    }
  }
  const os::ChildState child = os::wait_child(pid, false);
  return child.ended || child.error == ECHILD;
}

void collect_unreaped() {
  std::vector<int>& pids = state().unreaped;
  std::erase_if(pids, [](int pid) { return collect(pid, 0); });
}

// The log settings as the protocol log has them now; pending when a log is open.
void take_log_settings() {
  PendingLog& log = state().log;
  getLogState(log.open, log.level);
  log.path = getLogPath();
  log.pending = log.open != 0;
}

int read_startup_error(std::int32_t code, std::int32_t length) {
  ProxyState& s = state();
  if (length <= 0) {
    Z_logmsg(log_with_pid, 1, "Unknown error from Orvane process (errmsg length: %d)\n", length);
    s.last_error = "Unknown error from Orvane process.\n";
    log_line("Unknown error on startup reported from Orvane process");
    return code;
  }
  std::string text;
  if (length <= longest_error_text) text.resize(static_cast<std::size_t>(length) + 1);
  if (text.empty() || ov_proxy_read(text.data(), text.size()) != 0) {
    log_line("Read error reading exception message from Orvane process.\n");
    s.last_error = "Could not retrieve error message from Orvane process.\n";
    log_line("Unknown error on startup reported from Orvane process");
    return code;
  }
  text.resize(static_cast<std::size_t>(length));
  s.last_error = text;
  Z_logmsg(log_with_pid, 1, "Error on startup reported from Orvane process: %s", s.last_error);
  return code;
}

int start_failure(os::Pipe& first, os::Pipe& second, int result) {
  close_if_open(first.read);
  close_if_open(first.write);
  close_if_open(second.read);
  close_if_open(second.write);
  return result;
}

// An exchange that a thrown signal handler or a failure leaves half done cannot be resumed: the
// next reply read would be this one's. Unless finished, the proxy is stopped.
class ExchangeGuard {
 public:
  ExchangeGuard() = default;
  ~ExchangeGuard() {
    if (!finished_) ov_proxy_stop();
  }
  ExchangeGuard(const ExchangeGuard&) = delete;
  ExchangeGuard& operator=(const ExchangeGuard&) = delete;
  void finish() { finished_ = true; }

 private:
  bool finished_ = false;
};

// One call as laid out on the pipe.
struct CallPlan {
  Call code;
  std::vector<CallText> texts;
  std::optional<STR> data;
  int session = 0;
  int buffer_length = 0;
  int options = 0;
};

bool is_send(Call code) {
  return code == Call::send_message || code == Call::send_request || code == Call::send_response;
}
bool is_receive(Call code) { return code == Call::receive_message || code == Call::receive_request; }

OvOutcome failed(int result) { return OvOutcome{result, 0, 0, 0, std::nullopt}; }

int send_log_settings(const RequestHeader& call_header) {
  PendingLog& log = state().log;
  RequestHeader header = call_header;
  const std::string block = messaging::log_block_of(header, log.path, log.open, log.level);
  if (ov_proxy_write(messaging::header_bytes(header)) != 0 || ov_proxy_write(block) != 0) {
    log_line("Error occurred sending input params comm header to Orvane process");
    return ov_result::write_failed;
  }
  char status[messaging::status_bytes];
  if (ov_proxy_read(status, sizeof status) != 0) {
    log_line("Error reading status message from Orvane process");
    return ov_result::read_failed;
  }
  log.pending = false;
  return 0;
}

// The received data of a reply, `length` bytes. The buffer grows as the bytes arrive, so that a
// damaged length costs no more memory than the proxy sends. None when the read fails.
std::optional<std::string> read_data(std::size_t length) {
  constexpr std::size_t piece = 1 << 20;
  std::string data;
  while (data.size() < length) {
    const std::size_t at = data.size();
    data.resize(at + std::min(piece, length - at));
    if (ov_proxy_read(data.data() + at, data.size() - at) != 0) return std::nullopt;
  }
  return data;
}

// The exchange of one call. The proxy must be running, or the first write fails.
OvOutcome exchange(const CallPlan& plan) {
  ExchangeGuard guard;
  RequestHeader header = messaging::default_request();
  header[messaging::call] = static_cast<std::int32_t>(plan.code);
  if (state().log.pending) {
    if (const int result = send_log_settings(header)) {
      guard.finish();
      return failed(result);
    }
  }
  header[messaging::session] = plan.session;
  if (plan.code == Call::terminate) header[messaging::end_flag] = 1;
  if (is_receive(plan.code)) {
    header[messaging::buffer_length] = plan.buffer_length;
    header[messaging::receive_options] = plan.options;
  }
  const std::string block = messaging::call_block(header, plan.texts, plan.data);
  if (ov_proxy_write(messaging::header_bytes(header)) != 0) {
    log_line("Error occurred sending input params comm header to Orvane process");
    guard.finish();
    return failed(ov_result::write_failed);
  }
  if (ov_proxy_write(block) != 0) {
    log_line(is_send(plan.code) ? "Error occurred sending input params to Orvane process"
                                : "Error occurred sending input params comm header to Orvane process");
    guard.finish();
    return failed(ov_result::write_failed);
  }
  if (plan.data && ov_proxy_write(*plan.data) != 0) {
    log_line("Error occurred sending message data to Orvane process");
    guard.finish();
    return failed(ov_result::write_failed);
  }
  char reply_bytes[messaging::reply_bytes];
  if (ov_proxy_read(reply_bytes, sizeof reply_bytes) != 0) {
    log_line("Error occurred reading output params comm header from Orvane process");
    guard.finish();
    return failed(ov_result::read_failed);
  }
  const messaging::ReplyHeader reply = messaging::read_reply(reply_bytes);
  OvOutcome outcome;
  outcome.result = reply[messaging::result];
  outcome.reason = reply[messaging::reason];
  outcome.session = reply[messaging::reply_session];
  outcome.data_length = reply[messaging::reply_data_length];
  const std::int32_t follows = reply[messaging::data_follows];
  if (is_receive(plan.code) && follows > 0 && (outcome.result == 0 || outcome.result == 1)) {
    std::optional<std::string> data = read_data(static_cast<std::size_t>(follows));
    if (!data) {
      log_line("Error occurred reading output params from Orvane process");
      guard.finish();
      return failed(ov_result::read_failed);
    }
    outcome.data = std::move(data);
  }
  guard.finish();
  return outcome;
}

}  // namespace

int ov_proxy_start() {
  ProxyState& s = state();
  collect_unreaped();
  setLogChangeHook(ov_log_changed);
  take_log_settings();
  // A proxy that goes away must show as a failed write, not end the engine.
  os::ignore_broken_pipe();
  os::Pipe replies, requests;
  if (!os::make_pipe(replies).ok()) {
    log_line("Unable to create stdout pipes for windows Orvane process");
    return ov_result::no_pipes;
  }
  if (!os::make_pipe(requests).ok()) {
    log_line("Unable to create Windows pipes for Orvane process");
    return start_failure(replies, requests, ov_result::no_pipes);
  }
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    s.last_error = "Could not get Kestrune home directory.\n";
    Z_logmsg(log_with_pid, 1, "Error on startup reported from Orvane process: %s", s.last_error);
    return start_failure(replies, requests, ov_result::home_unknown);
  }
  const std::string program = std::string(*home) + "/bin/" + proxy_name;
  os::SpawnOptions options;
  options.input = requests.read;
  options.output = replies.write;
  const os::Result started = os::spawn(program, {program}, options);
  close_if_open(requests.read);
  close_if_open(replies.write);
  if (!started.ok()) {
    Z_logmsg(log_with_pid, 1, "Unable to create %s process", proxy_name);
    return start_failure(replies, requests, ov_result::not_created);
  }
  s.pid = static_cast<int>(started.value);
  s.request_fd = requests.write;
  s.reply_fd = replies.read;
  char status[messaging::status_bytes];
  if (const int result = ov_proxy_read(status, sizeof status)) {
    log_line("Error reading initial status message from Orvane process");
    return result;
  }
  const std::int32_t code = messaging::read_word(status, 0);
  if (code != 0) return read_startup_error(code, messaging::read_word(status, 1));
  s.running = true;
  return 0;
}

void ov_proxy_stop() {
  ProxyState& s = state();
  close_if_open(s.request_fd);
  close_if_open(s.reply_fd);
  // The proxy ends at the end of its input; give it a second before leaving it for later.
  if (s.pid > 0 && !collect(s.pid, 1000)) s.unreaped.push_back(s.pid);
  s.pid = -1;
  s.running = false;
  s.session_open = false;
}

int ov_proxy_write(STR bytes) {
  ProxyState& s = state();
  const os::Result written =
      s.request_fd < 0 ? os::Result{0, EBADF} : os::write_stream(s.request_fd, {bytes.data(), bytes.size()});
  if (written.ok()) return 0;
  s.last_error = "Error occurred communicating with Orvane process";
  Z_logmsg(log_with_pid, 1, "Error sending data to Orvane process (data was %d bytes, sent %d bytes)",
           static_cast<int>(bytes.size()), static_cast<int>(written.value));
  return ov_result::write_failed;
}

int ov_proxy_read(char* out, std::size_t length) {
  ProxyState& s = state();
  std::size_t done = 0;
  while (done < length) {
    os::Result got{0, EBADF};
    if (s.reply_fd >= 0 && wait_readable(s.reply_fd))
      got = os::read_some(s.reply_fd, std::span<char>(out + done, length - done));
    if (!got.ok() || got.value == 0) {
      Z_logmsg(log_with_pid, 1, "Error receiving data from %s: %s process exited.", proxy_name, proxy_name);
      s.last_error = "Error reading message from Orvane process";
      // A proxy whose output has ended answers nothing more: later writes fail at once, whether
      // or not the process has finished ending, and its stop collects it.
      close_if_open(s.request_fd);
      close_if_open(s.reply_fd);
      return ov_result::read_failed;
    }
    done += static_cast<std::size_t>(got.value);
    if (done < length)
      Z_logmsg(log_with_pid, 1, "(Received %d bytes of total %d bytes from %s; continue receiving...)",
               static_cast<int>(got.value), static_cast<int>(length - done), proxy_name);
  }
  return 0;
}

OvOutcome ov_initialize(STR session_name, STR policy) {
  ProxyState& s = state();
  if (s.session_open) return failed(ov_result::session_open);
  if (!s.running) {
    if (const int result = ov_proxy_start()) {
      ov_proxy_stop();
      return failed(result);
    }
  }
  OvOutcome outcome = exchange(
      {Call::initialize, {{messaging::session_name, session_name}, {messaging::policy_name, policy}}, {}});
  if (outcome.result == ov_result::write_failed || outcome.result == ov_result::read_failed) {
    ov_proxy_stop();
    return outcome;
  }
  Z_logmsg(log_with_pid, 1, "retrieved out param from %s: session=%d", proxy_name, outcome.session);
  Z_logmsg(log_with_pid, 1, "retrieved out param from %s: reasoncode=%d", proxy_name, outcome.reason);
  if (outcome.result == ov_result::ok || outcome.result == ov_result::warning)
    s.session_open = true;
  else
    ov_proxy_stop();
  return outcome;
}

OvOutcome ov_terminate(int session, STR policy) {
  CallPlan plan{Call::terminate, {{messaging::policy_name, policy}}, {}};
  plan.session = session;
  OvOutcome outcome = exchange(plan);
  ov_proxy_stop();
  return outcome;
}

OvOutcome ov_send_message(int session, STR sender, STR policy, STR sent_name, STR data) {
  CallPlan plan{
      Call::send_message,
      {{messaging::sender_name, sender}, {messaging::policy_name, policy}, {messaging::sent_name, sent_name}},
      data};
  plan.session = session;
  return exchange(plan);
}

OvOutcome ov_send_request(int session, STR sender, STR policy, STR responder, STR sent_name, STR data) {
  CallPlan plan{Call::send_request,
                {{messaging::sender_name, sender},
                 {messaging::policy_name, policy},
                 {messaging::responder_name, responder},
                 {messaging::sent_name, sent_name}},
                data};
  plan.session = session;
  return exchange(plan);
}

OvOutcome ov_send_response(int session, STR sender, STR policy, STR received_name, STR sent_name, STR data) {
  CallPlan plan{Call::send_response,
                {{messaging::sender_name, sender},
                 {messaging::policy_name, policy},
                 {messaging::received_name, received_name},
                 {messaging::sent_name, sent_name}},
                data};
  plan.session = session;
  return exchange(plan);
}

namespace {

OvOutcome receive(CallPlan plan, int session, int buffer_length, int options) {
  plan.session = session;
  plan.options = options;
  plan.buffer_length = options == 3 && buffer_length < 1 ? 8192 : buffer_length;
  return exchange(plan);
}

}  // namespace

OvOutcome ov_receive_message(int session, STR receiver, STR policy, STR selected, STR received,
                             int buffer_length, int options) {
  return receive({Call::receive_message,
                  {{messaging::receiver_name, receiver},
                   {messaging::policy_name, policy},
                   {messaging::selected_name, selected},
                   {messaging::received_name, received}},
                  {}},
                 session, buffer_length, options);
}

OvOutcome ov_receive_request(int session, STR receiver, STR policy, STR received, STR sender,
                             int buffer_length, int options) {
  return receive({Call::receive_request,
                  {{messaging::receiver_name, receiver},
                   {messaging::policy_name, policy},
                   {messaging::received_name, received},
                   {messaging::sender_name, sender}},
                  {}},
                 session, buffer_length, options);
}

int ov_param_mode(int buffer_length, bool data_length_wanted, bool data_wanted) {
  if (buffer_length < 0) return 3;
  if (buffer_length > 0) return 0;
  return data_length_wanted && !data_wanted ? 1 : 2;
}

void ov_log_changed(STR path, int on, int level) {
  PendingLog& log = state().log;
  log.path = path.empty() ? std::string("http.log") : std::string(path.substr(0, longest_log_path));
  log.open = on;
  log.level = level;
  log.pending = true;
}

OvQuietWaits::OvQuietWaits() : saved_(state().quiet_waits) { state().quiet_waits = true; }
OvQuietWaits::~OvQuietWaits() { state().quiet_waits = saved_; }

int ov_proxy_pid() { return state().running ? state().pid : -1; }

}  // namespace kestrune
