#include "platform/session/children.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "os/process/identity.h"
#include "os/process/process.h"
#include "os/process/signal.h"
#include "os/shared/shared.h"
#include "platform/session/child_report.h"
#include "platform/session/logon.h"
#include "platform/session/temp_files.h"
#include "platform/show.h"
#include "platform/signals/signals.h"
#include "platform/terminal/terminal_type.h"

namespace kestrune {
namespace {

constexpr const char* parent_variable = "KESTRUNE_PARENT_PROCESS";
constexpr const char* group_variable = "KESTRUNE_PROCESS_GROUP";

struct ChildState {
  int parent = 2;
  int group = 0;
  int to_terminate = 0;
  std::vector<Job> jobs;  // newest first
  ChildReport report;
  ChildSurroundings* surroundings = nullptr;
};

ChildState& state() {
  static ChildState s;
  return s;
}

void set_variable(const char* name, int value) {
  if (!os::set_env(name, std::to_string(value)).ok()) fatal(msg::environment_failed, name);
}

// Copies a child's output from the pipe to standard output and the diversion file, or drops it.
void copy_output(int from, const std::optional<std::string>& diversion, bool drop) {
  int divert_fd = -1;
  if (!drop && diversion) {
    const os::Result opened =
        os::open_file(*diversion, {.access = os::Access::write, .create = true, .append = true});
    if (!opened.ok())
      std::fprintf(stderr, "Unable to open output file: %s (%d)\n", diversion->c_str(), opened.error);
    else
      divert_fd = static_cast<int>(opened.value);
  }
  char piece[1024];
  for (;;) {
    const os::Result got = os::read_some(from, piece);
    if (got.value <= 0) {
      if (!got.ok()) std::fprintf(stderr, "Unable to read from input file (%d)\n", got.error);
      break;
    }
    if (drop) continue;
    const std::string_view text(piece, static_cast<std::size_t>(got.value));
    child_surroundings().print(text);
    if (divert_fd >= 0 && !os::write_all(divert_fd, text).ok()) {
      std::fprintf(stderr, "Unable to write output file (%d)\n", errno);
      (void)os::close_file(divert_fd);
      divert_fd = -1;
    }
  }
  if (divert_fd >= 0) (void)os::close_file(divert_fd);
}

// Writes the queued DATA lines to a new hand-over file named in the report, and sets the number of
// bytes handed over. Returns 0, or the error that stopped it; then the lines are queued again and
// no file is left.
int hand_over_data(DataHandOver& report, std::size_t& handed_over) {
  const std::string data = child_surroundings().take_data();
  const TempFile file = create_temp_file("data");
  os::Result written{-1, file.error};
  if (file.fd >= 0) {
    written = os::write_all(file.fd, data);
    (void)os::close_file(file.fd);
  }
  if (!written.ok()) {
    if (file.fd >= 0) (void)os::remove_file(file.path);
    child_surroundings().give_back_data(0, true);
    return written.error;
  }
  std::snprintf(report.path, sizeof report.path, "%s", file.path.c_str());
  report.left = static_cast<std::int64_t>(data.size());
  handed_over = data.size();
  return 0;
}

void finish_job(int pid, const JobStatus& status) {
  for (Job& job : state().jobs) {
    if (job.pid == pid && !job.finished) {
      job.finished = true;
      job.result = status;
      return;
    }
  }
}

void report_jobs_now(int) { job_report_finished(); }

// Every child but a phantom that names its own user runs as the logged-on user, when there is one.
os::Result start(const std::string& program, const std::vector<std::string>& argv, os::SpawnOptions options) {
  if (const std::optional<std::string>& token = ZElogontoken(); token && options.user_id < 0) {
    if (const std::optional<os::UserRecord> user = os::user_by_name(*token)) {
      options.user_name = user->name;
      options.user_id = user->uid;
      options.group_id = user->gid;
    }
  }
  return os::spawn(program, argv, options);
}

}  // namespace

void ChildSurroundings::print(STR text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void set_child_surroundings(ChildSurroundings* surroundings) { state().surroundings = surroundings; }

ChildSurroundings& child_surroundings() {
  static ChildSurroundings none;
  return state().surroundings ? *state().surroundings : none;
}

const ChildReport& child_report() { return state().report; }
void set_child_report(const ChildReport& report) { state().report = report; }

int spawn_child(const std::string& program, const std::vector<std::string>& argv, int input, int output,
                int error_output, int& error) {
  os::SpawnOptions options;
  options.input = input;
  options.output = output;
  options.error = error_output;
  std::fflush(nullptr);
  const os::Result started = start(program, argv, options);
  error = started.error;
  return started.ok() ? static_cast<int>(started.value) : -1;
}

namespace {

// One run of a child by `few`: the output pipe and the DATA lines it is given, and how they are
// taken back when it has ended or when it never ran.
class ChildRun {
 public:
  explicit ChildRun(int flags)
      : around_(child_surroundings()),
        report_(child_report()),
        data_(report_.data),
        data_was_pending_(data_ && data_->pending) {
    around_.before_child();
    if (report_.reported) {
      *report_.reported = 0;
      *report_.code = os::process_id();
      *report_.abort_status = 0;
    }
    std::fflush(nullptr);
    if (!data_was_pending_) flags &= ~run_flag::give_data;
    diversion_ = around_.diversion();
    hush_ = around_.hush();
    if (!diversion_ && !hush_) flags &= ~run_flag::copy_output;
    flags_ = flags;
  }

  // The child's output and error output go to a pipe that this process copies.
  void open_output_pipe() {
    if (!(flags_ & run_flag::copy_output)) return;
    if (const os::Result made = os::make_pipe(output_); !made.ok())
      abandon(msg::pipe_failed, os::error_text(made.error));
    options_.output = options_.error = output_.write;
  }

  // The queued DATA lines go to the hand-over file: the child reads them as its input, or as its
  // terminal's when it reads the terminal itself.
  void give_data() {
    if (!(flags_ & run_flag::give_data)) return;
    if (const int error = hand_over_data(*data_, handed_over_))
      abandon(msg::handover_open_failed, os::error_text(error));
    handed_ = true;
    if (flags_ & run_flag::terminal_input) {
      data_->pending = 1;
      return;
    }
    const os::Result opened = os::open_file(data_->path, {.access = os::Access::read});
    if (!opened.ok()) abandon(msg::handover_open_failed, os::error_text(opened.error));
    handover_fd_ = static_cast<int>(opened.value);
    options_.input = handover_fd_;
  }

  // Starts the child, copies its output while it runs and waits for its end.
  JobStatus run(const std::string& program, const std::vector<std::string>& argv) {
    const os::Result started = start(program, argv, options_);
    if (!started.ok()) {
      warning(msg::child_not_started);
      abandon(msg::child_start_failed, program, os::error_text(started.error));
    }
    if (handover_fd_ >= 0) (void)os::close_file(std::exchange(handover_fd_, -1));
    if (output_.write >= 0) (void)os::close_file(std::exchange(output_.write, -1));
    const int pid = static_cast<int>(started.value);
    if (output_.read >= 0) {
      copy_output(output_.read, diversion_, hush_);
      (void)os::close_file(output_.read);
    }
    return nt_wait(pid, true);
  }

  // After the child's end: the terminal reset, the DATA lines it left unread queued again, and
  // the return code it reported.
  void settle() {
    if (flags_ & run_flag::reset_terminal) {
      const std::string reset = around_.terminal_reset();
      if (!reset.empty()) around_.print(reset);
    }
    around_.after_child();
    if (flags_ & run_flag::give_data) {
      (void)os::remove_file(data_->path);
      const std::int64_t left = data_->left;
      if (handed_over_ > 0 && left != 0)
        around_.give_back_data(handed_over_ - static_cast<std::size_t>(std::max<std::int64_t>(left, 0)),
                               true);
      else
        around_.give_back_data(0, false);
      data_->left = 0;
    } else if (data_) {
      data_->pending = data_was_pending_;
    }
    if (report_.reported && *report_.reported && !(flags_ & run_flag::keep_return))
      around_.set_return_code(*report_.code);
  }

  // The status with which the child was aborted, 0 when it was not.
  std::int32_t abort_status() const { return report_.abort_status ? report_.abort_status->load() : 0; }

 private:
  // A child that never ran read nothing: its DATA lines stay queued, and no pipe or hand-over file
  // of it is left.
  template <typename... Arguments>
  [[noreturn]] void abandon(const Message& message, const Arguments&... arguments) {
    for (const int fd : {output_.read, output_.write, handover_fd_})
      if (fd >= 0) (void)os::close_file(fd);
    if (handed_) {
      (void)os::remove_file(data_->path);
      around_.give_back_data(0, true);
      data_->left = 0;
    }
    if (data_) data_->pending = data_was_pending_;
    around_.after_child();
    fatal(message, arguments...);
  }

  ChildSurroundings& around_;
  const ChildReport& report_;
  DataHandOver* data_;
  const bool data_was_pending_;
  int flags_ = 0;
  std::optional<std::string> diversion_;
  bool hush_ = false;
  os::SpawnOptions options_;
  os::Pipe output_;
  std::size_t handed_over_ = 0;
  int handover_fd_ = -1;
  bool handed_ = false;
};

}  // namespace

int few(const std::string& program, const std::vector<std::string>& argv, int flags) {
  ChildRun child(flags);
  child.open_output_pipe();
  child.give_data();
  CriticalSection hold;
  const JobStatus status = child.run(program, argv);
  child.settle();
  int result = status.code;
  if (status.status == JobStatus::not_ended) {
    warning(msg::child_not_waited, program);
    result = -1;
  }
  os::yield();
  nt_check_reset(signal_interrupt);
  hold.leave();
  if (const std::int32_t aborted = child.abort_status(); aborted != 0) fatal_error(aborted);
  return result;
}

int callunix(const std::string& program, const std::vector<std::string>& argv) {
  return few(program, argv, 0);
}

namespace {
int engine_child_fd = -1;
}  // namespace

void set_engine_child_descriptor(int fd) { engine_child_fd = fd; }

int phantom_start(const std::string& outfile, const std::string& program, const std::string& sentence,
                  const std::string& user, const std::string& password) {
  os::SpawnOptions options;
  options.keep_fd = engine_child_fd;
  options.new_session = true;
  options.null_input = true;
  // Only the phantom leads a group of its own, runs in the background and takes a user number of
  // its own; this process keeps its settings.
  options.unset_env = {group_variable, "ZE_USERNO"};
  options.set_env = {std::string("KESTRUNE_CONTROLLING_TERM=") + std::to_string(tty_bit::background)};
  // The user is checked before the output file is made: a refused log-on leaves the file as it was.
  if (!user.empty()) {
    const std::optional<os::UserRecord> record =
        user.find('\\') == std::string::npos ? os::user_by_name(user) : std::nullopt;
    const os::PasswordCheck check = record ? os::check_password(user, password) : os::PasswordCheck::refused;
    if (check != os::PasswordCheck::accepted) {
      std::fprintf(stderr, "MESSAGE.. incorrect loginname or password. Phantom failed. Error = %d\n",
                   check == os::PasswordCheck::expired  ? 80019
                   : check == os::PasswordCheck::locked ? 80144
                                                        : 80011);
      warning(msg::phantom_failed);
      return -1;
    }
    options.user_name = record->name;
    options.user_id = record->uid;
    options.group_id = record->gid;
  }
  int output_fd = -1;
  if (outfile == "/dev/null") {
    options.null_output = true;
  } else {
    const os::Result created =
        os::open_file(outfile, {.access = os::Access::write, .create = true, .truncate = true, .mode = 0644});
    if (!created.ok()) {
      warning(msg::phantom_output_failed, "stdout", outfile);
      warning(msg::phantom_failed);
      return -1;
    }
    output_fd = static_cast<int>(created.value);
    options.output = options.error = output_fd;
  }
  std::fflush(nullptr);
  const os::Result started = start(program, {program, sentence}, options);
  if (output_fd >= 0) (void)os::close_file(output_fd);
  if (!started.ok()) {
    warning(msg::phantom_failed);
    return -1;
  }
  const int pid = static_cast<int>(started.value);
  job_add(pid, true, sentence);
  show(msg::phantom_started, pid);
  return pid;
}

int lock_helper_start(const std::string& program, const std::string& args, int n) {
  std::fflush(nullptr);
  const os::Result started = start(program, {"LOCK", args}, {});
  if (!started.ok()) fatal(msg::child_start_failed, program, os::error_text(started.error));
  const MessageArg arg[] = {MessageArg(n)};
  job_add(static_cast<int>(started.value), true, format_message(msg::lock_helper_job.text, arg));
  return 0;
}

void pager(const std::string& program, const std::vector<std::string>& argv) {
  os::Pipe output;
  if (const os::Result made = os::make_pipe(output); !made.ok())
    fatal(msg::pipe_failed, os::error_text(made.error));
  std::fflush(nullptr);
  os::SpawnOptions options;
  options.output = options.error = output.write;
  const os::Result started = start(program, argv, options);
  (void)os::close_file(output.write);
  if (!started.ok()) {
    (void)os::close_file(output.read);
    fatal(msg::child_start_failed, program, os::error_text(started.error));
  }
  char piece[128];
  for (os::Result got; (got = os::read_some(output.read, piece)).value > 0;)
    child_surroundings().print(std::string_view(piece, static_cast<std::size_t>(got.value)));
  (void)os::close_file(output.read);
  (void)nt_wait(static_cast<int>(started.value), true);
}

void setppid() {
  ChildState& s = state();
  const std::optional<std::string> value = os::get_env(parent_variable);
  s.parent = 2;
  if (value) {
    const int parent = std::atoi(value->substr(0, 30).c_str());
    if (parent > 0) s.parent = parent;
  }
  set_variable(parent_variable, os::process_id());
}

int getppid() { return state().parent; }

int getpgrp() {
  ChildState& s = state();
  if (s.group != 0) return s.group;
  if (const std::optional<std::string> value = os::get_env(group_variable))
    s.group = std::atoi(value->c_str());
  if (s.group == 0) {
    s.group = os::process_id();
    nt_resetpgrp();
  }
  return s.group;
}

void nt_setpgrp() {
  if (!os::unset_env(group_variable).ok()) fatal(msg::environment_failed, group_variable);
}

void nt_resetpgrp() { set_variable(group_variable, getpgrp()); }

JobStatus nt_wait(int pid, bool block) {
  if (pid <= 0) return JobStatus{};
  if (!block) {
    const os::ChildState child = os::wait_child(pid, false);
    return child.ended ? JobStatus{0, child.code} : JobStatus{};
  }
  // Waits on a descriptor that the child's end makes readable, so that signals are served
  // meanwhile; a handler that throws leaves the child to be collected later.
  struct Watch {
    int fd;
    ~Watch() {
      if (fd >= 0) (void)os::close_file(fd);
    }
  };
  const os::Result opened = os::open_process_fd(pid);
  Watch watch{opened.ok() ? static_cast<int>(opened.value) : -1};
  for (;;) {
    const bool watched = watch.fd >= 0 && wait_object_signalled(watch.fd) == 0;
    const os::ChildState child = os::wait_child(pid, !watched);
    if (child.ended) return JobStatus{0, child.code};
    if (child.error == EINTR) {
      serve_signals_in_wait();
      continue;
    }
    if (child.error != 0) return JobStatus{};
    if (!watched && watch.fd >= 0) {  // the descriptor failed: wait plainly from now on
      (void)os::close_file(watch.fd);
      watch.fd = -1;
    }
  }
}

void job_add(int pid, bool own_child, const std::string& text) {
  Job job;
  job.pid = pid;
  job.own_child = own_child;
  job.text = text;
  state().jobs.insert(state().jobs.begin(), std::move(job));
}

void job_wait(Job& job) {
  if (job.finished) return;
  if (job.own_child) {
    const JobStatus status = nt_wait(job.pid, false);
    if (status.status == JobStatus::not_ended) return;
    job.result = status;
    job.finished = true;
  } else if (!os::process_running(job.pid)) {
    job.result = JobStatus{0, 0};
    job.finished = true;
  }
}

JobStatus job_reap(int pid) {
  const JobStatus status = nt_wait(pid, true);
  if (status.status != JobStatus::not_ended) finish_job(pid, status);
  return status;
}

void job_report_finished() {
  std::vector<Job>& list = state().jobs;
  for (auto job = list.begin(); job != list.end();) {
    job_wait(*job);
    if (!job->finished) {
      ++job;
      continue;
    }
    if (job->result.code != 0)
      show(msg::job_failed, job->pid, job->text, job->result.code);
    else
      show(msg::job_finished, job->pid, job->text);
    std::fputs("\n", stdout);
    job = list.erase(job);
  }
  std::fflush(stdout);
}

void set_sig18_handler(bool on) { signal(signal_job_finished, on ? report_jobs_now : signal_default); }

const std::vector<Job>& jobs() { return state().jobs; }

int child_to_terminate() { return state().to_terminate; }
void set_child_to_terminate(int pid) { state().to_terminate = pid; }

std::int64_t get_process_times(std::int64_t times[4]) {
  const os::ProcessTimes t = os::process_times();
  times[0] = t.user_ms;
  times[1] = t.system_ms;
  times[2] = times[3] = 0;
  return os::tick_ms();
}

void nt_perror(const std::string& prefix, int error) {
  std::string text;
  if (!prefix.empty()) text = prefix + ": ";
  text += os::error_text(error);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void nop() {}

}  // namespace kestrune
