#include "os/process/signal.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::os {
namespace {

std::atomic<std::atomic<std::int32_t>*> forward_target{nullptr};
std::atomic<int> forward_fd{-1};

struct Forwarded {
  int real;
  int engine;
};
constexpr Forwarded forwarded[] = {
    {SIGHUP, 1}, {SIGINT, 2}, {SIGQUIT, 3}, {SIGALRM, 14}, {SIGTERM, 15}, {SIGCONT, 25},
};

// Only async-signal-safe work: an atomic OR on a lock-free word and a send on a socket.
void on_real_signal(int real) {
  const int saved_errno = errno;
  for (const Forwarded& f : forwarded) {
    if (f.real != real) continue;
    if (std::atomic<std::int32_t>* pending = forward_target.load())
      pending->fetch_or(static_cast<std::int32_t>(1u << (f.engine - 1)));
    const int fd = forward_fd.load();
    if (fd >= 0) {
      const char byte = 1;
      sockaddr_un self{};
      socklen_t length = sizeof self;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0)
        (void)::sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&self), length);
    }
  }
  errno = saved_errno;
}

void set_action(int real, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = handler == SIG_DFL || handler == SIG_IGN ? 0 : SA_RESTART;
  ::sigaction(real, &action, nullptr);
}

socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

void start_signal_forwarding(std::atomic<std::int32_t>* pending, int wake_fd) {
  forward_target.store(pending);
  forward_fd.store(wake_fd);
  for (const Forwarded& f : forwarded) set_action(f.real, on_real_signal);
  set_action(SIGPIPE, SIG_IGN);
}

void stop_signal_forwarding() {
  for (const Forwarded& f : forwarded) set_action(f.real, SIG_DFL);
  set_action(SIGPIPE, SIG_DFL);
  forward_fd.store(-1);
  forward_target.store(nullptr);
}

void set_forward_target(std::atomic<std::int32_t>* pending) { forward_target.store(pending); }

Result send_real_signal(int pid, int engine_signal) {
  int real;
  switch (engine_signal) {
    case 1: real = SIGHUP; break;
    case 2: real = SIGINT; break;
    case 3: real = SIGQUIT; break;
    case 9: real = SIGKILL; break;
    case 15: real = SIGTERM; break;
    default: return Result{-1, EINVAL};
  }
  if (pid <= 0) return Result{-1, ESRCH};
  return ::kill(pid, real) < 0 ? Result{-1, errno} : Result{};
}

bool process_running(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) < 0 && errno != EPERM) return false;
  // A child of ours that has ended but not been collected still answers kill(0).
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
    return false;
  return true;
}

void set_alarm_timer(int seconds) {
  itimerval timer{};
  timer.it_value.tv_sec = seconds > 0 ? seconds : 0;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

namespace {

// A non-blocking datagram socket bound to the abstract name `name`; the value is its descriptor.
// Every datagram it receives carries its sender's credentials.
Result bind_datagram_socket(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Result{-1, errno};
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
    const int error = errno;
    ::close(fd);
    return Result{-1, error};
  }
  sockaddr_un address;
  const socklen_t length = abstract_address(name, address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0) {
    const int error = errno;
    ::close(fd);
    return Result{-1, error};
  }
  return Result{fd, 0};
}

// An abstract name is open to every process of the machine: a datagram counts only when its
// sender runs as this process's user or group, or as root; the others are dropped.
bool trusted_sender(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
    return sender.uid == 0 || sender.uid == ::geteuid() || sender.gid == ::getegid();
  }
  return false;
}

// Takes the next datagram into `buffer` (cut to its size); -1 when none waits. `trusted` says
// whether it came from a sender that `trusted_sender` accepts.
ssize_t receive_datagram(int fd, char* buffer, std::size_t size, bool& trusted) {
  iovec part{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
  trusted = n >= 0 && trusted_sender(header);
  return n;
}

}  // namespace

WakeSocket::~WakeSocket() { close(); }

Result WakeSocket::bind(const std::string& name) {
  close();
  const Result bound = bind_datagram_socket(name);
  if (bound.ok()) fd_ = static_cast<int>(bound.value);
  return bound;
}

void WakeSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WakeSocket::drain() {
  bool any = false;
  char buffer[64];
  bool trusted = false;
  while (fd_ >= 0 && receive_datagram(fd_, buffer, sizeof buffer, trusted) >= 0) any = any || trusted;
  return any;
}

bool wake(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = abstract_address(name, address);
  const char byte = 1;
  const ssize_t sent = ::sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length);
  const int error = errno;
  ::close(fd);
  // A full queue still means someone is there, and already has a wake-up waiting.
  return sent == 1 || error == EAGAIN;
}

Mailbox::~Mailbox() { close(); }

Result Mailbox::bind(const std::string& name) {
  close();
  const Result bound = bind_datagram_socket(name);
  if (bound.ok()) fd_ = static_cast<int>(bound.value);
  return bound;
}

void Mailbox::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t Mailbox::next_size() {
  if (fd_ < 0) return -1;
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  return n < 0 ? -1 : n;
}

bool Mailbox::receive(std::string& message) {
  for (;;) {
    const std::int64_t size = next_size();
    if (size < 0) return false;
    message.resize(static_cast<std::size_t>(size));
    bool trusted = false;
    const ssize_t n = receive_datagram(fd_, message.data(), message.size(), trusted);
    if (n < 0) return false;
    if (!trusted) continue;
    message.resize(static_cast<std::size_t>(n));
    return true;
  }
}

Result send_message(const std::string& name, std::string_view message) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result{-1, errno};
  sockaddr_un address;
  const socklen_t length = abstract_address(name, address);
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&address), length);
  const int error = errno;
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size()) ? Result{sent, 0} : Result{-1, error};
}

static_assert(sizeof(sigset_t) <= sizeof(unsigned long[16]));

BrokenPipeHeld::BrokenPipeHeld() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, reinterpret_cast<sigset_t*>(old_mask_));
}

BrokenPipeHeld::~BrokenPipeHeld() {
  if (!was_pending_) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec none{0, 0};
      (void)sigtimedwait(&pipe, nullptr, &none);
    }
  }
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(old_mask_), nullptr);
}

WaitResult wait_for(int fd, int wake_fd, int timeout_ms) {
  return wait_for_events(fd, false, wake_fd, timeout_ms);
}

WaitResult wait_for_events(int fd, bool writable, int wake_fd, int timeout_ms) {
  const short wanted = writable ? POLLOUT : POLLIN;
  pollfd fds[2] = {{fd, wanted, 0}, {wake_fd, POLLIN, 0}};
  const int rc = ::poll(fds, 2, timeout_ms);
  if (rc < 0) return errno == EINTR ? WaitResult::woken : WaitResult::failed;
  if (rc == 0) return WaitResult::timed_out;
  if (fds[1].revents & POLLIN) return WaitResult::woken;
  if (fds[0].revents & (wanted | POLLHUP | POLLERR)) return WaitResult::ready;
  errno = EBADF;  // POLLNVAL: the descriptor is not open
  return WaitResult::failed;
}

}  // namespace kestrune::os
