#include "platform/signals/signals.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/process/critical.h"
#include "os/process/signal.h"
#include "os/shared/shared.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

constexpr int max_signal = 32;

struct SignalState {
  bool enabled = false;
  SignalHandler handlers[max_signal + 1] = {};
  std::atomic<std::int32_t> own_word{0};
  SignalRoster* roster = nullptr;
  std::string prefix;
  os::WakeSocket kickstart;
};

SignalState& state() {
  static SignalState s;
  return s;
}

std::int32_t bit_of(int sig) { return static_cast<std::int32_t>(1u << (sig - 1)); }

bool is_pending(int sig) { return (ntiflags->load() & bit_of(sig)) != 0; }

void post(std::atomic<std::int32_t>& word, int sig) { word.fetch_or(bit_of(sig)); }

// Sets the bit in the target's word and wakes it. False when its kickstart socket is gone, which
// means the process is gone.
bool post_to(const SignalTarget& target, int sig) {
  if (!os::process_running(target.pid)) return false;
  if (sig == 0) return true;
  post(*target.pending, sig);
  if (os::wake(kickstart_name(target.pid))) return true;
  log_diagnostic("ntsignal", "Failed to set signal event");
  return os::process_running(target.pid);
}

void serve_after_wake(bool alarm_ends_wait, bool& alarmed) {
  state().kickstart.drain();
  if (Icritical > 0) {
    if (is_pending(signal_message)) nt_deliver_signal(signal_message);
    return;
  }
  alarmed = alarm_ends_wait && is_pending(signal_alarm);
  if (ntiflags->load() != 0) run_pending_signals();
}

int wait_signalled(int fd, bool alarm_ends_wait) {
  for (;;) {
    bool alarmed = false;
    switch (os::wait_for(fd, state().kickstart.fd(), -1)) {
      case os::WaitResult::ready: return 0;
      case os::WaitResult::woken:
        serve_after_wake(alarm_ends_wait, alarmed);
        if (alarmed) return 128;
        break;
      case os::WaitResult::timed_out: break;
      case os::WaitResult::failed: return -1;
    }
  }
}

// The emulation as the foundation's handlers see it.
class EmulatedSignals final : public SignalLayer {
 public:
  SignalDisposition install(int sig, SignalDisposition disposition) override {
    const SignalHandler handler = disposition.kind == SignalDisposition::Kind::handler  ? disposition.handler
                                  : disposition.kind == SignalDisposition::Kind::ignore ? signal_ignore
                                                                                        : signal_default;
    return disposition_of(signal(sig, handler));
  }
  void send_to_self(int sig) override { nt_deliver_signal(sig); }
  void reset_all() override {
    for (int sig = 1; sig <= max_signal; ++sig) signal(sig, signal_default);
  }
  // Faults are the system's, not the emulation's: the layer this one was plugged over takes them.
  void catch_processor_faults(SignalHandler handler) override {
    if (below) below->catch_processor_faults(handler);
  }
  SignalLayer* below = nullptr;

 private:
  static SignalDisposition disposition_of(SignalHandler h) {
    if (h == signal_default) return {};
    if (h == signal_ignore) return SignalDisposition::ignored();
    return SignalDisposition::of(h);
  }
};
EmulatedSignals emulated_signals;

}  // namespace

void signal_ignore(int) {}

void set_signal_roster(SignalRoster* roster) { state().roster = roster; }

std::atomic<std::int32_t>& own_pending() { return *ntiflags; }

void set_pending_word(std::atomic<std::int32_t>* word) {
  SignalState& s = state();
  std::atomic<std::int32_t>* target = word ? word : &s.own_word;
  if (target == ntiflags) return;
  target->fetch_or(ntiflags->exchange(0));  // nothing posted meanwhile is lost
  ntiflags = target;
  if (s.enabled) os::set_forward_target(target);
}

const std::string& kernel_name_prefix() { return state().prefix; }

std::string kickstart_name(int pid) { return state().prefix + "sigevent." + std::to_string(pid); }

bool nt_signal_init(const std::string& name_prefix) {
  SignalState& s = state();
  s.prefix = name_prefix;
  for (SignalHandler& h : s.handlers) h = signal_default;
  if (!s.kickstart.bind(kickstart_name(os::process_id())).ok()) {
    log_diagnostic("ntsignal", "Failed to create event for kickstart");
    return false;
  }
  os::start_signal_forwarding(ntiflags, s.kickstart.fd());
  s.enabled = true;
  if (&signal_layer() != &emulated_signals) emulated_signals.below = &signal_layer();
  set_signal_layer(&emulated_signals);
  return true;
}

void nt_signal_fin() {
  SignalState& s = state();
  s.enabled = false;
  set_signal_layer(nullptr);
  os::set_alarm_timer(0);
  os::stop_signal_forwarding();
  s.kickstart.close();
}

bool signals_enabled() { return state().enabled; }

SignalHandler signal(int sig, SignalHandler handler) {
  SignalState& s = state();
  if (!s.enabled || sig < 1 || sig > max_signal) return signal_default;
  const SignalHandler previous = s.handlers[sig];
  if (sig != signal_message && sig != 28) s.handlers[sig] = handler;
  return previous;
}

void set_msg_handler(SignalHandler handler) {
  if (state().enabled) state().handlers[signal_message] = handler;
}

int kill_nocheck(int pid, int sig) {
  SignalState& s = state();
  if (!s.enabled || sig < 0 || sig > max_signal) return -1;
  if (pid == os::process_id()) {
    if (sig > 0) nt_deliver_signal(sig);
    return 0;
  }
  bool found = false;
  if (s.roster) {
    s.roster->for_each([&](SignalTarget& target) {
      const bool matches = pid > 0 ? target.pid == pid : target.group == -pid;
      if (!matches) return SignalRoster::Visit::keep;
      if (target.pid == os::process_id()) {
        if (sig > 0) post(*ntiflags, sig);
        found = true;
        return SignalRoster::Visit::keep;
      }
      if (!post_to(target, sig)) return SignalRoster::Visit::free_entry;
      found = true;
      return SignalRoster::Visit::keep;
    });
  }
  if (found) return 0;
  if (pid < 0) {
    errno = ESRCH;
    return -1;
  }
  // Not an engine process: only the ending signals reach it, as real ones.
  if (sig == 0) {
    errno = ESRCH;
    return -1;
  }
  const os::Result sent = os::send_real_signal(pid, sig);
  if (!sent.ok()) {
    errno = sent.error == EINVAL ? ESRCH : sent.error;
    return -1;
  }
  return 0;
}

int kill(int pid, int sig) {
  const int result = kill_nocheck(pid, sig);
  if (result != 0) return result;
  if (Icritical == 0) {
    if (own_pending().load() != 0) run_pending_signals();
  } else if (is_pending(signal_message)) {
    nt_deliver_signal(signal_message);
  }
  return result;
}

int raise(int sig) {
  SignalState& s = state();
  if (!s.enabled || sig < 1 || sig > max_signal) return -1;
  post(*ntiflags, sig);
  return 0;
}

int pause() {
  SignalState& s = state();
  if (!s.enabled) return -1;
  if (ntiflags->load() == 0 && os::wait_for(-1, s.kickstart.fd(), -1) == os::WaitResult::failed) {
    log_diagnostic("ntsignal", "pause() failed to wait for a signal");
    return -1;
  }
  s.kickstart.drain();
  run_pending_signals();
  errno = EINTR;
  return -1;
}

int tsort_pause() {
  SignalState& s = state();
  if (!s.enabled) return -1;
  if (ntiflags->load() == 0 && os::wait_for(-1, s.kickstart.fd(), -1) == os::WaitResult::failed) {
    log_diagnostic("ntsignal", "tsort_pause() failed to wait for a signal");
    return -1;
  }
  s.kickstart.drain();
  errno = EINTR;
  return -1;
}

int alarm(int seconds) {
  os::set_alarm_timer(seconds > 0 ? seconds : 0);
  return 0;
}

void nt_check_reset(int sig) {
  if (sig >= 1 && sig <= max_signal) own_pending().fetch_and(~bit_of(sig));
}

void nt_deliver_signal(int sig) {
  if (sig < 1 || sig > max_signal) return;
  SignalState& s = state();
  if (Icritical > 0 && sig != signal_message) {
    post(*ntiflags, sig);
    return;
  }
  ntiflags->fetch_and(~bit_of(sig));
  const SignalHandler handler = s.handlers[sig];
  if (handler != signal_default && handler != signal_ignore) handler(sig);
}

void run_pending_signals() {
  for (int sig = 1; sig <= max_signal; ++sig)
    if (is_pending(sig)) nt_deliver_signal(sig);
}

void serve_signals_in_wait() {
  bool alarmed = false;
  serve_after_wake(false, alarmed);
}

int wait_object_signalled(int fd) { return wait_signalled(fd, false); }

int ze_wait_for_object_alarmed(int fd) { return wait_signalled(fd, true); }

SocketWait wait_object_signalled(int fd, bool writable, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      left = remaining > 0 ? static_cast<int>(remaining) : 0;
    }
    bool alarmed = false;
    switch (os::wait_for_events(fd, writable, state().kickstart.fd(), left)) {
      case os::WaitResult::ready: return SocketWait::ready;
      case os::WaitResult::woken: serve_after_wake(false, alarmed); break;
      case os::WaitResult::timed_out: return SocketWait::timed_out;
      case os::WaitResult::failed: return SocketWait::failed;
    }
  }
}

int zesleep(int seconds) {
  if (seconds <= 0) return 0;
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    if (os::wait_for(-1, state().kickstart.fd(), static_cast<int>(left)) == os::WaitResult::woken) {
      state().kickstart.drain();
      if (Icritical == 0 && own_pending().load() != 0) run_pending_signals();
    }
  }
  if (Icritical == 0 && own_pending().load() != 0) run_pending_signals();
  return 0;
}

}  // namespace kestrune
